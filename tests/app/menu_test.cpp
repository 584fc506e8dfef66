#include "barfixture.h"
#include "Icons.h"

#include <QAction>
#include <QApplication>
#include <QFontInfo>
#include <QFontMetrics>
#include <QMenu>
#include <QPainter>
#include <QScopeGuard>
#include <QScreen>
#include <QTest>

namespace {

enum class Popup { TopLevel, Options, Languages };

// The menu's items: the popup that shows each, its icon and its row of the
// caption list.
struct Row
{
    // A pointer to member, because the table is built before any form exists; each test applies it
    // to its own Form1.
    QAction *TForm1::*item;
    Popup popup;
    int icon;
    int caption;
};

const Row MenuRows[] = {
    {&TForm1::xxx1, Popup::TopLevel, 0, 0},   {&TForm1::configure2, Popup::TopLevel, 2, 1},
    {&TForm1::about1, Popup::TopLevel, 8, 2}, {&TForm1::Exit1, Popup::TopLevel, 1, 3},
    {&TForm1::fonts1, Popup::Options, 9, 4},  {&TForm1::configure1, Popup::Options, 4, 5},
    {&TForm1::option1, Popup::Options, 3, 6}, {&TForm1::italiano1, Popup::Languages, 5, 7},
    {&TForm1::english1, Popup::Languages, 6, 8},
};

// Top-level items leave the banner strip of 20 pixels alone.
int fillLeft(const Row &row) { return row.popup == Popup::TopLevel ? 20 : 0; }
// The icon is 16 pixels wide: at the top level it covers columns 24 to 39, in a submenu 4 to 19.
// Either way five columns of plain fill are left before the text at 45 or 25.
int iconX(const Row &row) { return row.popup == Popup::TopLevel ? 24 : 4; }
int textX(const Row &row) { return row.popup == Popup::TopLevel ? 45 : 25; }

const QRgb Gray = qRgb(128, 128, 128);

// The bounding box of the pixels in area that differ from ground.
QRect inkIn(const QImage &image, const QRect &area, QColor ground)
{
    // Starts null, and uniting a null rectangle with a pixel gives just that pixel. The result
    // therefore stays null when nothing differs, which is what allOf tests for.
    QRect box;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            if (image.pixel(x, y) != ground.rgb())
                box |= QRect(x, y, 1, 1);
        }
    }
    return box;
}

bool allOf(const QImage &image, const QRect &area, QColor color)
{
    return inkIn(image, area, color).isNull();
}

} // namespace

// Opens the bar's menus on the offscreen screen and looks at what they
// painted, in the popups' own pixels.
class MenuLook : public BarFixture
{
protected:
    void TearDown() override
    {
        // Submenus can be open on top of their parent, so this goes on until no popup is left.
        while (QWidget *popup = QApplication::activePopupWidget())
            popup->close();
        settle(); // a failure is reported once the menu has closed
        // The base class removes the error box hook first, so a report that was waiting for the
        // menu has to arrive before this call.
        BarFixture::TearDown();
    }

    void startWithCaptions()
    {
        installLanguageFiles();
        createForms();
    }

    static void settle()
    {
        // Handling one event can post others, such as a repaint after a change of the active item,
        // so a single pass might not reach them all.
        for (int i = 0; i < 10; ++i)
            QCoreApplication::processEvents();
    }

    // What the popup shows now, grabbed from the screen rather than
    // rendered afresh, so partial repaints count.
    static QImage shot(QMenu *menu)
    {
        settle();
        // RGB32 is also the format of iconOn's image; images of different formats would not
        // compare equal.
        return menu->screen()->grabWindow(menu->winId()).toImage().convertToFormat(QImage::Format_RGB32);
    }

    static QImage open(QMenu *menu, QAction *highlighted = nullptr)
    {
        // The item is highlighted only after the popup has been shown and its events have run, so
        // the highlight arrives as a repaint of an open menu. The popup stays open: the caller
        // closes it, or TearDown does.
        menu->popup(QPoint(20, 20));
        settle();
        if (highlighted)
            menu->setActiveAction(highlighted);
        return shot(menu);
    }

