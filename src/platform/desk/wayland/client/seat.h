#pragma once

#include "waylandinput.h"
#include "waylandowned.h"

#include <QHash>
#include <QPointF>
#include <QTimer>

#include <cstdint>

namespace plat::wl {

class Display;

// The seat's pointer and keyboard, made again whenever the seat's
// capabilities change, handing their events to the input of the surface
// they are on.
class Seat
{
public:
    explicit Seat(Display &display);
    ~Seat();
    Seat(const Seat &) = delete;
    Seat &operator=(const Seat &) = delete;

    void SetInput(wl_surface *surface, SurfaceInput *input);
    // The serial of the last input event, for a popup's grab.
    std::uint32_t LastSerial() const { return m_lastSerial; }
    // The surface the keyboard is on, if any.
    const wl_surface *KeyboardFocus() const { return m_keyboardFocus; }

private:
    friend struct SeatEvents;
    SurfaceInput *inputOf(wl_surface *surface) const { return surface ? m_inputs.value(surface) : nullptr; }
    void setCapabilities(std::uint32_t capabilities);
    void releasePointer();
    void releaseKeyboard();
    bool loadKeymap(int fd, std::uint32_t size);
    void key(std::uint32_t code, bool pressed);
    void deliverKey(std::uint32_t code, bool pressed);
    void setRepeat(std::int32_t rate, std::int32_t delay);
    void repeatKey();

    Display &m_display;
    QHash<wl_surface *, SurfaceInput *> m_inputs;
    Owned<wl_pointer> m_pointer;
    Owned<wl_keyboard> m_keyboard;
    wl_surface *m_pointerFocus = nullptr;
    wl_surface *m_keyboardFocus = nullptr;
    // The surface the keyboard left in the events being read now.
    wl_surface *m_justLeft = nullptr;
    QPointF m_pointerAt;
    std::uint32_t m_lastSerial = 0;
    // In this order: the state goes before its keymap, and that before the
    // context.
    Owned<xkb_context> m_xkb;
    Owned<xkb_keymap> m_keymap;
    Owned<xkb_state> m_keyState;
    // A key held down repeats as the compositor says: after the delay, so
    // many times a second.
    QTimer m_repeat;
    std::uint32_t m_repeating = 0;
    int m_repeatDelayMs = 600;
    int m_repeatIntervalMs = 40;
};

} // namespace plat::wl
