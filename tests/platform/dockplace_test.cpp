#include "dockplace.h"

#include <gtest/gtest.h>

namespace {

using plat::Desk;
using plat::DockPlace;
using plat::FreeArea;
using plat::HidingPanels;
using plat::PlaceAtBottom;
using plat::Reservation;
using plat::WindowManagerBottom;

const QSize Root(1920, 1080);
const QRect Screen(0, 0, 1920, 1080);
const Reservation Tint2Bottom{Reservation::Bottom, QRect(0, 1050, 1920, 30)};
const Reservation XfcePanelTop{Reservation::Top, QRect(0, 0, 1920, 27)};
const Reservation I3barBottom{Reservation::Bottom, QRect(0, 1059, 1920, 21)};

Reservation bottomRows(int rows, const QSize &root = Root)
{
    return {Reservation::Bottom, QRect(0, root.height() - rows, root.width(), rows)};
}

// One monitor, the whole root: the desk of most cases.
Desk desk(const std::optional<QRect> &workArea, std::vector<Reservation> others, QSize root = Root)
{
    Desk d;
    d.root = root;
    d.monitor = QRect(QPoint(0, 0), root);
    d.workArea = workArea;
    d.others = std::move(others);
    return d;
}

// What happens on the desk, in the order it comes: the window manager
// publishes a work area, the screen changes size, the bar reads the desk.
// After each read the bar reserves the rows it stands on, and its change
// reaches the X server before the window manager can answer it.
// A read may carry what the windows along the bottom edge keep and the
// docks off the screen, as the x11 side finds them: the panels that hide
// themselves make of them where the bar stands.
struct Step
{
    enum Kind { WorkArea, Resized, Read } kind;
    Desk read{};
    std::vector<HidingPanels::Along> along{};
    std::vector<std::uint32_t> away{};
};

const Step workArea{Step::WorkArea};
const Step resized{Step::Resized};
Step read(Desk d, std::vector<HidingPanels::Along> along = {}, std::vector<std::uint32_t> away = {})
{
    return {Step::Read, std::move(d), std::move(along), std::move(away)};
}

struct Case
{
    const char *what;
    std::vector<Step> steps;
    QRect expected; // after the last read
    int expectedRows;
};

DockPlace placeAfter(const std::vector<Step> &steps, int height)
{
    WindowManagerBottom wm;
    HidingPanels hiding;
    DockPlace place;
    for (const Step &step : steps) {
        Desk desk = step.read;
        switch (step.kind) {
        case Step::WorkArea:
            wm.WorkAreaChanged();
            break;
        case Step::Resized:
            wm.ScreenResized();
            break;
        case Step::Read:
            hiding.Read(step.along, step.away, desk);
            place = PlaceAtBottom(FreeArea(desk, wm.Update(desk)), desk, height);
            if (place.reservedRows != wm.OwnRows()) {
                wm.Reserved(place.reservedRows);
                wm.ReservationArrived();
            }
            break;
        }
    }
    return place;
}

// Each case is a desk as it came to the bar, event by event; the bar's
// place after the last read is the same whatever the order or the delay of
// the window manager's answers.
TEST(DockPlace, FollowsTheDeskAsItIsNow)
{
    const QSize small(1600, 900);
    const QRect right(1920, 0, 1920, 1080);
    const Reservation smallTint2{Reservation::Bottom, QRect(0, 870, 1600, 30)};
    const Reservation tint2Top{Reservation::Top, QRect(0, 0, 1920, 30)};
    Desk stale = desk(QRect(0, 0, 1920, 1050), {Tint2Bottom});
    stale.workAreaRoot = QSize(1600, 900);
    // Qt's monitor at twice the scale while Xft.dpi changes, before its
    // geometry follows; the bar 38 rows high from then on.
    Desk doubled = desk(QRect(0, 0, 1920, 1031), {Tint2Bottom});
    doubled.monitor = QRect(0, 0, 3840, 2160);
    Desk twoMonitors = desk(QRect(0, 0, 3840, 1000),
                            {{Reservation::Bottom, QRect(1920, 1050, 1920, 30)},
                             {Reservation::Bottom, QRect(0, 1000, 1920, 80)},
                             {Reservation::Left, QRect(0, 0, 60, 1080)}},
                            QSize(3840, 1080));
    twoMonitors.monitor = right;
    twoMonitors.onlyMonitor = false;
    Desk laterBar = desk(QRect(0, 0, 1920, 1012), {Tint2Bottom});
    laterBar.later = {bottomRows(68)};
    Desk hugeRows = desk(std::nullopt, {{Reservation::Bottom, Screen}});
    hugeRows.onlyMonitor = false;
    // tint2 with autohide, its strut following its size: shown, then hidden.
    const Desk shown = desk(QRect(0, 0, 1920, 1050), {});
    const Desk hidden = desk(QRect(0, 0, 1920, 1059), {});
    const HidingPanels::Along tint2Shown{0x200001, 0x200000, Tint2Bottom};
    const HidingPanels::Along tint2Hidden{0x200001, 0x200000, bottomRows(2)};
    // A dock of 92 rows drawn by the shell on a 1280x800 screen reserves
    // nothing that can be read; only the work area shows it.
    const QSize laptop(1280, 800);
    const Desk dockAlone = desk(QRect(0, 0, 1280, 708), {}, laptop);
    const Desk onDockDesk = desk(QRect(0, 0, 1280, 689), {}, laptop);
    const QRect onDock(0, 689, 1280, 19);
    // XFCE's default layout on 1280x800: a top panel that reserves 27 rows
    // and a dock of 49 rows that reserves nothing. The dock hides by sliding
    // off the screen's bottom (wholly off it at y = 869) once its program has
    // put a 3-row window of its own over the dock's columns; that window is
    // off the screen again (at -9999) while the dock shows.
    const auto xfce = [&laptop](int workAreaHeight) {
        return desk(QRect(0, 27, 1280, workAreaHeight), {{Reservation::Top, QRect(0, 0, 1280, 27)}}, laptop);
    };
    const std::uint32_t xfceDock = 0x600012, xfceStrip = 0x60000e;
    const HidingPanels::Along dockShown{xfceDock, 0x600000, {Reservation::Bottom, QRect(487, 751, 306, 49)}};
    const HidingPanels::Along strip{xfceStrip, 0x600000, {Reservation::Bottom, QRect(487, 797, 306, 3)}};
    const QRect onXfceStrip(0, 778, 1280, 19);
    // fluxbox's toolbar, 20 rows, read as a window along the bottom edge.
    const Reservation toolbar{Reservation::Bottom, QRect(0, 1060, 1920, 20)};

    const Case cases[] = {
        {"one monitor, before the bar reserves anything",
         {read(desk(QRect(0, 0, 1920, 1050), {Tint2Bottom}))}, QRect(0, 1031, 1920, 19), 49},
        {"its own reservation in the work area: it stays on the panel",
         {read(desk(QRect(0, 0, 1920, 1050), {Tint2Bottom})), workArea,
          read(desk(QRect(0, 0, 1920, 1031), {Tint2Bottom}))},
         QRect(0, 1031, 1920, 19), 49},
        {"a panel at the top only: the screen's bottom",
         {read(desk(QRect(0, 27, 1920, 1053), {XfcePanelTop})), workArea,
          read(desk(QRect(0, 27, 1920, 1034), {XfcePanelTop}))},
         QRect(0, 1061, 1920, 19), 19},
        {"a work area made for the screen's old size is not taken", {read(stale)}, QRect(0, 1031, 1920, 19), 49},
        {"a monitor seen at the screen's old scale, larger than the root: its work area is not taken",
         {read(doubled), workArea, read(desk(QRect(0, 0, 1920, 1012), {Tint2Bottom}))}, QRect(0, 1012, 1920, 38), 68},
        {"a huge or negative work area (height 2^32 - 19) is not taken",
         {read(desk(QRect(0, 0, 1920, -19), {Tint2Bottom}))}, QRect(0, 1031, 1920, 19), 49},
        {"the only panel goes: the screen's bottom, whatever the work area says meanwhile",
         {read(desk(QRect(0, 0, 1920, 1050), {Tint2Bottom})), workArea,
          read(desk(QRect(0, 0, 1920, 1031), {Tint2Bottom})), read(desk(QRect(0, 0, 1920, 1031), {})), workArea,
          read(desk(QRect(0, 0, 1920, 1031), {})), workArea, read(desk(QRect(0, 0, 1920, 1061), {}))},
         QRect(0, 1061, 1920, 19), 19},
        {"a second bar started later stands on this one, which stays",
         {read(desk(QRect(0, 0, 1920, 1050), {Tint2Bottom})), workArea, read(laterBar)}, QRect(0, 1031, 1920, 19),
         49},
        {"the later bar stands on the earlier one",
         {read(desk(QRect(0, 0, 1920, 1031), {Tint2Bottom, bottomRows(49)})), workArea,
          read(desk(QRect(0, 0, 1920, 1012), {Tint2Bottom, bottomRows(49)}))},
         QRect(0, 1012, 1920, 19), 68},
        {"the earlier bar exits: the later one comes down onto the panel",
         {read(desk(QRect(0, 0, 1920, 1031), {Tint2Bottom, bottomRows(49)})), workArea,
          read(desk(QRect(0, 0, 1920, 1012), {Tint2Bottom})), workArea,
          read(desk(QRect(0, 0, 1920, 1031), {Tint2Bottom}))},
         QRect(0, 1031, 1920, 19), 49},
        {"a panel grown over the bar's edge wins",
         {read(desk(QRect(0, 0, 1920, 1050), {Tint2Bottom})), workArea, read(desk(QRect(0, 0, 1920, 1020), {}))},
         QRect(0, 1001, 1920, 19), 79},
        {"no work area (i3): the monitor less the panels", {read(desk(std::nullopt, {I3barBottom}))},
         QRect(0, 1040, 1920, 19), 40},
        {"two monitors: the primary's panels count, the work area does not", {read(twoMonitors)},
         QRect(1920, 1031, 1920, 19), 49},
        {"a reservation that would leave nothing is not believed", {read(hugeRows)}, QRect(0, 1061, 1920, 19), 19},
        {"bars stacked to the top stay on the monitor", {read(desk(std::nullopt, {bottomRows(1075)}))},
         QRect(0, 0, 1920, 19), 1080},

        // The window manager's own toolbar, hidden and shown again.
        {"fluxbox's toolbar hidden: down to the bottom",
         {read(desk(QRect(0, 0, 1920, 1060), {toolbar})), workArea, read(desk(QRect(0, 0, 1920, 1041), {toolbar})),
          read(desk(QRect(0, 0, 1920, 1041), {})), workArea, read(desk(QRect(0, 0, 1920, 1061), {}))},
         QRect(0, 1061, 1920, 19), 19},
        {"fluxbox's toolbar shown again: back on it",
         {read(desk(QRect(0, 0, 1920, 1061), {})), workArea, read(desk(QRect(0, 0, 1920, 1060), {})),
          read(desk(QRect(0, 0, 1920, 1060), {toolbar})), workArea, read(desk(QRect(0, 0, 1920, 1041), {toolbar}))},
         QRect(0, 1041, 1920, 19), 39},

        // A reservation the bar cannot read is withdrawn while the bar's own
        // keeps the work area where it was.
        {"a shell's dock at the bottom: the bar on it", {read(dockAlone), workArea, read(onDockDesk)}, onDock, 111},
        {"the shell's dock withdrawn: the bar comes down at once",
         {read(dockAlone), workArea, read(onDockDesk), workArea, read(onDockDesk), workArea,
          read(desk(QRect(0, 0, 1280, 781), {}, laptop))},
         QRect(0, 781, 1280, 19), 19},
        {"another change of the work area with the dock still there: down a moment, back on it",
         {read(dockAlone), workArea, read(onDockDesk), workArea, read(onDockDesk), workArea, read(dockAlone),
          workArea, read(onDockDesk)},
         onDock, 111},

        // Under load the window manager answers late, with work areas from
        // before it caught up.
        {"the panel moved to the top: late work areas with its old rows and the bar's are not believed",
         {read(desk(QRect(0, 0, 1920, 1050), {Tint2Bottom})), workArea,
          read(desk(QRect(0, 0, 1920, 1031), {Tint2Bottom})), read(desk(QRect(0, 0, 1920, 1031), {})), workArea,
          read(desk(QRect(0, 0, 1920, 1031), {})), workArea, read(desk(QRect(0, 0, 1920, 1050), {})),
          read(desk(QRect(0, 0, 1920, 1050), {tint2Top})), workArea,
          read(desk(QRect(0, 30, 1920, 1020), {tint2Top})), workArea,
          read(desk(QRect(0, 30, 1920, 1031), {tint2Top}))},
         QRect(0, 1061, 1920, 19), 19},
        {"1920x1080 to 1600x900 and back three times, each work area late: on the panel",
         {read(desk(QRect(0, 0, 1920, 1050), {Tint2Bottom})), workArea,
          read(desk(QRect(0, 0, 1920, 1031), {Tint2Bottom})), resized,
          read(desk(QRect(0, 0, 1920, 1031), {smallTint2}, small)), workArea,
          read(desk(QRect(0, 0, 1920, 1031), {smallTint2}, small)), workArea,
          read(desk(QRect(0, 0, 1600, 851), {smallTint2}, small)), resized,
          read(desk(QRect(0, 0, 1600, 851), {Tint2Bottom})), workArea,
          read(desk(QRect(0, 0, 1600, 851), {Tint2Bottom})), workArea,
          read(desk(QRect(0, 0, 1920, 1031), {Tint2Bottom})), resized, workArea,
          read(desk(QRect(0, 0, 1920, 1031), {smallTint2}, small)), workArea,
          read(desk(QRect(0, 0, 1600, 851), {smallTint2}, small)), resized, workArea,
          read(desk(QRect(0, 0, 1600, 851), {Tint2Bottom})), workArea,
          read(desk(QRect(0, 0, 1920, 1031), {Tint2Bottom}))},
         QRect(0, 1031, 1920, 19), 49},
        {"back at 1920x1080, a work area for 1600x900 published as the answer to the bar's change",
         {read(desk(QRect(0, 0, 1600, 851), {smallTint2}, small)), resized,
          read(desk(QRect(0, 0, 1600, 851), {Tint2Bottom})), workArea, workArea,
          read(desk(QRect(0, 0, 1600, 851), {Tint2Bottom})), workArea,
          read(desk(QRect(0, 0, 1920, 1031), {Tint2Bottom}))},
         QRect(0, 1031, 1920, 19), 49},
        {"the screen shrinks to 1600x900: on the panel, its own row reserved",
         {read(desk(QRect(0, 0, 1920, 1031), {Tint2Bottom})), resized,
          read(desk(QRect(0, 0, 1600, 450), {smallTint2}, small))},
         QRect(0, 851, 1600, 19), 49},

        // A panel that hides itself (its strip as the x11 side reads it).
        {"a panel that hides itself, shown: the bar stays on its strip",
         {read(hidden, {tint2Hidden}), workArea, read(hidden, {tint2Hidden}), read(shown, {tint2Shown}), workArea,
          read(shown, {tint2Shown})},
         QRect(0, 1059, 1920, 19), 21},
        {"and hidden again: it has not moved",
         {read(shown, {tint2Shown}), workArea, read(shown, {tint2Shown}), read(hidden, {tint2Hidden}), workArea,
          read(hidden, {tint2Hidden})},
         QRect(0, 1059, 1920, 19), 21},
        {"XFCE's dock, never seen hidden: the bar on it",
         {read(xfce(773), {dockShown}, {xfceStrip}), workArea, read(xfce(705), {dockShown}, {xfceStrip})},
         QRect(0, 732, 1280, 19), 68},
        {"XFCE's dock hidden by a window over it, shown as the window goes, twice: the bar stays on its strip",
         {read(xfce(773), {dockShown}, {xfceStrip}), workArea, read(xfce(705), {dockShown}, {xfceStrip}),
          read(xfce(705), {strip, dockShown}), read(xfce(705), {strip}, {xfceDock}), workArea,
          read(xfce(751), {strip}, {xfceDock}), read(xfce(751), {dockShown}, {xfceStrip}),
          read(xfce(751), {strip, dockShown}), read(xfce(751), {strip}, {xfceDock}),
          read(xfce(751), {dockShown}, {xfceStrip})},
         onXfceStrip, 22},
        {"XFCE's dock moved to the top while it shows: the bar comes down",
         {read(xfce(773), {strip}, {xfceDock}), workArea, read(xfce(751), {strip}, {xfceDock}),
          read(xfce(751), {dockShown}, {xfceStrip}), read(xfce(751), {}, {xfceStrip}), workArea,
          read(xfce(754), {}, {xfceStrip})},
         QRect(0, 781, 1280, 19), 19},
    };
    for (const Case &c : cases) {
        const DockPlace place = placeAfter(c.steps, c.expected.height());
        EXPECT_EQ(place.rect, c.expected) << c.what;
        EXPECT_EQ(place.reservedRows, c.expectedRows) << c.what;
    }
}

// A panel is taken for one that hides itself once it was seen keeping no
// more than a strip, itself or through another window of its program over
// its columns; a panel that only changed its size is taken as it is.
TEST(DockPlace, HidingPanelsStandOnTheirStrip)
{
    using Along = HidingPanels::Along;
    const auto along = [](std::uint32_t window, std::uint32_t owner, int rows, int left = 0, int width = 1920) {
        return Along{window, owner, {Reservation::Bottom, QRect(left, Root.height() - rows, width, rows)}};
    };
    const Along xfceDock = along(0x600012, 0x600000, 49, 800, 306);
    const Along xfceStrip = along(0x60000e, 0x600000, 3, 800, 306);
    struct Read
    {
        const char *what;
        std::vector<Along> along;
        std::vector<std::uint32_t> away;
        int standingRows; // on the first window along the edge
    };
    const Read reads[] = {
        {"shown, never seen hidden", {along(1, 0, 30)}, {}, 30},
        {"hidden", {along(1, 0, 2)}, {}, 2},
        {"shown again", {along(1, 0, 30)}, {}, 2},
        {"another panel", {along(2, 0, 40)}, {}, 40},
        {"made smaller", {along(2, 0, 30)}, {}, 30},
        {"made larger again", {along(2, 0, 40)}, {}, 40},
        {"the first one gone from the read before: seen anew", {along(1, 0, 30)}, {}, 30},
        {"a dock shown, its strip never seen", {xfceDock}, {xfceStrip.window}, 49},
        {"the dock hidden, wholly off the screen", {xfceStrip}, {xfceDock.window}, 3},
        {"shown again, its strip off the screen", {xfceDock}, {xfceStrip.window}, 3},
        {"a panel of the same program over other columns", {along(0x600003, 0x600000, 27, 0, 700)},
         {xfceStrip.window}, 27},
        {"another program's dock over the strip's columns", {along(0x800012, 0x800000, 49, 800, 306)},
         {xfceStrip.window}, 49},
        {"the strip's window on the screen elsewhere: forgotten", {xfceDock}, {}, 49},
        {"and off the screen again: still forgotten", {xfceDock}, {xfceStrip.window}, 49},
    };
    HidingPanels panels;
    for (const Read &r : reads) {
        Desk d;
        panels.Read(r.along, r.away, d);
        ASSERT_FALSE(d.others.empty()) << r.what;
        EXPECT_EQ(d.others.front().rect.height(), r.standingRows) << r.what;
        EXPECT_EQ(d.revealed.size(), r.standingRows < r.along.front().now.rect.height() ? 1u : 0u) << r.what;
    }
    HidingPanels forgetting;
    Desk d;
    forgetting.Read({xfceStrip}, {xfceDock.window}, d);
    forgetting.Forget(xfceStrip.window);
    d = Desk();
    forgetting.Read({xfceDock}, {xfceStrip.window}, d);
    EXPECT_EQ(d.others.front().rect.height(), 49) << "a strip unmapped is forgotten";
}

} // namespace
