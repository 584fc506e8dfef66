#pragma once

#include <functional>

class QWidget;
class QObject;
struct xcb_connection_t;

// Window-manager hints Qt has no API for. Every function does nothing when
// the program does not run on X11 (the offscreen platform of the tests, say).
namespace plat::x11 {

// Qt's connection to the X server; null when the program does not run on X11.
xcb_connection_t *Connection();

// Keeps the window out of taskbars and pagers (_NET_WM_STATE_SKIP_TASKBAR).
void SetSkipTaskbar(QWidget *window);

// Tells the window manager that the user may neither move nor resize the
// window (_MOTIF_WM_HINTS functions). Call after the native window exists.
void ForbidMoveAndResize(QWidget *window);

// Calls onChange whenever the root window's _NET_WORKAREA changes. The
// watcher lives as long as owner.
void WatchWorkArea(QObject *owner, std::function<void()> onChange);

} // namespace plat::x11
