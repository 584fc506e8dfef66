#pragma once

#include "dockplace.h"

#include <QRect>

#include <functional>
#include <optional>

class QObject;
class QWidget;

// The window-manager side of docking a window to the bottom of a monitor.
// Rectangles are in the root window's pixels. Every function does nothing
// (or finds nothing) when the program does not run on X11.
namespace plat::x11 {

using plat::Desk;
using plat::Reservation;

// Bars of the same kind stand one above the other in the order they were
// marked as docks, the earliest lowest; each carries its place in that order.

// The desk of the monitor as it is now, leaving out window's own reservation.
std::optional<Desk> ReadDesk(QWidget *window, const QRect &monitor, bool onlyMonitor);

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

// Calls onChange whenever the work area, the monitors' panels or their
// reservations may have changed. The watcher lives as long as owner.
void WatchDesk(QObject *owner, std::function<void()> onChange);

} // namespace plat::x11
