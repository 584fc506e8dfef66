#pragma once

#include <cstdint>
#include <vector>

class QWidget;
struct xcb_connection_t;

// Qt's connection to the X server, and the window-manager hints Qt has no API
// for. Without X11 (the offscreen platform of the tests, say) Connection() is
// null and the hints do nothing; Atom and RootWindow need a connection.
namespace plat::x11 {

// Qt's connection to the X server; null when the program does not run on X11.
xcb_connection_t *Connection();
// The atom of a name, and the root window of the connection's first screen.
uint32_t Atom(xcb_connection_t *c, const char *name);
uint32_t RootWindow(xcb_connection_t *c);
// The atoms a window's property holds (at most 1024); none when unset.
std::vector<uint32_t> ReadAtoms(xcb_connection_t *c, uint32_t window, uint32_t property);

// Qt ends the program with exit code 1 when its connection to the X server
// breaks; a display that goes away is the end of the session (a logout, the
// compositor of a Wayland session ending), and the program then ends with
// code 0 as it does on a logout's signal, its exit handlers run. Call once,
// after the application object exists.
void EndCleanlyWhenDisplayGoes();

// Keeps the window out of taskbars and pagers (_NET_WM_STATE_SKIP_TASKBAR).
void SetSkipTaskbar(QWidget *window);
// Keeps the window on every desktop, as panels are (_NET_WM_STATE_STICKY).
void SetSticky(QWidget *window);
// Puts the window in the window manager's band above the others
// (_NET_WM_STATE_ABOVE), or takes it out of it.
void SetAbove(QWidget *window, bool above);

// Brings a window of the program to the user, as a pager does the window a
// user chose: onto the desktop shown now, to the front, with the keyboard
// (EWMH: _NET_WM_DESKTOP, then _NET_ACTIVE_WINDOW from a pager, with the X
// server's time of now). A window manager brings a window on another desktop
// on an application's request (Qt's activateWindow) to no one (openbox).
// The requests go once the server's time is known, from the event loop.
void BringToUser(QWidget *window);

// The program's X display is XWayland's: a Wayland compositor passes the
// keyboard to X clients only while one of their windows has the focus,
// which it gives on a request it believes (a recent time), never on an X
// client's own word (a set input focus).
bool OnXWayland();
// The window, or a window inside it, has the keyboard focus.
bool HasInputFocus(QWidget *window);

} // namespace plat::x11
