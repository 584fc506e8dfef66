#include "barfixture.h"
#include "Icons.h"

#include <QAction>
#include <QApplication>
#include <QFontMetrics>
#include <QMenu>
#include <QPainter>
#include <QScreen>

namespace {

struct Row
{
    QAction *TForm1::*item;
    int icon;
    int caption;
};

const QRgb Gray = qRgb(128, 128, 128);

// The bounding box of the pixels in area that differ from ground.
QRect inkIn(const QImage &image, const QRect &area, QColor ground)
{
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
        while (QWidget *popup = QApplication::activePopupWidget())
            popup->close();
        BarFixture::TearDown();
    }

    void startWithCaptions()
    {
        installLanguageFiles();
        createForms();
    }

    static void settle()
    {
        for (int i = 0; i < 10; ++i)
            QCoreApplication::processEvents();
    }

    // What the popup shows now, grabbed from the screen rather than
    // rendered afresh, so partial repaints count.
    static QImage shot(QMenu *menu)
    {
        settle();
        return menu->screen()->grabWindow(menu->winId()).toImage().convertToFormat(QImage::Format_RGB32);
    }

    static QImage open(QMenu *menu, QAction *highlighted = nullptr)
    {
        menu->popup(QPoint(20, 20));
        settle();
        if (highlighted)
            menu->setActiveAction(highlighted);
        return shot(menu);
    }

    static QMenu *options() { return Form1->configure2->menu(); }
    static QMenu *languages() { return Form1->configure1->menu(); }
    static QColor menuColor() { return Form1->PopupMenu1->palette().color(QPalette::Window); }
    static QColor highlightColor() { return Form1->PopupMenu1->palette().color(QPalette::Highlight); }

    static QImage iconOn(int index, QColor ground)
    {
        QImage icon(16, 16, QImage::Format_RGB32);
        icon.fill(ground);
        QPainter(&icon).drawImage(0, 0, Form1->ImageList1->Image(index));
        return icon;
    }

    // Where the caption's pixels would be if drawn at x, vertically centred
    // in the item, with the menu font.
    static QRect textInk(const QImage &shot, const QRect &item, int x, int caption, bool bold = false)
    {
        QImage expected(shot.size(), QImage::Format_RGB32);
        expected.fill(menuColor());
        QPainter painter(&expected);
        QFont font = Form1->PopupMenu1->font();
        font.setBold(bold);
        painter.setFont(font);
        painter.drawText(QRect(x, item.top(), shot.width() - x, item.height()),
                         Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine | Qt::TextShowMnemonic,
                         QString::fromLocal8Bit(Form1->ListBox1->Items[caption]));
        return inkIn(expected, textArea(item, x), menuColor());
    }

    // Right of the icon, short of a submenu arrow.
    static QRect textArea(const QRect &item, int x) { return QRect(x - 3, item.top(), item.width() - (x - 3) - 12, item.height()); }
};

using MenuGeometry = MenuLook;
using LanguageMark = MenuLook;
using MenuBanner = MenuLook;
using ShortCaptionList = MenuLook;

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

TEST_F(MenuGeometry, LongerCaptionsNeverWidenAPopupAndRunOffItsEdge)
{
    startWithCaptions();
    const QSize italian = open(Form1->PopupMenu1).size();
    Form1->PopupMenu1->close();

    writeFile("Language2.dat", QByteArray("Refresh the news from the feed address now\n").repeated(9));
    Form1->english1->trigger();
    const QImage english = open(Form1->PopupMenu1);
    EXPECT_EQ(english.size(), italian);
    const QRect refresh = Form1->PopupMenu1->actionGeometry(Form1->xxx1);
    EXPECT_FALSE(allOf(english, QRect(english.width() - 10, refresh.top(), 10, refresh.height()), menuColor()));
}

// The same handler draws both looks; only the canvas colours differ.
TEST_F(MenuLook, TopLevelItemsFillRightOfTheStripInMenuOrHighlightColours)
{
    startWithCaptions();
    const Row rows[] = {{&TForm1::xxx1, 0, 0}, {&TForm1::configure2, 2, 1}, {&TForm1::about1, 8, 2}, {&TForm1::Exit1, 1, 3}};
    for (const Row &row : rows) {
        QAction *item = Form1->*row.item;
        SCOPED_TRACE(item->objectName().toStdString());
        for (bool selected : {false, true}) {
            SCOPED_TRACE(selected ? "highlighted" : "plain");
            const QImage image = open(Form1->PopupMenu1, selected ? item : nullptr);
            const QRect r = Form1->PopupMenu1->actionGeometry(item);
            const QColor fill = selected ? highlightColor() : menuColor();
            EXPECT_EQ(QColor(image.pixel(19, r.top() + 1)), QColor(Gray));
            EXPECT_TRUE(allOf(image, QRect(20, r.top(), 4, r.height()), fill));
            EXPECT_TRUE(allOf(image, QRect(40, r.top(), 5, r.height()), fill));
            EXPECT_TRUE(allOf(image, QRect(24, r.top(), 16, 2), fill));
            EXPECT_EQ(image.copy(24, r.top() + 2, 16, 16), iconOn(row.icon, fill));
            EXPECT_EQ(inkIn(image, textArea(r, 45), fill), textInk(image, r, 45, row.caption));
            Form1->PopupMenu1->close();
        }
    }
}

