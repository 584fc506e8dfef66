#include "ownerdrawnmenu.h"

#include "application.h"
#include "exceptions.h"
#include "imagelist.h"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>

#include <gtest/gtest.h>

namespace {

const QColor Red(255, 0, 0);

struct CanvasState
{
    QFont font;
    QColor fontColor;
    QColor brush;
    QColor pen;
    // Compares member by member, so one EXPECT_EQ covers the font and all three colours.
    friend bool operator==(const CanvasState &, const CanvasState &) = default;
};

// Takes copies, so a recorded state stays as it was when the handler goes on to change its canvas.
CanvasState stateOf(const plat::TCanvas *canvas)
{
    return {canvas->Font.qFont(), canvas->Font.Color(), canvas->Brush.Color, canvas->Pen.Color};
}

} // namespace

// A menu of "one", a separator and "two", opened on the offscreen screen.
class OwnerDrawnMenuTest : public testing::Test
{
protected:
    void SetUp() override
    {
        one = menu.addAction(QStringLiteral("one"));
        separator = menu.addSeparator();
        two = menu.addAction(QStringLiteral("two"));
        plat::Application->SetErrorBoxHook([this](const QString &, const QString &text) { errors << text; });
    }

    // The order matters: closing and settling let a pending report still reach the hook, and the
    // hook, which holds this fixture, is removed before the fixture is destroyed.
    void TearDown() override
    {
        menu.close();
        settle(); // a failure is reported once the menu has closed
        plat::Application->SetErrorBoxHook({});
    }

    // Handling one event may post others, such as a repaint after a change of the active item, so
    // the queue is run several times. The count is fixed, so the loop ends even if events keep
    // coming.
    static void settle()
    {
        for (int i = 0; i < 10; ++i)
            QCoreApplication::processEvents();
    }

    // Settles first so that the grab shows the latest repaint. Pixel (0, 0) is the popup's own
    // corner, and the fixed format keeps pixel values comparable.
    QImage shot()
    {
        settle();
        return menu.screen()->grabWindow(menu.winId()).toImage().convertToFormat(QImage::Format_RGB32);
    }

    QImage open()
    {
        menu.popup(QPoint(30, 30));
        return shot();
    }

    // The width an item takes when no handler changes it: its caption plus 38 pixels, so a caption
    // of 20 gives 58. The widest item sets the width of them all.
    int plainWidth(const char *caption) const
    {
        return 16 + 22 + QFontMetrics(menu.font()).boundingRect(QRect(), Qt::TextSingleLine, QLatin1String(caption)).width();
    }

    plat::OwnerDrawnMenu menu;
    QAction *one = nullptr;
    QAction *separator = nullptr;
    QAction *two = nullptr;
    QStringList errors;
};

TEST_F(OwnerDrawnMenuTest, ItemsAreSizedForTheImagesAndMayBeMeasuredAgain)
{
    open();
    const int width = qMax(plainWidth("one"), plainWidth("two"));
    // Rows follow one another without gaps: 19 for the first item, 8 for the separator from row
    // 19, and the next item from row 27.
    EXPECT_EQ(menu.actionGeometry(one), QRect(0, 0, width, 19));
    EXPECT_EQ(menu.actionGeometry(separator), QRect(0, 19, width, 8));
    EXPECT_EQ(menu.actionGeometry(two), QRect(0, 27, width, 19));
    menu.close();

    plat::TImageList images(nullptr, 24, 20);
    menu.SetImages(&images);
    auto *sub = new plat::OwnerDrawnMenu(QStringLiteral("sub"), &menu);
    QAction *inner = sub->addAction(QStringLiteral("inner"));
    menu.addMenu(sub);
    // The handler receives the default size and may change it. Images 20 high make a row 23, so h
    // becomes 30, and the width of 200 spreads to every item.
    plat::OwnerDrawnMenu::SetOnMeasureItem(two, [](QAction *, plat::TCanvas *, int &w, int &h) {
        w = 200;
        h += 7;
    });
    open();
    EXPECT_EQ(menu.actionGeometry(one), QRect(0, 0, 200, 23));
    EXPECT_EQ(menu.actionGeometry(two), QRect(0, 31, 200, 30));
    // The four rows are the first item, the separator, the enlarged item and the entry for the
    // submenu.
    EXPECT_EQ(menu.size(), QSize(200, 23 + 8 + 30 + 23));
    // A submenu without images of its own sizes for those of its opener.
    sub->popup(QPoint(300, 30));
    settle();
    EXPECT_EQ(sub->actionGeometry(inner).height(), 23);
}

