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
struct Step
{
    enum Kind { WorkArea, Resized, Read } kind;
    Desk read{};
};

const Step workArea{Step::WorkArea};
const Step resized{Step::Resized};
Step read(Desk d)
{
    return {Step::Read, std::move(d)};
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
    DockPlace place;
    for (const Step &step : steps) {
        switch (step.kind) {
        case Step::WorkArea:
            wm.WorkAreaChanged();
            break;
        case Step::Resized:
            wm.ScreenResized();
            break;
        case Step::Read:
            place = PlaceAtBottom(FreeArea(step.read, wm.Update(step.read)), step.read, height);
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
    Desk shown = desk(QRect(0, 0, 1920, 1050), {bottomRows(2)});
    shown.revealed = {Tint2Bottom};
    const Desk hidden = desk(QRect(0, 0, 1920, 1059), {bottomRows(2)});
    // A dock of 92 rows drawn by the shell on a 1280x800 screen reserves
    // nothing that can be read; only the work area shows it.
    const QSize laptop(1280, 800);
    const Desk dockAlone = desk(QRect(0, 0, 1280, 708), {}, laptop);
    const Desk onDockDesk = desk(QRect(0, 0, 1280, 689), {}, laptop);
    const QRect onDock(0, 689, 1280, 19);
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
         {read(hidden), workArea, read(hidden), read(shown), workArea, read(shown)}, QRect(0, 1059, 1920, 19), 21},
        {"and hidden again: it has not moved", {read(shown), workArea, read(shown), read(hidden), workArea,
                                                read(hidden)},
         QRect(0, 1059, 1920, 19), 21},
    };
    for (const Case &c : cases) {
        const DockPlace place = placeAfter(c.steps, c.expected.height());
        EXPECT_EQ(place.rect, c.expected) << c.what;
        EXPECT_EQ(place.reservedRows, c.expectedRows) << c.what;
    }
}

// A panel is taken for one that hides itself once it was seen keeping no
// more than a strip; a panel that only changed its size is taken as it is.
TEST(DockPlace, HidingPanelsStandOnTheirStrip)
{
    HidingPanels panels;
    const auto standing = [&panels](std::uint32_t window, int rows) {
        panels.Begin();
        const Reservation r = panels.Standing(window, bottomRows(rows));
        panels.End();
        return r.rect.height();
    };
    EXPECT_EQ(standing(1, 30), 30) << "shown, never seen hidden";
    EXPECT_EQ(standing(1, 2), 2) << "hidden";
    EXPECT_EQ(standing(1, 30), 2) << "shown again";
    EXPECT_EQ(standing(2, 40), 40) << "another panel";
    EXPECT_EQ(standing(2, 30), 30) << "made smaller";
    EXPECT_EQ(standing(2, 40), 40) << "made larger again";
    EXPECT_EQ(standing(1, 30), 30) << "the first one gone from the read before: seen anew";
}

} // namespace