    // The submenus hang on items: configure2 in the top-level popup opens the options, and
    // configure1 within those opens the languages.
    static QMenu *options() { return Form1->configure2->menu(); }
    static QMenu *languages() { return Form1->configure1->menu(); }
    static QMenu *popupOf(Popup popup)
    {
        switch (popup) {
        case Popup::TopLevel:
            return Form1->PopupMenu1;
        case Popup::Options:
            return options();
        case Popup::Languages:
            return languages();
        }
        return nullptr;
    }
    static QColor menuColor() { return Form1->PopupMenu1->palette().color(QPalette::Window); }
    static QColor highlightColor() { return Form1->PopupMenu1->palette().color(QPalette::Highlight); }

    static QImage iconOn(int index, QColor ground)
    {
        // The icon's transparent pixels let the ground through, so the same icon gives a different
        // expected image on the plain and on the highlighted fill.
        QImage icon(16, 16, QImage::Format_RGB32);
        icon.fill(ground);
        // The painter is a temporary that ends with this statement, so painting is finished before
        // the image is returned.
        QPainter(&icon).drawImage(0, 0, Form1->ImageList1->Image(index));
        return icon;
    }

    // Where the caption's pixels would be if drawn at x, vertically centred
    // in the item, with the menu font.
    static QRect textInk(const QImage &shot, const QRect &item, int x, int caption, bool bold = false)
    {
        // As large as the grabbed popup, so that the resulting box is in the popup's own
        // coordinates and can be compared directly.
        QImage expected(shot.size(), QImage::Format_RGB32);
        expected.fill(menuColor());
        QPainter painter(&expected);
        QFont font = Form1->PopupMenu1->font();
        font.setBold(bold);
        painter.setFont(font);
        painter.drawText(QRect(x, item.top(), shot.width() - x, item.height()),
                         Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine | Qt::TextShowMnemonic,
                         QString::fromLocal8Bit(Form1->ListBox1->Items[caption]));
        // Both sides are cut to the same area, so a caption that runs too far is cut alike in
        // both. For text at 45 in an item 140 wide, the area starts at 42 and is 140 - 42 - 12 =
        // 86 wide, up to column 127. Only the box is returned, so it also serves for highlighted
        // items, whose colours differ.
        return inkIn(expected, textArea(item, x), menuColor());
    }

    // Opens each item's popup twice, plain and with the item highlighted,
    // and hands the item's row, its rectangle and what the popup shows to
    // check.
    template<class Check>
    static void eachItemPlainAndHighlighted(Check check)
    {
        for (const Row &row : MenuRows) {
            QAction *item = Form1->*row.item;
            SCOPED_TRACE(item->objectName().toStdString());
            QMenu *menu = popupOf(row.popup);
            for (bool selected : {false, true}) {
                SCOPED_TRACE(selected ? "highlighted" : "plain");
                const QImage image = open(menu, selected ? item : nullptr);
                check(row, item, menu->actionGeometry(item), selected, image);
                menu->close();
            }
        }
    }

    // Right of the icon, short of a submenu arrow.
    static QRect textArea(const QRect &item, int x) { return QRect(x - 3, item.top(), item.width() - (x - 3) - 12, item.height()); }
};

using MenuGeometry = MenuLook;
using LanguageMark = MenuLook;
using MenuBanner = MenuLook;
using ShortCaptionList = MenuLook;