TEST_F(MenuLook, SubmenuItemsFillFromTheirLeftEdge)
{
    startWithCaptions();
    struct Case
    {
        QMenu *menu;
        Row row;
    } cases[] = {
        {options(), {&TForm1::fonts1, 9, 4}},
        {options(), {&TForm1::configure1, 4, 5}},
        {options(), {&TForm1::option1, 3, 6}},
        {languages(), {&TForm1::english1, 6, 8}}, // italiano1 carries the mark
    };
    for (const Case &c : cases) {
        QAction *item = Form1->*c.row.item;
        SCOPED_TRACE(item->objectName().toStdString());
        const QImage image = open(c.menu);
        const QRect r = c.menu->actionGeometry(item);
        EXPECT_TRUE(allOf(image, QRect(0, r.top(), 4, r.height()), menuColor()));
        EXPECT_TRUE(allOf(image, QRect(20, r.top(), 5, r.height()), menuColor()));
        EXPECT_EQ(image.copy(4, r.top() + 2, 16, 16), iconOn(c.row.icon, menuColor()));
        EXPECT_EQ(inkIn(image, textArea(r, 25), menuColor()), textInk(image, r, 25, c.row.caption));
        c.menu->close();
    }
}

// Icon 0 keeps its black ground on either fill.
TEST_F(MenuLook, RefreshIconGroundStaysBlackWhenHighlighted)
{
    startWithCaptions();
    for (QAction *highlighted : {static_cast<QAction *>(nullptr), Form1->xxx1}) {
        const QImage image = open(Form1->PopupMenu1, highlighted);
        EXPECT_EQ(image.pixel(24, 2), qRgb(0, 0, 0));
        EXPECT_EQ(image.pixel(39, 17), qRgb(0, 0, 0));
        Form1->PopupMenu1->close();
    }
}

TEST_F(MenuLook, SeparatorsAreEtchedAcrossTheirItem)
{
    startWithCaptions();
    const QColor dark = Form1->PopupMenu1->palette().color(QPalette::Dark);
    const QColor light = Form1->PopupMenu1->palette().color(QPalette::Light);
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
        const int right = r.right() - 1; // the last etched column
        EXPECT_TRUE(allOf(image, QRect(c.from, r.top(), r.width() - c.from, 4), menuColor()));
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
    for (QAction *choice : {Form1->english1, Form1->italiano1}) {
        choice->trigger();
        SCOPED_TRACE(choice->objectName().toStdString());
        const QImage image = open(languages());
        for (QAction *item : {Form1->italiano1, Form1->english1}) {
            SCOPED_TRACE(item->objectName().toStdString());
            const bool marked = item == choice;
            const QRect r = languages()->actionGeometry(item);
            const QColor outline = marked ? QColor(Qt::black) : menuColor();
            const int top = r.top() + 1;
            const int bottom = r.bottom() - 1; // the box's last row
            EXPECT_TRUE(allOf(image, QRect(2, top, 1, bottom - top + 1), outline));
            EXPECT_TRUE(allOf(image, QRect(21, top, 1, bottom - top + 1), outline));
            EXPECT_TRUE(allOf(image, QRect(2, top, 20, 1), outline));
            EXPECT_TRUE(allOf(image, QRect(2, bottom, 2, 1), outline));
            // Inside the box, beside the icon, the brush shows.
            EXPECT_TRUE(allOf(image, QRect(3, top + 1, 1, bottom - top - 1), menuColor()));
            EXPECT_TRUE(allOf(image, QRect(0, r.top(), 2, r.height()), menuColor()));
            EXPECT_TRUE(allOf(image, QRect(22, r.top(), 3, r.height()), menuColor()));
            EXPECT_EQ(inkIn(image, textArea(r, 25), menuColor()), textInk(image, r, 25, 7, marked));
        }
        languages()->close();
    }
}

