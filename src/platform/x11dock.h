#pragma once

#include <QRect>

#include <functional>
#include <optional>
#include <vector>

class QObject;
class QWidget;

// The window-manager side of docking a window to the bottom of a monitor.
// Rectangles are in the root window's pixels. Every function does nothing
// (or finds nothing) when the program does not run on X11.
namespace plat::x11 {

// What one window keeps for itself along one edge of the root window
// (_NET_WM_STRUT_PARTIAL, or _NET_WM_STRUT over the whole edge).
struct Reservation
{
    enum Edge { Left, Right, Top, Bottom } edge;
    QRect rect;
};

// What a monitor looks like to a window docked on it.
struct Desk
{
    QRect monitor;
    // The only monitor of the root window: the work area then speaks for it.
    bool onlyMonitor = true;
    // _NET_WORKAREA of the current desktop, where the window manager sets it.
    std::optional<QRect> workArea;
    // What the other windows (panels) reserve.
    std::vector<Reservation> others;
};

// The part of the monitor that the other panels leave free. On the only
// monitor the work area says it, except where the docked window's own
// reservation (from ownPlace's top down) makes its bottom: there the other
// panels' reservations say it, or, where there are none to read (panels drawn
// by the window manager itself), the window keeps its place.
QRect FreeArea(const Desk &desk, const QRect &ownPlace);

// The desk of the monitor as it is now, leaving out window's own reservation.
std::optional<Desk> ReadDesk(QWidget *window, const QRect &monitor, bool onlyMonitor);

// Marks the window as a dock (_NET_WM_WINDOW_TYPE_DOCK) that the user may
// neither move nor resize (_MOTIF_WM_HINTS functions). Call after the native
// window exists, before it is shown.
void MarkAsDock(QWidget *window);

// Reserves the root window's rows from place's top down over place's
// columns, as panels do, so that maximized windows end above it; an empty
// place reserves nothing.
void ReserveBottom(QWidget *window, const QRect &place);

// Gives the window the keyboard focus, which window managers do not give a
// dock by themselves.
void TakeFocus(QWidget *window);

// Calls onChange whenever the work area, the monitors' panels or their
// reservations may have changed. The watcher lives as long as owner.
void WatchDesk(QObject *owner, std::function<void()> onChange);

} // namespace plat::x11