// With the default font the stored sizes hold every caption of either
// language: the form captions size the items, whatever is drawn.
TEST_F(MenuGeometry, RowsStackFromTheTopLeftAndTakeTheirCaptionsWidth)
{
    startWithCaptions();
    const QFontMetrics metrics(Form1->PopupMenu1->font());
    auto widest = [&](std::initializer_list<const char *> captions) {
        int width = 0;
        for (const char *caption : captions)
            width = qMax(width, 38 + metrics.boundingRect(QRect(), Qt::TextSingleLine, QLatin1String(caption)).width());
        return width;
    };
    struct Case
    {
        QMenu *menu;
        int width;
        QList<int> heights;
    } cases[] = {
        {Form1->PopupMenu1, qMax(140, widest({"refresh", "option", "about", "exit"})), {19, 8, 19, 19, 8, 19}},
        {options(), widest({"fonts", "language", "configure"}), {19, 19, 8, 19}},
        {languages(), widest({"italiano", "english"}), {19, 19}},
    };
    for (QAction *language : {Form1->italiano1, Form1->english1}) {
        SCOPED_TRACE(language->objectName().toStdString());
        language->trigger();
        for (const Case &c : cases) {
            SCOPED_TRACE(c.menu->title().toStdString());
            open(c.menu);
            int top = 0;
            for (int i = 0; i < c.heights.size(); ++i) {
                EXPECT_EQ(c.menu->actionGeometry(c.menu->actions().at(i)), QRect(0, top, c.width, c.heights[i])) << i;
                top += c.heights[i];
            }
            EXPECT_EQ(c.menu->size(), QSize(c.width, top));
            c.menu->close();
        }
        EXPECT_EQ(Form1->PopupMenu1->height(), 92);
    }
}

// A caption too long for its stored width widens its popup, up to the width
// of the screen; what is longer still runs off the popup's edge.
TEST_F(MenuGeometry, LongerCaptionsWidenThePopupUpToTheScreen)
{
    startWithCaptions();
    const QSize italian = open(Form1->PopupMenu1).size();
    Form1->PopupMenu1->close();
    const int screenWidth = Form1->PopupMenu1->screen()->availableGeometry().width();

    const QByteArray longer = "Refresh the news from the feed address now";
    const QByteArray endless = QByteArray("Refresh the news from the feed address now, ").repeated(100);
    for (const QByteArray &caption : {longer, endless}) {
        SCOPED_TRACE(caption.size());
        writeFile("Language2.dat", (caption + '\n').repeated(9));
        Form1->english1->trigger();
        const QImage english = open(Form1->PopupMenu1);
        const int textWidth = QFontMetrics(Form1->PopupMenu1->font()).horizontalAdvance(QString::fromLatin1(caption));
        EXPECT_EQ(english.height(), italian.height());
        if (caption == endless) {
            EXPECT_EQ(english.width(), screenWidth);
        } else {
            // Room after the text, and for the options item's arrow.
            EXPECT_GT(english.width(), 45 + textWidth + 9);
            EXPECT_LE(english.width(), 45 + textWidth + 20);
        }
        const QRect refresh = Form1->PopupMenu1->actionGeometry(Form1->xxx1);
        const bool runsOff = !allOf(english, QRect(english.width() - 5, refresh.top(), 5, refresh.height()), menuColor());
        EXPECT_EQ(runsOff, caption == endless);
        Form1->PopupMenu1->close();
    }
}

