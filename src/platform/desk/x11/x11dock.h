#pragma once

#include "dockplace.h"

#include <QRect>

#include <cstdint>
#include <functional>
#include <optional>

class QWidget;

// The window-manager side of docking a window to the bottom of a monitor.
// Rectangles are in the root window's pixels. Every function does nothing
// (or finds nothing) when the program does not run on X11.
namespace plat::x11 {

using plat::Desk;
using plat::HidingPanels;
using plat::Reservation;

// Bars of the same kind stand one above the other in the order they were
// marked as docks, the earliest lowest; each carries its place in that order.

// The desk of the monitor as it is now, leaving out window's own reservation;
// hiding remembers the strips of the panels seen hiding themselves.
std::optional<Desk> ReadDesk(QWidget *window, const QRect &monitor, bool onlyMonitor, HidingPanels &hiding);

// Marks the window as a dock (_NET_WM_WINDOW_TYPE_DOCK) on every desktop that
// the user may neither move nor resize (_MOTIF_WM_HINTS functions), and gives
// it its place among the bars of its kind. Call after the native window
// exists, before it is shown.
void MarkAsDock(QWidget *window);

// Reserves rows at the bottom of the root window over place's columns, as
// panels do, so that maximized windows end above it; 0 rows reserve nothing.
void ReserveBottom(QWidget *window, const QRect &place, int rows);

// Gives the window the keyboard focus, which window managers do not give a
// dock by themselves (on XWayland: asks the compositor for it, now).
void TakeFocus(QWidget *window);

enum class DeskEvent {
    // The panels, the windows or the desktops may have changed.
    Changed,
    // The window manager published a work area.
    WorkAreaChanged,
    // The window's own change of its reservation reached the X server.
    ReservationArrived,
    // The root window changed size.
    ScreenResized,
    // A window was unmapped or destroyed.
    WindowGone,
};

// Calls onEvent whenever the work area, the monitors' panels or their
// reservations may have changed, or the window's own reservation did, with
// the window the event is about. The watcher lives as long as the window.
void WatchDesk(QWidget *window, std::function<void(DeskEvent, uint32_t window)> onEvent);

} // namespace plat::x11
