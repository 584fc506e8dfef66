// What assistive technology reads of the bar, its menu and the configuration
// window, through the interfaces that Qt hands to the accessibility bus.
#include "barfixture.h"

#include <QAccessible>
#include <QFile>
#include <QTest>

#include <ostream>
#include <string>
#include <vector>

namespace {

struct ShownItem
{
    std::string name;
    bool checkable;
    bool checked;
    bool operator==(const ShownItem &) const = default;
};

void PrintTo(const ShownItem &item, std::ostream *os)
{
    *os << '"' << item.name << '"' << (item.checkable ? (item.checked ? " checked" : " unchecked") : "");
}

// The menu's items as a screen reader walks them: depth first, each item
// before its submenu, separators left out.
void collectItems(QAccessibleInterface *menu, std::vector<ShownItem> &items)
{
    for (int i = 0; i < menu->childCount(); ++i) {
        QAccessibleInterface *item = menu->child(i);
        ASSERT_NE(item, nullptr);
        if (item->role() != QAccessible::MenuItem)
            continue;
        const QAccessible::State state = item->state();
        items.push_back({item->text(QAccessible::Name).toStdString(), bool(state.checkable), bool(state.checked)});
        if (item->childCount() == 1)
            collectItems(item->child(0), items);
    }
}

std::vector<ShownItem> menuItems()
{
    std::vector<ShownItem> items;
    collectItems(QAccessible::queryAccessibleInterface(Form1->PopupMenu1), items);
    return items;
}

std::vector<std::string> languageFileRows(int language)
{
    QFile file(LanguageFileName(std::uint8_t(language)));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    std::vector<std::string> rows;
    while (!file.atEnd())
        rows.push_back(file.readLine().trimmed().toStdString());
    return rows;
}

} // namespace

class Accessibility : public BarFixture
{
protected:
    void SetUp() override
    {
        BarFixture::SetUp();
        installLanguageFiles();
        createForms();
    }
};

// Named by the program, so that an empty bar says what it is, and the focus
// coming back to it does not read the line once more.
TEST_F(Accessibility, BarIsStaticTextHoldingTheWholeNewsLine)
{
    QAccessibleInterface *bar = QAccessible::queryAccessibleInterface(Form1);
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->role(), QAccessible::StaticText);
    EXPECT_EQ(bar->text(QAccessible::Name), QStringLiteral("Tivra News"));
    EXPECT_EQ(bar->text(QAccessible::Description), QString());
    QAccessibleTextInterface *text = bar->textInterface();
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->characterCount(), 0);

    // Far longer than the bar shows at once, and read whatever has scrolled by.
    const QByteArray line = "Title - " + QByteArray(3000, 'x') + " end";
    Form1->News->Items.Add(line);
    Form1->News->Items.Add("link");
    for (int tick = 0; tick < 100; ++tick)
        Form1->Timer1Timer(Form1->Timer1);
    EXPECT_EQ(text->characterCount(), line.size());
    EXPECT_EQ(text->text(0, text->characterCount()), QString::fromLatin1(line));
    EXPECT_EQ(text->text(line.size() - 3, line.size()), QStringLiteral("end"));
}

// The notice speaks the line by its name and holds it as its text, for a
// braille display and the list of notifications.
TEST_F(Accessibility, NoticeCarriesTheLineAsItsNameAndText)
{
    QAccessibleInterface *bar = QAccessible::queryAccessibleInterface(Form1);
    ASSERT_EQ(bar->childCount(), 1);
    QAccessibleInterface *notice = bar->child(0);
    ASSERT_NE(notice, nullptr);
    EXPECT_EQ(notice->role(), QAccessible::Notification);
    EXPECT_TRUE(notice->state().invisible) << "nothing told yet";
    ASSERT_NE(notice->textInterface(), nullptr);
    EXPECT_EQ(notice->textInterface()->characterCount(), 0);

    const QString line = QStringLiteral("Harbour budget approved - after a long debate");
    Form1->News->Items.Add(line.toLocal8Bit());
    Form1->AnnounceNews();
    EXPECT_FALSE(notice->state().invisible);
    EXPECT_EQ(notice->text(QAccessible::Name), line);
    EXPECT_EQ(notice->textInterface()->text(0, -1), line);
    EXPECT_EQ(notice->textInterface()->characterCount(), line.size());
}

TEST_F(Accessibility, MenuItemsAreNamedByTheirDrawnCaptionsWithTheLanguageChecked)
{
    // Row of the caption list for each item, in the order they are walked.
    const int rowOf[] = {0, 1, 4, 5, 7, 8, 6, 2, 3};
    for (int language : {1, 2}) {
        SCOPED_TRACE(language);
        (language == 1 ? Form1->italiano1 : Form1->english1)->trigger();
        const std::vector<std::string> rows = languageFileRows(language);
        ASSERT_EQ(rows.size(), 9u);
        std::vector<ShownItem> expected;
        for (int row : rowOf)
            expected.push_back({rows[size_t(row)], row >= 7, row == 6 + language});
        EXPECT_EQ(menuItems(), expected);
    }
}

TEST_F(Accessibility, ShortCaptionListLeavesTheItemsTheirOwnNames)
{
    writeFile("Language2.dat", "Refresh\nOptions\n");
    Form1->english1->trigger();
    const std::vector<ShownItem> items = menuItems();
    ASSERT_EQ(items.size(), 9u);
    EXPECT_EQ(items[0].name, "Refresh");
    EXPECT_EQ(items[8].name, "exit");
    EXPECT_TRUE(errors.isEmpty());
}

TEST_F(Accessibility, FeedAddressIsNamedInTheCurrentLanguage)
{
    QAccessibleInterface *edit = QAccessible::queryAccessibleInterface(Form2->Edit1);
    ASSERT_NE(edit, nullptr);
    EXPECT_EQ(edit->text(QAccessible::Name), QStringLiteral("Indirizzo del feed"));
    Form1->english1->trigger();
    EXPECT_EQ(edit->text(QAccessible::Name), QStringLiteral("Feed address"));
}

TEST_F(Accessibility, EscapeClosesTheConfigurationWindowAndKeepsTheAddress)
{
    Form1->option1->trigger();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(Form2));
    Form2->Edit1->setText(QStringLiteral("http://127.0.0.1/feed"));
    QTest::keyClick(Form2->Edit1, Qt::Key_Escape);
    EXPECT_FALSE(Form2->isVisible());
    EXPECT_EQ(Form2->Edit1->text(), QStringLiteral("http://127.0.0.1/feed"));
}
