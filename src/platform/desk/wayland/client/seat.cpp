/*
 * Turns the seat's pointer and keyboard events into calls on the SurfaceInput registered for the
 * surface in focus. Capability events make and drop the two devices; enter and leave events set
 * the focus, to which motion, buttons and keys, which name no surface, are then sent. A key goes
 * through key(), which runs the repeat timer, to deliverKey(), which translates it with the xkb
 * state that keymap and modifier events keep up to date. Input for a surface without a registered
 * receiver is dropped, as are keys while no keymap is loaded.
 */
#include "seat.h"

#include "globals.h"
#include "layershell.h"
#include "waylanddisplay.h"

#include <xkbcommon/xkbcommon.h>

#include <linux/input-event-codes.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <utility>

namespace plat::wl {

namespace {

// A keymap is a few tens of kilobytes of text; one past this is refused.
constexpr std::uint32_t MaxKeymapBytes = 1 << 20;
// Repeat rates and delays beyond these are not believed.
constexpr int MaxRepeatsPerSecond = 100;
constexpr int MaxRepeatDelayMs = 5000;

// Other buttons become NoButton, which pointerButton() does not pass on, though it still records
// their serial.
Qt::MouseButton qtButton(std::uint32_t button)
{
    switch (button) {
    case BTN_LEFT:
        return Qt::LeftButton;
    case BTN_RIGHT:
        return Qt::RightButton;
    case BTN_MIDDLE:
        return Qt::MiddleButton;
    default:
        return Qt::NoButton;
    }
}

// The keys a menu or a bar answers to, by their X keysyms; letters and
// digits by the character they type.
int qtKey(xkb_keysym_t sym, const QString &text)
{
    struct Pair
    {
        xkb_keysym_t sym;
        int key;
    };
    // Shift+Tab arrives as ISO_Left_Tab, hence Backtab. The keypad's arrows, sent with Num Lock
    // off, count as the ordinary ones.
    static constexpr Pair keys[] = {
        {XKB_KEY_Escape, Qt::Key_Escape},     {XKB_KEY_Return, Qt::Key_Return},   {XKB_KEY_KP_Enter, Qt::Key_Enter},
        {XKB_KEY_Tab, Qt::Key_Tab},           {XKB_KEY_ISO_Left_Tab, Qt::Key_Backtab},
        {XKB_KEY_BackSpace, Qt::Key_Backspace}, {XKB_KEY_space, Qt::Key_Space},   {XKB_KEY_Up, Qt::Key_Up},
        {XKB_KEY_Down, Qt::Key_Down},         {XKB_KEY_Left, Qt::Key_Left},       {XKB_KEY_Right, Qt::Key_Right},
        {XKB_KEY_Home, Qt::Key_Home},         {XKB_KEY_End, Qt::Key_End},         {XKB_KEY_Page_Up, Qt::Key_PageUp},
        {XKB_KEY_Page_Down, Qt::Key_PageDown}, {XKB_KEY_Menu, Qt::Key_Menu},      {XKB_KEY_F10, Qt::Key_F10},
        {XKB_KEY_Shift_L, Qt::Key_Shift},     {XKB_KEY_Shift_R, Qt::Key_Shift},   {XKB_KEY_Control_L, Qt::Key_Control},
        {XKB_KEY_Control_R, Qt::Key_Control}, {XKB_KEY_Alt_L, Qt::Key_Alt},       {XKB_KEY_Alt_R, Qt::Key_Alt},
        {XKB_KEY_KP_Up, Qt::Key_Up},          {XKB_KEY_KP_Down, Qt::Key_Down},    {XKB_KEY_KP_Left, Qt::Key_Left},
        {XKB_KEY_KP_Right, Qt::Key_Right},
    };
    for (const Pair &pair : keys) {
        if (pair.sym == sym)
            return pair.key;
    }
    // Qt's codes for letters and digits are those of the upper-case character: "a" gives 0x41,
    // which is Qt::Key_A.
    if (text.size() == 1 && text[0].isLetterOrNumber())
        return text[0].toUpper().unicode();
    // The text is still delivered beside the unknown key, so a receiver can use what was typed.
    return Qt::Key_unknown;
}

} // namespace

// The seat's, the pointer's and the keyboard's events, with the seat as their data.
struct SeatEvents
{
    static Seat &self(void *data) { return *static_cast<Seat *>(data); }

