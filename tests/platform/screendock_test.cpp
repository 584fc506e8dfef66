/*
 * Checks FreeArea, which works out the part of a monitor that other panels leave to the bar. It is
 * called on plain values, a Desk with the monitor, a flag, an optional work area and the panels'
 * reservations, plus the rows the bar holds now, so no X server is asked. Each table row is one
 * desktop situation.
 */
#include "x11dock.h"

#include <gtest/gtest.h>

namespace {

using plat::x11::Desk;
using plat::x11::FreeArea;
using plat::x11::Reservation;

// The bottom reservations end at the screen's last row: 1050 + 30 and 1059 + 21 both make 1080.
const QRect Screen(0, 0, 1920, 1080);
const Reservation Tint2Bottom{Reservation::Bottom, QRect(0, 1050, 1920, 30)};
const Reservation XfcePanelTop{Reservation::Top, QRect(0, 0, 1920, 27)};
const Reservation I3barBottom{Reservation::Bottom, QRect(0, 1059, 1920, 21)};

struct Case
{
    const char *what;
    Desk desk;
    QRect ownPlace; // the rows the bar reserves now
    QRect expected;
};

TEST(DockFreeArea, IsWhatTheOtherPanelsLeave)
{
    const QRect right(1920, 0, 1920, 1080);
    // The bar's rows are given back only where they touch the work area: one ending at 1031 with a
    // bar of 19 from there gives 1050, but one ending at 1020 leaves a gap before 1031 and stays
    // 1020. Without a work area the panels are taken off the monitor, 1080 - 21 = 1059. With two
    // monitors, reservations on the left one (x below 1920) do not shrink the right one.
    const Case cases[] = {
        {"work area before the bar reserves anything", {Screen, true, QRect(0, 0, 1920, 1050), {Tint2Bottom}}, {},
         QRect(0, 0, 1920, 1050)},
        {"the bar's own reservation is given back to the panel's edge",
         {Screen, true, QRect(0, 0, 1920, 1031), {Tint2Bottom}}, QRect(0, 1031, 1920, 19), QRect(0, 0, 1920, 1050)},
        {"a panel at the top only: the screen's bottom",
         {Screen, true, QRect(0, 27, 1920, 1034), {XfcePanelTop}}, QRect(0, 1061, 1920, 19),
         QRect(0, 27, 1920, 1053)},
        {"a panel drawn by the window manager, no strut to read: the bar keeps its place",
         {Screen, true, QRect(0, 0, 1920, 1035), {}}, QRect(0, 1035, 1920, 19), QRect(0, 0, 1920, 1054)},
        {"a panel grown over the bar's edge wins", {Screen, true, QRect(0, 0, 1920, 1020), {}},
         QRect(0, 1031, 1920, 19), QRect(0, 0, 1920, 1020)},
        {"no work area (i3): the monitor less the panels", {Screen, true, std::nullopt, {I3barBottom}},
         QRect(0, 1040, 1920, 19), QRect(0, 0, 1920, 1059)},
        {"two monitors: the primary's panels count, the work area does not",
         {right, false, QRect(0, 0, 3840, 1000),
          {{Reservation::Bottom, QRect(1920, 1050, 1920, 30)}, {Reservation::Bottom, QRect(0, 1000, 1920, 80)},
           {Reservation::Left, QRect(0, 0, 60, 1080)}}},
         QRect(1920, 1031, 1920, 19), QRect(1920, 0, 1920, 1050)},
        {"a reservation that would leave nothing is not believed",
         {Screen, false, std::nullopt, {{Reservation::Bottom, Screen}}}, {}, Screen},
    };
    for (const Case &c : cases)
        EXPECT_EQ(FreeArea(c.desk, c.ownPlace), c.expected) << c.what;
}

} // namespace
