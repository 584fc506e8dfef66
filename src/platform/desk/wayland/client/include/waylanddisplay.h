#pragma once

#include "waylandowned.h"

#include <QObject>
#include <QPoint>

#include <cstdint>
#include <memory>

namespace plat::wl {

struct Globals;
class Seat;

// The program's own connection to the Wayland compositor, beside the one Qt
// may have: it is made only where the compositor offers the layer shell, for
// the surfaces Qt's Wayland platform cannot make. Its events are dispatched
// from Qt's event loop, and what was asked is sent before the loop sleeps.
class Display : public QObject
{
    Q_OBJECT

public:
    // The connection when the session is Wayland (WAYLAND_DISPLAY set) and
    // its compositor offers the layer shell, shared memory, xdg-shell and a
    // seat's worth of globals; null otherwise. Tried once per program. Null
    // on KWin as well: it places a layer surface along the output's edge
    // over its own panel, and reserves the rows of only one of several, but
    // keeps XWayland's docks, their reservations and its panels' in one work
    // area, as an X11 window manager does.
    static Display *WithLayerShell();
    ~Display() override;
    Display(const Display &) = delete;
    Display &operator=(const Display &) = delete;

    const Globals &Protocols() const { return *m_globals; }
    Seat &InputSeat() { return *m_seat; }
    // The serial of the seat's last input event, which a popup's grab names.
    std::uint32_t LastInputSerial() const;
    // The seat's keyboard is on that surface.
    bool HasKeyboard(const wl_surface *surface) const;
    // The output at that place of the compositor's space, else the first.
    wl_output *OutputAt(QPoint position) const;
    int ScaleOf(const wl_output *output) const;
    // Sends what was asked now rather than when the event loop sleeps.
    void Flush();

signals:
    // The compositor ended the connection, or refused a request.
    void Lost();
    // An output's scale changed.
    void ScaleChanged();

private:
    explicit Display(wl_display *display);
    bool bindGlobals();
    void dispatch();
    // error: errno of the call that failed.
    void lose(int error);

    friend struct RegistryEvents;
    // In this order: the seat's devices go before the globals, and those
    // before the connection.
    Owned<wl_display> m_display;
    Owned<wl_registry> m_registry;
    std::unique_ptr<Globals> m_globals;
    std::unique_ptr<Seat> m_seat;
    bool m_lost = false;
};

} // namespace plat::wl