    static void capabilities(void *data, wl_seat *, std::uint32_t caps) { self(data).setCapabilities(caps); }
    static void name(void *, wl_seat *, const char *) {}

    static void pointerEnter(void *data, wl_pointer *, std::uint32_t serial, wl_surface *surface, wl_fixed_t x,
                             wl_fixed_t y)
    {
        Seat &seat = self(data);
        // Recorded before the receiver is called, so a popup opened from within the call can name
        // this very event in its grab.
        seat.m_lastSerial = serial;
        seat.m_pointerFocus = surface;
        // Coordinates come in 24.8 fixed point, in the surface's own space: a raw 384 is 1.5.
        seat.m_pointerAt = QPointF(wl_fixed_to_double(x), wl_fixed_to_double(y));
        if (SurfaceInput *input = seat.inputOf(surface))
            input->PointerEnter(seat.m_pointerAt);
    }

    static void pointerLeave(void *data, wl_pointer *, std::uint32_t serial, wl_surface *surface)
    {
        Seat &seat = self(data);
        seat.m_lastSerial = serial;
        // A leave for a surface that is not the current focus must not clear the newer one.
        if (seat.m_pointerFocus == surface)
            seat.m_pointerFocus = nullptr;
        // Looked up by the event's surface, since the focus may just have been cleared.
        if (SurfaceInput *input = seat.inputOf(surface))
            input->PointerLeave();
    }

    static void pointerMotion(void *data, wl_pointer *, std::uint32_t, wl_fixed_t x, wl_fixed_t y)
    {
        Seat &seat = self(data);
        seat.m_pointerAt = QPointF(wl_fixed_to_double(x), wl_fixed_to_double(y));
        if (SurfaceInput *input = seat.inputOf(seat.m_pointerFocus))
            input->PointerMotion(seat.m_pointerAt);
    }

    static void pointerButton(void *data, wl_pointer *, std::uint32_t serial, std::uint32_t, std::uint32_t button,
                              std::uint32_t state)
    {
        Seat &seat = self(data);
        seat.m_lastSerial = serial;
        const Qt::MouseButton which = qtButton(button);
        SurfaceInput *input = seat.inputOf(seat.m_pointerFocus);
        if (input && which != Qt::NoButton)
            input->PointerButton(which, state == WL_POINTER_BUTTON_STATE_PRESSED, serial);
    }

    // The seat is bound at up to version 5, whose pointers send these events too, so each needs a
    // handler even though scrolling is not used.
    static void pointerAxis(void *, wl_pointer *, std::uint32_t, std::uint32_t, wl_fixed_t) {}
    static void pointerFrame(void *, wl_pointer *) {}
    static void pointerAxisSource(void *, wl_pointer *, std::uint32_t) {}
    static void pointerAxisStop(void *, wl_pointer *, std::uint32_t, std::uint32_t) {}
    static void pointerAxisDiscrete(void *, wl_pointer *, std::uint32_t, std::int32_t) {}

    static void keymap(void *data, wl_keyboard *, std::uint32_t format, std::int32_t fd, std::uint32_t size)
    {
        if (format == WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1)
            self(data).loadKeymap(fd, size);
        // The descriptor belongs to the client once received, so it is closed whether or not the
        // keymap was of a known format or loaded.
        close(fd);
    }

    static void keyboardEnter(void *data, wl_keyboard *, std::uint32_t serial, wl_surface *surface, wl_array *)
    {
        Seat &seat = self(data);
        seat.m_lastSerial = serial;
        seat.m_keyboardFocus = surface;
        // Any enter on a surface uses up the mark. Leave A then enter A reports the keyboard as
        // held back; leave A then enter B does not, and a later enter on A is then an ordinary
        // one.
        if (surface && std::exchange(seat.m_justLeft, nullptr) == surface) {
            if (SurfaceInput *input = seat.inputOf(surface))
                input->KeyboardHeldBack();
        }
    }

    // The events of one pass of the compositor come in one read: a leave
    // whose enter follows before the queue is empty was one decision of it.
    static void keyboardLeave(void *data, wl_keyboard *, std::uint32_t serial, wl_surface *surface)
    {
        Seat &seat = self(data);
        seat.m_lastSerial = serial;
        // The key's release will go to another surface, so without this the key would repeat on.
        seat.m_repeat.stop();
        if (seat.m_keyboardFocus == surface)
            seat.m_keyboardFocus = nullptr;
        seat.m_justLeft = surface;
        // Queued, so the mark outlasts the dispatch that is running and an enter in the same batch
        // still finds it. With the display as context, the call is dropped if the display goes
        // first.
        QMetaObject::invokeMethod(&seat.m_display, [&seat] { seat.m_justLeft = nullptr; }, Qt::QueuedConnection);
    }

