#pragma once

#include <functional>

class QObject;
class QWidget;

// The window-manager side of docking a window to a screen edge. Every
// function does nothing when the program does not run on X11.
namespace plat::x11 {

// Tells the window manager that the user may neither move nor resize the
// window (_MOTIF_WM_HINTS functions). Call after the native window exists.
void ForbidMoveAndResize(QWidget *window);

// Calls onChange whenever the root window's _NET_WORKAREA changes. The
// watcher lives as long as owner.
void WatchWorkArea(QObject *owner, std::function<void()> onChange);

} // namespace plat::x11
