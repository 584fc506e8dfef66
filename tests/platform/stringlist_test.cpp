#include "exceptions.h"
#include "stringlist.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using plat::StringList;

namespace {

struct LoadCase
{
    const char *name;
    QByteArray bytes;
    QList<QByteArray> lines;
};

QList<QByteArray> linesOf(const StringList &list)
{
    QList<QByteArray> lines;
    for (int i = 0; i < list.Count(); ++i)
        lines.append(list[i]);
    return lines;
}

} // namespace

TEST(StringList, LoadFromFileSplitsBytesIntoLines)
{
    const LoadCase cases[] = {
        {"empty file", "", {}},
        {"LF", "a\nb\n", {"a", "b"}},
        {"CR", "a\rb\r", {"a", "b"}},
        {"CR LF", "a\r\nb\r\n", {"a", "b"}},
        {"LF CR ends two lines", "a\n\rb", {"a", "", "b"}},
        {"no final break", "a\nb", {"a", "b"}},
        {"one break only", "\n", {""}},
        {"empty lines kept", "a\n\n\nb", {"a", "", "", "b"}},
        {"NUL ends the text", QByteArray("ab\0cd\nef", 8), {"ab"}},
        {"NUL first", QByteArray("\0ab", 3), {}},
        {"spaces kept", "  a \n\tb\t", {"  a ", "\tb\t"}},
        {"BOM kept as bytes", "\xEF\xBB\xBF" "Aggiorna\n", {"\xEF\xBB\xBF" "Aggiorna"}},
        {"bytes not decoded", "caf\xE9\n\xC3\xA9", {"caf\xE9", "\xC3\xA9"}},
    };
    QTemporaryDir dir;
    for (const LoadCase &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath(QStringLiteral("lang.dat"));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(c.bytes);
        file.close();

        StringList list;
        list.Add("stale");
        list.LoadFromFile(path);
        EXPECT_EQ(linesOf(list), c.lines);
    }
}

TEST(StringList, MissingFileRaisesAndLeavesListUntouched)
{
    QTemporaryDir dir;
    StringList list;
    list.Add("kept");
    try {
        list.LoadFromFile(QStringLiteral("Language9.dat"));
        FAIL() << "no exception";
    } catch (const plat::EFOpenError &e) {
        EXPECT_EQ(e.Message(), QStringLiteral("Cannot open file Language9.dat"));
    }
    EXPECT_EQ(linesOf(list), QList<QByteArray>{"kept"});

    // A folder is not a file that can be read.
    EXPECT_THROW(list.LoadFromFile(dir.path()), plat::EFOpenError);
    EXPECT_EQ(list.Count(), 1);
}

TEST(StringList, IndexOutsideTheListRaisesWithTheIndex)
{
    StringList list;
    list.Add("zero");
    EXPECT_EQ(list[0], QByteArray("zero"));
    for (int index : {1, 8, -1}) {
        try {
            (void)list[index];
            FAIL() << "no exception for " << index;
        } catch (const plat::EStringListError &e) {
            EXPECT_EQ(e.Message(), QStringLiteral("List index out of bounds (%1)").arg(index));
        }
    }
}
