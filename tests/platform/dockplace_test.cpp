#include "dockplace.h"

#include <gtest/gtest.h>

namespace {

using plat::Desk;
using plat::DockPlace;
using plat::FreeArea;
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

struct Read
{
    Desk desk;
    int ownRows; // what the bar reserves when the desk is read
};

struct Case
{
    const char *what;
    // Reads in the order they come; the bar's place after the last one.
    std::vector<Read> reads;
    QRect expected;
    int expectedRows;
};

DockPlace placeAfter(const std::vector<Read> &reads)
{
    WindowManagerBottom wm;
    int wmRows = 0;
    for (const Read &read : reads) {
        wm.Reserved(read.ownRows);
        wmRows = wm.Update(read.desk);
    }
    return PlaceAtBottom(FreeArea(reads.back().desk, wmRows), reads.back().desk, 19);
}

// Every desk event leads to the same computation from the desk as it is;
// the bar's earlier place matters only where the window manager keeps rows
// that no reservation shows.
TEST(DockPlace, FollowsTheDeskAsItIsNow)
{
    const QSize small(1600, 900);
    const QRect right(1920, 0, 1920, 1080);
    const Case cases[] = {
        {"one monitor, before the bar reserves anything",
         {{{Root, Screen, true, QRect(0, 0, 1920, 1050), {Tint2Bottom}, {}}, 0}},
         QRect(0, 1031, 1920, 19), 49},
        {"its own reservation in the work area: it stays on the panel",
         {{{Root, Screen, true, QRect(0, 0, 1920, 1031), {Tint2Bottom}, {}}, 49}},
         QRect(0, 1031, 1920, 19), 49},
        {"a panel at the top only: the screen's bottom",
         {{{Root, Screen, true, QRect(0, 27, 1920, 1034), {XfcePanelTop}, {}}, 19}},
         QRect(0, 1061, 1920, 19), 19},
        {"the screen shrinks to 1600x900: on the panel, its own row reserved",
         {{{small, QRect(0, 0, 1600, 900), true, QRect(0, 0, 1600, 851),
            {{Reservation::Bottom, QRect(0, 870, 1600, 30)}}, {}},
           49}},
         QRect(0, 851, 1600, 19), 49},
        {"a work area left from the old screen size is not taken",
         {{{small, QRect(0, 0, 1600, 900), true, QRect(0, 0, 1600, 450),
            {{Reservation::Bottom, QRect(0, 870, 1600, 30)}}, {}},
           649}},
         QRect(0, 851, 1600, 19), 49},
        {"the only panel goes: the screen's bottom",
         {{{Root, Screen, true, QRect(0, 0, 1920, 1050), {Tint2Bottom}, {}}, 0},
          {{Root, Screen, true, QRect(0, 0, 1920, 1031), {}, {}}, 49}},
         QRect(0, 1061, 1920, 19), 19},
        {"a second bar started later stands on this one, which stays",
         {{{Root, Screen, true, QRect(0, 0, 1920, 1012), {Tint2Bottom}, {bottomRows(68)}}, 49}},
         QRect(0, 1031, 1920, 19), 49},
        {"the later bar stands on the earlier one",
         {{{Root, Screen, true, QRect(0, 0, 1920, 1012), {Tint2Bottom, bottomRows(49)}, {}}, 68}},
         QRect(0, 1012, 1920, 19), 68},
        {"the earlier bar exits: the later one comes down onto the panel",
         {{{Root, Screen, true, QRect(0, 0, 1920, 1012), {Tint2Bottom}, {}}, 68}},
         QRect(0, 1031, 1920, 19), 49},
        {"a work area made for the screen's old size is not taken",
         {{{Root, Screen, true, QRect(0, 0, 1600, 851), {Tint2Bottom}, {}, QSize(1600, 900)}, 49}},
         QRect(0, 1031, 1920, 19), 49},
        {"a huge or negative work area (height 2^32 - 19) is not taken",
         {{{Root, Screen, true, QRect(0, 0, 1920, -19), {Tint2Bottom}, {}}, 49}},
         QRect(0, 1031, 1920, 19), 49},
        {"a toolbar drawn by the window manager, no reservation to read, seen twice: above it",
         {{{Root, Screen, true, QRect(0, 0, 1920, 1054), {}, {}}, 0},
          {{Root, Screen, true, QRect(0, 0, 1920, 1054), {}, {}}, 0},
          {{Root, Screen, true, QRect(0, 0, 1920, 1035), {}, {}}, 45}},
         QRect(0, 1035, 1920, 19), 45},
        {"a panel grown over the bar's edge wins, seen twice",
         {{{Root, Screen, true, QRect(0, 0, 1920, 1020), {}, {}}, 49},
          {{Root, Screen, true, QRect(0, 0, 1920, 1020), {}, {}}, 49}},
         QRect(0, 1001, 1920, 19), 79},
        {"a work area seen once beyond every reservation is not taken (the screen grew back)",
         {{{Root, Screen, true, QRect(0, 0, 1600, 851), {Tint2Bottom}, {}, QSize(1920, 1080)}, 49},
          {{Root, Screen, true, QRect(0, 0, 1920, 1031), {Tint2Bottom}, {}, QSize(1920, 1080)}, 49}},
         QRect(0, 1031, 1920, 19), 49},
        {"a work area that still shows the bar's previous rows is not believed",
         {{{Root, Screen, true, QRect(0, 0, 1920, 1031), {}, {}}, 49},
          {{Root, Screen, true, QRect(0, 0, 1920, 1031), {}, {}}, 19}},
         QRect(0, 1061, 1920, 19), 19},
        {"no work area (i3): the monitor less the panels", {{{Root, Screen, true, std::nullopt, {I3barBottom}, {}}, 40}},
         QRect(0, 1040, 1920, 19), 40},
        {"two monitors: the primary's panels count, the work area does not",
         {{{QSize(3840, 1080), right, false, QRect(0, 0, 3840, 1000),
            {{Reservation::Bottom, QRect(1920, 1050, 1920, 30)},
             {Reservation::Bottom, QRect(0, 1000, 1920, 80)},
             {Reservation::Left, QRect(0, 0, 60, 1080)}},
            {}},
           49}},
         QRect(1920, 1031, 1920, 19), 49},
        {"a reservation that would leave nothing is not believed",
         {{{Root, Screen, false, std::nullopt, {{Reservation::Bottom, Screen}}, {}}, 0}}, QRect(0, 1061, 1920, 19),
         19},
        {"bars stacked to the top stay on the monitor",
         {{{Root, Screen, true, std::nullopt, {bottomRows(1075)}, {}}, 0}}, QRect(0, 0, 1920, 19), 1080},
    };
    for (const Case &c : cases) {
        const DockPlace place = placeAfter(c.reads);
        EXPECT_EQ(place.rect, c.expected) << c.what;
        EXPECT_EQ(place.reservedRows, c.expectedRows) << c.what;
    }
}

} // namespace