// An 18 pt menu font: every item of every popup, in either language, is at
// least as wide as its caption drawn at its place (in bold where it is the
// marked language), clear of the submenu arrow, and as tall as its text;
// nothing is cut at the popup's edge; the banner runs down the whole popup.
TEST_F(MenuGeometry, ALargeFontWidensAndHeightensItemsToTheirCaptions)
{
    const QFont original = QApplication::font();
    const auto restore = qScopeGuard([&] { QApplication::setFont(original); });
    QFont large = original;
    large.setPointSize(18);
    QApplication::setFont(large);
    startWithCaptions();
    ASSERT_EQ(QFontInfo(Form1->PopupMenu1->font()).pointSize(), 18);
    for (QAction *language : {Form1->italiano1, Form1->english1}) {
        SCOPED_TRACE(language->objectName().toStdString());
        language->trigger();
        for (const Row &row : MenuRows) {
            QAction *item = Form1->*row.item;
            SCOPED_TRACE(item->objectName().toStdString());
            QMenu *menu = popupOf(row.popup);
            const QImage image = open(menu);
            QFont font = menu->font();
            font.setBold(item == language);
            const QFontMetrics metrics(font);
            const QString caption = QString::fromLocal8Bit(Form1->ListBox1->Items[row.caption]);
            const QRect r = menu->actionGeometry(item);
            const int room = r.width() - (item->menu() ? 9 : 0);
            EXPECT_LE(textX(row) + metrics.horizontalAdvance(caption), room) << qPrintable(caption);
            EXPECT_LE(textX(row) + metrics.boundingRect(caption).right() + 1, room) << qPrintable(caption);
            EXPECT_GE(r.height(), metrics.height());
            if (!item->menu()) {
                EXPECT_TRUE(allOf(image, QRect(r.right() - 2, r.top(), 3, r.height()), menuColor())) << "cut at the edge";
            }
            if (row.popup == Popup::TopLevel) {
                EXPECT_TRUE(allOf(image, QRect(0, 0, 2, image.height()), Gray));
                EXPECT_TRUE(allOf(image, QRect(0, 84, 20, image.height() - 84), Gray));
            }
            menu->close();
        }
    }
}

// The same handler draws both looks; only the canvas colours differ.
TEST_F(MenuLook, ItemsFillFromTheirLeftShowIconAndTextInMenuOrHighlightColours)
{
    startWithCaptions();
    eachItemPlainAndHighlighted([](const Row &row, QAction *item, const QRect &r, bool selected, const QImage &image) {
        if (item == Form1->italiano1)
            return; // carries the language mark: see LanguageMark
        const QColor fill = selected ? highlightColor() : menuColor();
        if (row.popup == Popup::TopLevel) {
            EXPECT_EQ(QColor(image.pixel(19, r.top() + 1)), QColor(Gray));
        }
        EXPECT_TRUE(allOf(image, QRect(fillLeft(row), r.top(), iconX(row) - fillLeft(row), r.height()), fill));
        EXPECT_TRUE(allOf(image, QRect(iconX(row) + 16, r.top(), textX(row) - iconX(row) - 16, r.height()), fill));
        EXPECT_TRUE(allOf(image, QRect(iconX(row), r.top(), 16, 2), fill));
        EXPECT_EQ(image.copy(iconX(row), r.top() + 2, 16, 16), iconOn(row.icon, fill));
        EXPECT_EQ(inkIn(image, textArea(r, textX(row)), fill), textInk(image, r, textX(row), row.caption));
    });
}

// Icon 0 keeps its black ground on either fill.
TEST_F(MenuLook, RefreshIconGroundStaysBlackWhenHighlighted)
{
    startWithCaptions();
    // The cast gives both list elements the same type; a bare nullptr beside a QAction pointer
    // would leave the list's type undeducible.
    for (QAction *highlighted : {static_cast<QAction *>(nullptr), Form1->xxx1}) {
        const QImage image = open(Form1->PopupMenu1, highlighted);
        // The refresh item is the top row, so its icon starts at (24, 2) and ends at (39, 17).
        // These are two opposite corners of the icon.
        EXPECT_EQ(image.pixel(24, 2), qRgb(0, 0, 0));
        EXPECT_EQ(image.pixel(39, 17), qRgb(0, 0, 0));
        Form1->PopupMenu1->close();
    }
}

