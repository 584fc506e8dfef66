/*
 * Checks how a StringList fills itself from a file, what it raises when it can't, and how it
 * guards its index. Each load starts from a list that already holds an entry, so a good load must
 * replace it and a refused one must leave it. Files are made in a temporary folder of the test's
 * own, and linesOf turns the list into a plain QList that one comparison can check in full.
 */
#include "exceptions.h"
#include "stringlist.h"
#include "testsupport.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using plat::StringList;

namespace {

struct LoadCase
{
    const char *name;
    // A QByteArray carries its own length, so a case can hold NUL bytes.
    QByteArray bytes;
    QList<QByteArray> lines;
};

// Stays below Count(), since an index outside the list raises.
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
    // The lengths 8 and 3 are given because a plain literal would be cut at its first NUL. The BOM
    // literals are split since the A of "Aggiorna" would otherwise be read as a further hex digit
    // of \xBF. A lone "\n" gives one empty line, while an empty file or a leading NUL gives none.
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
        ASSERT_TRUE(WriteScratchFile(path, c.bytes));

        StringList list;
        // Would show up in the comparison if the load appended instead of replacing.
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
        // A relative name, so the working folder must hold no such file; the message repeats the
        // name as passed.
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
    // With one entry, 1 is the first index past the end; -1 covers the negative side.
    for (int index : {1, 8, -1}) {
        try {
            (void)list[index];
            FAIL() << "no exception for " << index;
        } catch (const plat::EStringListError &e) {
            EXPECT_EQ(e.Message(), QStringLiteral("List index out of bounds (%1)").arg(index));
        }
    }
}

// Whatever lies under the name, the load neither waits nor reads more than
// the limit: anything but a regular file of at most 1 MiB is refused like a
// missing file. Links count as what they lead to.
TEST(StringList, OnlyRegularFilesUpToTheLimitAreRead)
{
    QTemporaryDir dir;
    const auto path = [&dir](const char *name) { return dir.filePath(QLatin1String(name)); };
    // Growing the file by resize fills it with zeros after the head, without writing them out.
    const auto sized = [](const QString &file, qint64 size, const QByteArray &head) {
        QFile f(file);
        return f.open(QIODevice::WriteOnly) && f.write(head) == head.size() && f.resize(size);
    };
    ASSERT_TRUE(sized(path("limit.dat"), plat::StringList::MaxFileSize, "first\nsecond\n"));
    ASSERT_TRUE(sized(path("over.dat"), plat::StringList::MaxFileSize + 1, "first\n"));
    // A length of 1 GiB that is nearly all hole: the length counts, not the disk space used.
    ASSERT_TRUE(sized(path("sparse.dat"), qint64(1) << 30, "first\n"));
    // No one writes to this pipe, so a plain blocking open for reading would hang the test.
    ASSERT_EQ(::mkfifo(QFile::encodeName(path("fifo.dat")).constData(), 0600), 0);
    ASSERT_TRUE(QFile::link(path("limit.dat"), path("link-to-file.dat")));
    // Reading this device never reaches an end, so a load that went by end of file would not
    // return.
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), path("zero.dat")));
    ASSERT_TRUE(QFile::link(path("fifo.dat"), path("link-to-fifo.dat")));
    ASSERT_TRUE(QFile::link(path("nowhere.dat"), path("dangling.dat")));

    const struct
    {
        const char *name;
        bool loads;
    } cases[] = {
        {"limit.dat", true},        {"link-to-file.dat", true}, {"over.dat", false},
        {"sparse.dat", false},      {"fifo.dat", false},        {"link-to-fifo.dat", false},
        {"zero.dat", false},        {"dangling.dat", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        StringList list;
        list.Add("kept");
        if (c.loads) {
            list.LoadFromFile(path(c.name));
            EXPECT_EQ(linesOf(list), (QList<QByteArray>{"first", "second"})) << "the zeros after the text end it";
            continue;
        }
        try {
            list.LoadFromFile(path(c.name));
            FAIL() << "no exception";
        } catch (const plat::EFOpenError &e) {
            // For a link, the message names the link itself, not its target.
            EXPECT_EQ(e.Message(), QStringLiteral("Cannot open file %1").arg(path(c.name)));
        }
        EXPECT_EQ(linesOf(list), QList<QByteArray>{"kept"});
    }
}