// What an item draws sizes it only where the popup's measured width (or the
// item's height) would cut it: then it grows, leaving 7 columns after the drawing (and the arrow's 9 in
// an item that opens a submenu), or 3 rows below it. A handler that throws
// leaves the measured size.
TEST_F(OwnerDrawnMenuTest, ItemsGrowOnlyWhereTheirDrawingWouldBeCut)
{
    auto *sub = new plat::OwnerDrawnMenu(QStringLiteral("sub"), &menu);
    sub->addAction(QStringLiteral("inner"));
    QAction *opener = menu.addMenu(sub);
    const int measured = qMax(plainWidth("one"), plainWidth("sub"));
    const struct Case
    {
        const char *name;
        QAction *item;
        QSize content;
        QSize expected;
    } cases[] = {
        {"fits", one, QSize(measured, 19), QSize(measured, 19)},
        {"wider", one, QSize(measured + 1, 10), QSize(measured + 8, 19)},
        {"taller", one, QSize(10, 20), QSize(measured, 23)},
        {"beside the arrow", opener, QSize(measured - 9, 19), QSize(measured, 19)},
        {"under the arrow", opener, QSize(measured - 8, 19), QSize(measured + 8, 19)},
        {"fails", one, QSize(), QSize(measured, 19)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        plat::OwnerDrawnMenu::SetOnContentSize(c.item, [&c](QAction *, plat::TCanvas *) {
            if (!c.content.isValid())
                throw plat::Exception(QStringLiteral("no caption"));
            return c.content;
        });
        open();
        EXPECT_EQ(menu.actionGeometry(c.item).size(), c.expected);
        menu.close();
        plat::OwnerDrawnMenu::SetOnContentSize(c.item, {});
    }
    EXPECT_EQ(errors, QStringList()) << "the draw reports a failure, not the sizing";
}

// Whatever a handler changes on its canvas ends with its item.
TEST_F(OwnerDrawnMenuTest, EveryItemStartsFromAFreshCanvas)
{
    QList<CanvasState> seen;
    auto record = [&seen](QAction *, plat::TCanvas *canvas, plat::TRect, bool) {
        seen << stateOf(canvas);
        // Everything that stateOf records is changed here, so anything left over from the first
        // item would show in the state of the second.
        canvas->Brush.Color = Red;
        canvas->Pen.Color = Red;
        canvas->Font.SetStyle(plat::fsBold | plat::fsItalic);
        canvas->Font.SetColor(Red);
    };
    plat::OwnerDrawnMenu::SetOnDrawItem(one, record);
    plat::OwnerDrawnMenu::SetOnDrawItem(two, record);
    open();
    const QPalette &colors = menu.palette();
    const CanvasState plain{menu.font(), colors.color(QPalette::WindowText), colors.color(QPalette::Window), plat::clBlack};
    // An opening may paint more than once, so the number of records is only bounded from below;
    // the first two come from the first pass, one for each item.
    ASSERT_GE(seen.size(), 2);
    EXPECT_EQ(seen[0], plain);
    EXPECT_EQ(seen[1], plain);

    seen.clear();
    menu.setActiveAction(two);
    settle();
    // Only the font colour and the brush follow the highlight; the pen stays black.
    const CanvasState highlighted{menu.font(), colors.color(QPalette::HighlightedText), colors.color(QPalette::Highlight),
                                  plat::clBlack};
    ASSERT_GE(seen.size(), 2);
    // The pass begins with the first item, which is not active, and ends with the second, which
    // is.
    EXPECT_EQ(seen.first(), plain);
    EXPECT_EQ(seen.last(), highlighted);
}

// Items are painted top to bottom over the whole popup at every repaint,
// so what a later item paints outside its own rectangle stays on top.
TEST_F(OwnerDrawnMenuTest, ItemsMayPaintOutsideTheirRectangle)
{
    plat::OwnerDrawnMenu::SetOnDrawItem(one, [](QAction *, plat::TCanvas *canvas, plat::TRect rect, bool) {
        canvas->FillRect(rect);
    });
    plat::OwnerDrawnMenu::SetOnDrawItem(two, [](QAction *, plat::TCanvas *canvas, plat::TRect rect, bool) {
        canvas->FillRect(rect);
        canvas->Brush.Color = Red;
        // Handlers draw in coordinates of the whole popup, so this square lands in the top left
        // corner of the first item.
        canvas->FillRect(plat::TRect(0, 0, 4, 4));
    });
    EXPECT_EQ(QColor(open().pixel(1, 1)), Red);
    // Only the first item changes its look. Had it been repainted alone, its fill would have
    // covered the red corner.
    menu.setActiveAction(one);
    const QImage image = shot();
    EXPECT_EQ(QColor(image.pixel(1, 1)), Red);
    // Column 8 is inside the first item but clear of the red square, so the highlight there proves
    // that the item was repainted.
    EXPECT_EQ(QColor(image.pixel(8, 1)), menu.palette().color(QPalette::Highlight));
}

// A failing handler fails again at every repaint; an error box over an open
// popup would close it. So the first failure of an opening is told once the
// last popup of that opening has closed, and only then.
TEST_F(OwnerDrawnMenuTest, AFailingHandlerIsReportedOncePerOpeningAfterItCloses)
{
    // The index is copied into the handler and comes back in the error text, which tells which
    // item's failure was reported.
    auto failing = [](int index) {
        return [index](QAction *, plat::TCanvas *canvas, plat::TRect rect, bool) {
            canvas->FillRect(rect);
            throw plat::EStringListError(index);
        };
    };
    plat::OwnerDrawnMenu::SetOnDrawItem(one, failing(4));
    auto *sub = new plat::OwnerDrawnMenu(QStringLiteral("sub"), &menu);
    plat::OwnerDrawnMenu::SetOnDrawItem(sub->addAction(QStringLiteral("inner")), failing(5));
    menu.addMenu(sub);

    const QImage image = open();
    EXPECT_EQ(QColor(image.pixel(5, 5)), menu.palette().color(QPalette::Window)) << "painted up to the throw";
    // Moving the highlight away and back asks for more repaints, and so for more failures that
    // must not add reports.
    menu.setActiveAction(two);
    menu.setActiveAction(one);
    sub->popup(QPoint(300, 30));
    settle();
    EXPECT_TRUE(menu.isVisible());
    EXPECT_EQ(errors, QStringList()) << "nothing while the menu is open";
    sub->close();
    settle();
    EXPECT_EQ(errors, QStringList()) << "the menu that opened it is still open";

    menu.close();
    settle();
    // The submenu's failure (5) came later in the same opening, so only the first one (4) is told.
    EXPECT_EQ(errors, QStringList{"List index out of bounds (4)"});

    open();
    menu.close();
    settle();
    // A new opening starts afresh: its first failure adds one more report to the earlier one.
    EXPECT_EQ(errors.size(), 2);
}

// A screen reader reads an item by what its handler draws, with the "&"
// marks gone as in the drawing; a handler that fails leaves the item's own text.
TEST_F(OwnerDrawnMenuTest, ItemsAreNamedByTheirDescriptionsAsDrawn)
{
    const struct
    {
        const char *described;
        const char *name;
    } cases[] = {{"&Refresh", "Refresh"}, {"A && B", "A & B"}, {"ends in &", "ends in "}, {"", ""}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.described);
        plat::OwnerDrawnMenu::SetOnDescribeItem(one, [&](QAction *) {
            return plat::OwnerDrawnMenu::ItemDescription{QString::fromLatin1(c.described), true, true};
        });
        QAccessibleInterface *item = QAccessible::queryAccessibleInterface(one);
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->text(QAccessible::Name), QString::fromLatin1(c.name));
        EXPECT_TRUE(item->state().checkable && item->state().checked);
    }
    plat::OwnerDrawnMenu::SetOnDescribeItem(one, [](QAction *) -> plat::OwnerDrawnMenu::ItemDescription {
        throw plat::Exception(QStringLiteral("no such row"));
    });
    EXPECT_EQ(QAccessible::queryAccessibleInterface(one)->text(QAccessible::Name), QStringLiteral("one"));
    EXPECT_EQ(QAccessible::queryAccessibleInterface(two)->text(QAccessible::Name), QStringLiteral("two"));
    EXPECT_EQ(QAccessible::queryAccessibleInterface(separator)->role(), QAccessible::Separator);
}

// A quick right-click again after a menu closed arrives as a double click,
// which reached the menu it had just opened and closed it at once: every
// other quick opening was lost. A press outside still closes the menu.
TEST_F(OwnerDrawnMenuTest, TheDoubleClickThatOpenedItLeavesItOpen)
{
    open();
    const QPointF outside(-20, -20);
    const QPointF global = menu.mapToGlobal(outside);
    QMouseEvent doubleClick(QEvent::MouseButtonDblClick, outside, global, Qt::RightButton, Qt::RightButton, Qt::NoModifier);
    QApplication::sendEvent(&menu, &doubleClick);
    settle();
    EXPECT_TRUE(menu.isVisible());

    QMouseEvent press(QEvent::MouseButtonPress, outside, global, Qt::RightButton, Qt::RightButton, Qt::NoModifier);
    QApplication::sendEvent(&menu, &press);
    settle();
    EXPECT_FALSE(menu.isVisible());
}