// A dark theme's menu: black parts of the icons (the ground of icon 0, the
// car of icon 3, the X of icon 1) would be lost on its fill, so each icon is
// traced by a rim of the text colour just outside its opaque pixels, and the
// language box is outlined in the text colour. The highlight of this theme
// still shows black (3:1), so a highlighted item draws as on a light menu.
TEST_F(MenuLook, IconsAndTheLanguageBoxStayVisibleOnADarkMenu)
{
    const QPalette original = QApplication::palette();
    const auto restore = qScopeGuard([&] { QApplication::setPalette(original); });
    QPalette dark = original;
    dark.setColor(QPalette::Window, QColor(0x222020));
    dark.setColor(QPalette::WindowText, Qt::white);
    dark.setColor(QPalette::Highlight, QColor(0x12608a));
    dark.setColor(QPalette::HighlightedText, QColor(0xf9f9f9));
    QApplication::setPalette(dark);
    startWithCaptions();
    eachItemPlainAndHighlighted([](const Row &row, QAction *item, const QRect &r, bool selected, const QImage &image) {
        const QColor fill = selected ? QColor(0x12608a) : QColor(0x222020);
        const QColor rim = selected ? fill : QColor(Qt::white);
        const QImage icon = Form1->ImageList1->Image(row.icon);
        const QPoint at(iconX(row), r.top() + 2);
        int rimPixels = 0;
        for (int y = -1; y <= 16; ++y) {
            for (int x = -1; x <= 16; ++x) {
                const bool inside = icon.rect().contains(x, y);
                if (inside && qAlpha(icon.pixel(x, y)) == 255) {
                    ASSERT_EQ(QColor(image.pixel(at + QPoint(x, y))), QColor(icon.pixel(x, y))) << x << "," << y;
                    continue;
                }
                bool besideOpaque = false;
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx)
                        besideOpaque |= icon.rect().contains(x + dx, y + dy) && qAlpha(icon.pixel(x + dx, y + dy)) > 0;
                if (item == Form1->italiano1 && (y == -1 || y >= 15))
                    continue; // the language box's top and bottom edges run there
                ASSERT_EQ(QColor(image.pixel(at + QPoint(x, y))), besideOpaque ? rim : fill) << x << "," << y;
                rimPixels += besideOpaque && !selected;
            }
        }
        if (!selected) {
            EXPECT_GT(rimPixels, 8);
        }
        if (item == Form1->italiano1) {
            const QColor outline = selected ? QColor(Qt::black) : QColor(Qt::white);
            EXPECT_TRUE(allOf(image, QRect(2, r.top() + 1, 1, r.height() - 2), outline));
            EXPECT_TRUE(allOf(image, QRect(2, r.top() + 1, 20, 1), outline));
        }
    });
}