TEST_F(MenuBanner, GreyStripWithWhiteTextRunningUpFromItsStart)
{
    startWithCaptions();
    const QImage image = open(Form1->PopupMenu1);
    const int start = 14 * int(Form1->PopupMenu1->actions().size());
    ASSERT_EQ(start, 84);
    EXPECT_TRUE(allOf(image, QRect(0, 0, 2, image.height()), Gray));
    EXPECT_TRUE(allOf(image, QRect(0, start, 20, image.height() - start), Gray));
    const QRect text = inkIn(image, QRect(0, 0, 20, image.height()), Gray);
    ASSERT_FALSE(text.isNull());
    EXPECT_GE(text.left(), 2);
    EXPECT_GT(text.height(), text.width()) << "reads along the strip";
    EXPECT_GE(text.bottom(), start - 4) << "starts right above its reference point";
    int white = 0;
    for (int y = 0; y < start; ++y) {
        for (int x = 2; x < 20; ++x)
            white += image.pixel(x, y) == qRgb(255, 255, 255);
    }
    EXPECT_GT(white, 20);
}

// The strip is painted with the exit item, so it must come back whenever
// that item is repainted, although it lies outside the item.
TEST_F(MenuBanner, ComesBackWhenTheExitItemIsRepainted)
{
    installLanguageFiles();
    writeFile("Language1.dat", "Aggiorna\nOpzioni\nInformazioni\n");
    createForms();
    QImage image = open(Form1->PopupMenu1);
    EXPECT_EQ(errors, QStringList{"List index out of bounds (3)"});
    EXPECT_TRUE(allOf(image, QRect(0, 30, 20, 30), menuColor())) << "no banner without the exit text";

    Form1->ListBox1->Items.LoadFromFile(QStringLiteral("Language2.dat"));
    Form1->PopupMenu1->setActiveAction(Form1->Exit1);
    image = shot(Form1->PopupMenu1);
    EXPECT_TRUE(allOf(image, QRect(0, 0, 2, image.height()), Gray));
    EXPECT_TRUE(allOf(image, QRect(0, 84, 20, 8), Gray));
    EXPECT_FALSE(allOf(image, QRect(0, 0, 20, 84), Gray)) << "the text is back too";
    const QRect exit = Form1->PopupMenu1->actionGeometry(Form1->Exit1);
    EXPECT_EQ(QColor(image.pixel(20, exit.top() + 1)), highlightColor());
    EXPECT_EQ(errors.size(), 1);
}

TEST_F(ShortCaptionList, ItemsKeepFillAndIconReportOncePerOpeningAndRecover)
{
    installLanguageFiles({"Language2.dat"});
    createForms(); // the Italian file is missing: an empty caption list
    errors.clear();

    QImage image = open(Form1->PopupMenu1);
    EXPECT_EQ(errors, QStringList{"List index out of bounds (0)"});
    const Row rows[] = {{&TForm1::xxx1, 0, 0}, {&TForm1::configure2, 2, 1}, {&TForm1::about1, 8, 2}, {&TForm1::Exit1, 1, 3}};
    for (const Row &row : rows) {
        const QRect r = Form1->PopupMenu1->actionGeometry(Form1->*row.item);
        EXPECT_EQ(image.copy(24, r.top() + 2, 16, 16), iconOn(row.icon, menuColor()));
        EXPECT_TRUE(allOf(image, QRect(40, r.top(), r.width() - 40 - 12, r.height()), menuColor()));
    }
    for (QAction *item : {Form1->xxx1, Form1->about1, Form1->Exit1, Form1->xxx1})
        Form1->PopupMenu1->setActiveAction(item);
    image = shot(Form1->PopupMenu1);
    EXPECT_EQ(errors.size(), 1) << "repaints of the same opening stay quiet";
    // Without the banner the strip shows that top-level fills start at 20.
    EXPECT_TRUE(allOf(image, QRect(0, 0, 20, 19), menuColor()));
    EXPECT_EQ(QColor(image.pixel(20, 0)), highlightColor());

    Form1->PopupMenu1->close();
    open(Form1->PopupMenu1);
    EXPECT_EQ(errors.size(), 2);
    Form1->PopupMenu1->close();

    Form1->english1->trigger();
    image = open(Form1->PopupMenu1);
    EXPECT_EQ(errors.size(), 2);
    const QRect refresh = Form1->PopupMenu1->actionGeometry(Form1->xxx1);
    EXPECT_EQ(inkIn(image, textArea(refresh, 45), menuColor()), textInk(image, refresh, 45, 0));
}

TEST(MenuIcons, TenMaskedImagesAndAnApplicationIcon)
{
    plat::TImageList list;
    for (int index = 0; index < MenuIconCount; ++index)
        list.Add(MenuIcon(index));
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
        if (index == 0) {
            EXPECT_LT(clear, 16);
            EXPECT_EQ(image.pixel(0, 0), qRgb(0, 0, 0));
            EXPECT_EQ(image.pixel(15, 15), qRgb(0, 0, 0));
        } else {
            EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0);
            EXPECT_LT(clear, 16 * 16);
        }
    }
    const QImage application = ApplicationIcon();
    EXPECT_EQ(application.size(), QSize(32, 32));
    EXPECT_LE(application.colorCount(), 16);
}