    static void key(void *data, wl_keyboard *, std::uint32_t serial, std::uint32_t, std::uint32_t code,
                    std::uint32_t state)
    {
        self(data).m_lastSerial = serial;
        self(data).key(code, state == WL_KEYBOARD_KEY_STATE_PRESSED);
    }

    static void modifiers(void *data, wl_keyboard *, std::uint32_t, std::uint32_t depressed, std::uint32_t latched,
                          std::uint32_t locked, std::uint32_t group)
    {
        // The compositor works out the modifiers and sends the masks whole. Key events therefore
        // do not update the state themselves; doing both would count a held modifier twice.
        if (xkb_state *state = self(data).m_keyState.get())
            xkb_state_update_mask(state, depressed, latched, locked, 0, 0, group);
    }

    static void repeatInfo(void *data, wl_keyboard *, std::int32_t rate, std::int32_t delay)
    {
        self(data).setRepeat(rate, delay);
    }

    static constexpr wl_seat_listener seatEvents = {capabilities, name};
    // libwayland calls handlers by position, so the order here has to be the protocol's order of
    // events.
    static constexpr wl_pointer_listener pointerEvents = {pointerEnter, pointerLeave, pointerMotion,
                                                          pointerButton, pointerAxis, pointerFrame,
                                                          pointerAxisSource, pointerAxisStop, pointerAxisDiscrete,
                                                          pointerAxisDiscrete};
    static constexpr wl_keyboard_listener keyboardEvents = {keymap, keyboardEnter, keyboardLeave,
                                                            key, modifiers, repeatInfo};
};

// The display must have bound its globals before this, or there is no seat to listen to. A context
// that could not be made leaves m_xkb null, and loadKeymap() then refuses every keymap.
Seat::Seat(Display &display) : m_display(display), m_xkb(xkb_context_new(XKB_CONTEXT_NO_FLAGS))
{
    QObject::connect(&m_repeat, &QTimer::timeout, [this] { repeatKey(); });
    if (wl_seat *seat = display.Protocols().seat.get())
        wl_seat_add_listener(seat, &SeatEvents::seatEvents, this);
}

Seat::~Seat()
{
    // This may still call PointerLeave(), so a registered input has to outlive the seat or be
    // removed with SetInput(surface, nullptr) first.
    releasePointer();
    releaseKeyboard();
}

void Seat::SetInput(wl_surface *surface, SurfaceInput *input)
{
    if (input)
        m_inputs.insert(surface, input);
    else
        m_inputs.remove(surface);
}

// A compositor takes a device away and gives it back (the last mouse
// unplugged, another plugged in): its objects are made anew each time.
void Seat::setCapabilities(std::uint32_t capabilities)
{
    // The event states the full set of devices each time, so one that is already there is kept and
    // only a change makes or drops an object.
    wl_seat *seat = m_display.Protocols().seat.get();
    const bool pointer = capabilities & WL_SEAT_CAPABILITY_POINTER;
    const bool keyboard = capabilities & WL_SEAT_CAPABILITY_KEYBOARD;
    if (pointer && !m_pointer) {
        m_pointer.reset(wl_seat_get_pointer(seat));
        wl_pointer_add_listener(m_pointer.get(), &SeatEvents::pointerEvents, this);
    } else if (!pointer) {
        releasePointer();
    }
    if (keyboard && !m_keyboard) {
        m_keyboard.reset(wl_seat_get_keyboard(seat));
        wl_keyboard_add_listener(m_keyboard.get(), &SeatEvents::keyboardEvents, this);
    } else if (!keyboard) {
        releaseKeyboard();
    }
}

void Seat::releasePointer()
{
    if (!m_pointer)
        return;
    // No leave event arrives through a pointer that has been released, so the receiver is told
    // here, while the focus still says which one it is.
    if (SurfaceInput *input = inputOf(m_pointerFocus))
        input->PointerLeave();
    m_pointer.reset();
    m_pointerFocus = nullptr;
}

void Seat::releaseKeyboard()
{
    // Stopped first, so no repeat fires for a keyboard that is gone. The keymap and state go as
    // well: the next keyboard sends its own.
    m_repeat.stop();
    m_keyboard.reset();
    m_keyboardFocus = nullptr;
    m_keyState.reset();
    m_keymap.reset();
}

bool Seat::loadKeymap(int fd, std::uint32_t size)
{
    // Zero bytes cannot be mapped, and the upper limit bounds what a compositor can make the
    // program map and parse.
    if (!m_xkb || size == 0 || size > MaxKeymapBytes)
        return false;
    void *text = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (text == MAP_FAILED)
        return false;
    // The size normally counts the text's closing NUL, which strnlen() leaves out; if there is
    // none, the length stops at the end of the mapping.
    Owned<xkb_keymap> keymap(xkb_keymap_new_from_buffer(m_xkb.get(), static_cast<const char *>(text),
                                                        strnlen(static_cast<const char *>(text), size),
                                                        XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS));
    // The compiled keymap keeps nothing of the text, so the mapping can go at once.
    munmap(text, size);
    // Text that does not compile leaves the earlier keymap and state in use.
    if (!keymap)
        return false;
    // The state is made before the move, which leaves the local keymap empty.
    m_keyState.reset(xkb_state_new(keymap.get()));
    m_keymap = std::move(keymap);
    return m_keyState != nullptr;
}

void Seat::setRepeat(std::int32_t rate, std::int32_t delay)
{
    // Rate 25 gives 40 ms. Rate 500 is cut to 100, giving 10 ms, so the division never yields 0
    // for a positive rate; 0 is kept to mean that keys do not repeat.
    m_repeatIntervalMs = rate > 0 ? 1000 / std::min(rate, MaxRepeatsPerSecond) : 0;
    m_repeatDelayMs = std::clamp(delay, 0, MaxRepeatDelayMs);
}

// The timer starts with the delay and goes on with the interval: 600 and 40 ms give repeats at
// 600, 640 and 680. It calls deliverKey() rather than key(), which would start the delay over.
void Seat::repeatKey()
{
    m_repeat.setInterval(m_repeatIntervalMs);
    deliverKey(m_repeating, true);
}

// The last key pressed is the one that repeats, until it is released.
void Seat::key(std::uint32_t code, bool pressed)
{
    // A key that does not repeat, as modifiers usually do not, leaves the current repeat running,
    // and so does the release of some other key: hold A, press B, release A, and B goes on.
    if (pressed && m_keymap && m_repeatIntervalMs > 0 && xkb_keymap_key_repeats(m_keymap.get(), code + 8)) {
        m_repeating = code;
        m_repeat.start(m_repeatDelayMs);
    } else if (code == m_repeating) {
        m_repeat.stop();
    }
    deliverKey(code, pressed);
}

void Seat::deliverKey(std::uint32_t code, bool pressed)
{
    SurfaceInput *input = inputOf(m_keyboardFocus);
    if (!input || !m_keyState)
        return;
    // Escape is 1 in evdev and 9 here; key() adds the same 8 when it asks whether a key repeats.
    const xkb_keycode_t xkbCode = code + 8; // evdev codes, as X numbers them
    xkb_state *state = m_keyState.get();
    const xkb_keysym_t sym = xkb_state_key_get_one_sym(state, xkbCode);
    char utf8[16] = {};
    // Cut to the buffer and NUL-terminated by xkbcommon; a key that types nothing gives an empty
    // text.
    xkb_state_key_get_utf8(state, xkbCode, utf8, sizeof utf8);
    const QString text = QString::fromUtf8(utf8);
    Qt::KeyboardModifiers modifiers;
    // The answer is 1 for active, 0 for not and -1 for a modifier the keymap lacks, so a plain
    // truth test would take the last for held.
    if (xkb_state_mod_name_is_active(state, XKB_MOD_NAME_SHIFT, XKB_STATE_MODS_EFFECTIVE) > 0)
        modifiers |= Qt::ShiftModifier;
    if (xkb_state_mod_name_is_active(state, XKB_MOD_NAME_CTRL, XKB_STATE_MODS_EFFECTIVE) > 0)
        modifiers |= Qt::ControlModifier;
    if (xkb_state_mod_name_is_active(state, XKB_MOD_NAME_ALT, XKB_STATE_MODS_EFFECTIVE) > 0)
        modifiers |= Qt::AltModifier;
    input->Key(qtKey(sym, text), modifiers, text, pressed);
}

} // namespace plat::wl