TEST_F(MenuLook, SeparatorsAreEtchedAcrossTheirItem)
{
    startWithCaptions();
    const QColor dark = Form1->PopupMenu1->palette().color(QPalette::Dark);
    const QColor light = Form1->PopupMenu1->palette().color(QPalette::Light);
    // With equal colours the two etched rows could not be told apart, and the checks below would
    // prove little.
    ASSERT_NE(dark, light);
    // In the top-level popup the banner covers the strip afterwards.
    struct Case
    {
        QMenu *menu;
        QAction *TForm1::*separator;
        int from;
    } cases[] = {{Form1->PopupMenu1, &TForm1::N2, 20}, {Form1->PopupMenu1, &TForm1::N1, 20}, {options(), &TForm1::N4, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE((Form1->*c.separator)->objectName().toStdString());
        const QImage image = open(c.menu);
        const QRect r = c.menu->actionGeometry(Form1->*c.separator);
        ASSERT_EQ(r.height(), 8);
        // In an item 140 wide, r.right() is 139, so the etching ends at column 138 and the last
        // column keeps the menu colour.
        const int right = r.right() - 1; // the last etched column
        EXPECT_TRUE(allOf(image, QRect(c.from, r.top(), r.width() - c.from, 4), menuColor()));
        // Of the eight rows, 0 to 3 are plain, 4 is dark, 5 is light, and 6 and 7 are plain again.
        // In the options popup the etched rows are checked from column 1 on.
        EXPECT_TRUE(allOf(image, QRect(qMax(c.from, 1), r.top() + 4, right - qMax(c.from, 1) + 1, 1), dark));
        EXPECT_TRUE(allOf(image, QRect(qMax(c.from, 1), r.top() + 5, right - qMax(c.from, 1) + 1, 1), light));
        EXPECT_TRUE(allOf(image, QRect(r.right(), r.top(), 1, 8), menuColor()));
        EXPECT_TRUE(allOf(image, QRect(c.from, r.top() + 6, r.width() - c.from, 2), menuColor()));
        c.menu->close();
    }
}

TEST_F(LanguageMark, BoxAndBoldTextFollowTheCurrentLanguage)
{
    installLanguageFiles();
    // Both language items show the same text, so bold shows as width.
    const QByteArray sameTexts = "R\nO\nA\nE\nF\nL\nC\nLanguage\nLanguage\n";
    writeFile("Language1.dat", sameTexts);
    writeFile("Language2.dat", sameTexts);
    createForms();
    // The forms start in Italian, so English comes first: that way both triggers change the
    // language.
    for (QAction *choice : {Form1->english1, Form1->italiano1}) {
        choice->trigger();
        SCOPED_TRACE(choice->objectName().toStdString());
        const QImage image = open(languages());
        for (QAction *item : {Form1->italiano1, Form1->english1}) {
            SCOPED_TRACE(item->objectName().toStdString());
            const bool marked = item == choice;
            const QRect r = languages()->actionGeometry(item);
            // For the other item the outline is expected in the menu colour, so the same checks
            // prove that it has no box.
            const QColor outline = marked ? QColor(Qt::black) : menuColor();
            const int top = r.top() + 1;
            // In the first item, rows 0 to 18, the box takes rows 1 to 17 and columns 2 to 21.
            const int bottom = r.bottom() - 1; // the box's last row
            EXPECT_TRUE(allOf(image, QRect(2, top, 1, bottom - top + 1), outline));
            EXPECT_TRUE(allOf(image, QRect(21, top, 1, bottom - top + 1), outline));
            EXPECT_TRUE(allOf(image, QRect(2, top, 20, 1), outline));
            // Only two columns of the bottom edge are checked: the icon's last row falls on the
            // same row and covers columns 4 to 19.
            EXPECT_TRUE(allOf(image, QRect(2, bottom, 2, 1), outline));
            // Inside the box, beside the icon, the brush shows.
            EXPECT_TRUE(allOf(image, QRect(3, top + 1, 1, bottom - top - 1), menuColor()));
            EXPECT_TRUE(allOf(image, QRect(0, r.top(), 2, r.height()), menuColor()));
            EXPECT_TRUE(allOf(image, QRect(22, r.top(), 3, r.height()), menuColor()));
            // The text area starts at 22, just right of the box, so the outline does not count as
            // text. Caption 7 serves for both items because their texts are equal.
            EXPECT_EQ(inkIn(image, textArea(r, 25), menuColor()), textInk(image, r, 25, 7, marked));
        }
        languages()->close();
    }
}

// Wherever the machine lacks the banner's face, its stand-in is made small
// enough for the whole text to fit above its start.
TEST_F(MenuBanner, GreyStripWithWhiteTextRunningUpFromItsStartClearOfTheTop)
{
    startWithCaptions();
    const QImage image = open(Form1->PopupMenu1);
    // The banner's text starts 14 pixels down for each action: six actions give 84. The popup is
    // 92 high, so eight rows of plain grey remain below.
    const int start = 14 * int(Form1->PopupMenu1->actions().size());
    ASSERT_EQ(start, 84);
    EXPECT_TRUE(allOf(image, QRect(0, 0, 2, image.height()), Gray));
    EXPECT_TRUE(allOf(image, QRect(0, start, 20, image.height() - start), Gray));
    EXPECT_TRUE(allOf(image, QRect(0, 0, 20, 3), Gray)) << "3 rows to spare at the popup's top";
    const QRect text = inkIn(image, QRect(0, 0, 20, image.height()), Gray);
    ASSERT_FALSE(text.isNull());
    EXPECT_GE(text.left(), 2);
    EXPECT_GT(text.height(), text.width()) << "reads along the strip";
    // The text's lowest ink has to be in row 82 or 83, directly above row 84.
    EXPECT_GE(text.bottom(), start - 2) << "starts right above its reference point";
    EXPECT_LT(text.bottom(), start);
    EXPECT_GE(text.height(), 60) << "made no smaller than it must";
    int white = 0;
    for (int y = 0; y < start; ++y) {
        // Counts only pure white; the blended pixels at the edges of smoothed letters are left
        // out.
        for (int x = 2; x < 20; ++x)
            white += image.pixel(x, y) == qRgb(255, 255, 255);
    }
    EXPECT_GT(white, 20);
}

// The strip is painted with the exit item, so it must come back whenever
// that item is repainted, although it lies outside the item.
TEST_F(MenuBanner, ComesBackWhenTheExitItemIsRepainted)
{
    startWithCaptions();
    const QImage before = open(Form1->PopupMenu1);
    // Ends on the exit item, so that it is the highlighted one when the strip is compared.
    for (QAction *item : {Form1->Exit1, Form1->xxx1, Form1->about1, Form1->Exit1})
        Form1->PopupMenu1->setActiveAction(item);
    const QImage after = shot(Form1->PopupMenu1);
    EXPECT_EQ(after.copy(0, 0, 20, after.height()), before.copy(0, 0, 20, before.height()));
    const QRect exit = Form1->PopupMenu1->actionGeometry(Form1->Exit1);
    // The first column beside the strip has the highlight colour, which proves that the exit item
    // really was repainted after the first grab.
    EXPECT_EQ(QColor(after.pixel(20, exit.top() + 1)), highlightColor());
}

// Without captions (no Italian file in the working directory, or a short
// one) every item is drawn but for its text, the banner included, and the
// menu stays open and usable: the failure waits until it has closed.
TEST_F(ShortCaptionList, ItemsKeepFillIconAndBannerAndTheFailureWaitsForTheMenuToClose)
{
    installLanguageFiles({"Language2.dat"});
    createForms(); // the Italian file is missing: an empty caption list
    // Drops what creating the forms may have reported about the missing file, so that only
    // failures from drawing are counted below.
    errors.clear();

    const Popup popups[] = {Popup::TopLevel, Popup::Options, Popup::Languages};
    for (Popup popup : popups) {
        QMenu *menu = popupOf(popup);
        // The first item of each popup is highlighted, so both fills are tested without captions.
        // The popups are not closed within this loop.
        const QImage image = open(menu, menu->actions().first());
        for (const Row &row : MenuRows) {
            if (row.popup != popup)
                continue;
            QAction *item = Form1->*row.item;
            SCOPED_TRACE(item->objectName().toStdString());
            const QRect r = menu->actionGeometry(item);
            const QColor fill = item == menu->activeAction() ? highlightColor() : menuColor();
            EXPECT_EQ(QColor(image.pixel(fillLeft(row), r.top())), fill);
            if (item != Form1->italiano1) { // the mark's bottom edge runs under its icon
                EXPECT_EQ(image.copy(iconX(row), r.top() + 2, 16, 16), iconOn(row.icon, fill));
            }
            EXPECT_TRUE(allOf(image, textArea(r, textX(row)), fill)) << "no text";
        }
        if (popup == Popup::TopLevel) {
            EXPECT_TRUE(allOf(image, QRect(0, 0, 2, image.height()), Gray));
            EXPECT_FALSE(inkIn(image, QRect(2, 3, 18, 80), Gray).isNull()) << "the banner's text";
        }
        EXPECT_TRUE(menu->isVisible());
        EXPECT_EQ(errors, QStringList()) << "nothing over the open menu";
    }
    // All three were open at once: one opening, one report, once all closed.
    for (QAction *item : {Form1->xxx1, Form1->about1, Form1->Exit1})
        Form1->PopupMenu1->setActiveAction(item);
    // The submenus close first. Their closing alone must not bring out the report while the
    // top-level popup is still open.
    languages()->close();
    options()->close();
    settle();
    EXPECT_EQ(errors, QStringList()) << "the top-level popup is still open";
    Form1->PopupMenu1->close();
    settle();
    // The index is 0 because the refresh item, which uses caption 0, is the first to be drawn; the
    // failures after it are not reported.
    EXPECT_EQ(errors, QStringList{"List index out of bounds (0)"});

    open(Form1->PopupMenu1);
    Form1->PopupMenu1->close();
    settle();
    EXPECT_EQ(errors.size(), 2) << "once for each opening";

    // The English file is complete, so from here on the captions can be drawn, and the next
    // opening must add no report.
    Form1->english1->trigger();
    const QImage image = open(Form1->PopupMenu1);
    const QRect refresh = Form1->PopupMenu1->actionGeometry(Form1->xxx1);
    EXPECT_EQ(inkIn(image, textArea(refresh, 45), menuColor()), textInk(image, refresh, 45, 0));
    Form1->PopupMenu1->close();
    settle();
    EXPECT_EQ(errors.size(), 2);
}

// Up from no item reaches the last one, exit: the program ends, and the
// failure it met on the way does not hold it up.
TEST_F(ShortCaptionList, ExitChosenWithTheKeyboardEndsTheProgram)
{
    installLanguageFiles({"Language2.dat"});
    // Two captions, for indexes 0 and 1: drawing fails from the about item on, which needs caption
    // 2.
    writeFile("Language1.dat", "Aggiorna\nOpzioni\n");
    createForms();
    Form1->Show();
    errors.clear();
    QMenu *menu = Form1->PopupMenu1;
    open(menu);
    QTest::keyClick(menu, Qt::Key_Up);
    ASSERT_EQ(menu->activeAction(), Form1->Exit1);
    QTest::keyClick(menu, Qt::Key_Return);
    settle();
    EXPECT_FALSE(menu->isVisible());
    EXPECT_TRUE(plat::Application->Terminated());
    // In the test above, closing the menu brought out the report; when the choice ends the
    // program, none may appear.
    EXPECT_EQ(errors, QStringList());
}

TEST(MenuIcons, TenMaskedImagesAndAnApplicationIcon)
{
    plat::TImageList list;
    for (int index = 0; index < MenuIconCount; ++index)
        list.Add(MenuIcon(index));
    // The list was filled up to MenuIconCount, so this also pins that constant to ten. Icon 7 is
    // in no row of MenuRows and is looked at only here.
    ASSERT_EQ(list.Count(), 10);
    for (int index = 0; index < 10; ++index) {
        SCOPED_TRACE(index);
        const QImage image = list.Image(index);
        ASSERT_EQ(image.size(), QSize(16, 16));
        int clear = 0;
        for (int y = 0; y < 16; ++y) {
            for (int x = 0; x < 16; ++x)
                clear += qAlpha(image.pixel(x, y)) == 0;
        }
        EXPECT_GT(clear, 0);
        // Icon 0 is nearly all opaque, with fewer than 16 clear pixels out of 256 and black
        // corners. That is why its ground does not take on the highlight colour.
        if (index == 0) {
            EXPECT_LT(clear, 16);
            EXPECT_EQ(image.pixel(0, 0), qRgb(0, 0, 0));
            EXPECT_EQ(image.pixel(15, 15), qRgb(0, 0, 0));
        } else {
            // The other icons have a clear corner, where the item's fill shows through, but must
            // not be entirely empty.
            EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0);
            EXPECT_LT(clear, 16 * 16);
        }
    }
    const QImage application = ApplicationIcon();
    EXPECT_EQ(application.size(), QSize(32, 32));
    EXPECT_LE(application.colorCount(), 16);
}
