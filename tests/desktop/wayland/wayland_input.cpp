// A Wayland seat's pointer and keyboard for the desktop tests, through the
// compositor's virtual-pointer and virtual-keyboard protocols. Reads one
// command a line from stdin and answers "ok" once the compositor has had it
// (a round trip), or "error: ..." on stderr:
//   move X Y              the pointer to a point of the output layout
//   click left|right      a button pressed and released
//   press/release left|right
//   key NAME              a key by its keysym name (Down, Return, Escape,
//                         F10...), with "shift+" in front for Shift held
//   hold NAME, letgo NAME the key pressed only, released only
//   wayland_input LAYOUT_WIDTH LAYOUT_HEIGHT
#include "virtual-keyboard-client.h"
#include "wlr-virtual-pointer-client.h"

#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <linux/input-event-codes.h>
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>

namespace {

// Filled by the registry listener during the first round trip in main. A pointer that is still
// null afterwards means the compositor did not announce that interface, and main then exits with
// 1.
struct Globals
{
    wl_seat *seat = nullptr;
    zwlr_virtual_pointer_manager_v1 *pointers = nullptr;
    zwp_virtual_keyboard_manager_v1 *keyboards = nullptr;
};

// Called for each global the compositor announces, and binds the three kinds needed here. The
// first seat is kept and further ones are ignored, so all input goes to one seat. Everything is
// bound at version 1, which limits the code to requests that exist in that version.
void global(void *data, wl_registry *registry, std::uint32_t name, const char *interface, std::uint32_t)
{
    auto *g = static_cast<Globals *>(data);
    if (!std::strcmp(interface, wl_seat_interface.name) && !g->seat)
        g->seat = static_cast<wl_seat *>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
    else if (!std::strcmp(interface, zwlr_virtual_pointer_manager_v1_interface.name))
        g->pointers = static_cast<zwlr_virtual_pointer_manager_v1 *>(
            wl_registry_bind(registry, name, &zwlr_virtual_pointer_manager_v1_interface, 1));
    else if (!std::strcmp(interface, zwp_virtual_keyboard_manager_v1_interface.name))
        g->keyboards = static_cast<zwp_virtual_keyboard_manager_v1 *>(
            wl_registry_bind(registry, name, &zwp_virtual_keyboard_manager_v1_interface, 1));
}

// Removals need no action, but the listener must still have a function in this slot, as libwayland
// calls through it.
void globalRemove(void *, wl_registry *, std::uint32_t) {}

const wl_registry_listener registryEvents = {global, globalRemove};

// Event timestamps are 32-bit milliseconds with no fixed starting point, so the steady clock
// serves. The cast wraps about every 49.7 days.
std::uint32_t now()
{
    using namespace std::chrono;
    return std::uint32_t(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// The default layout's keymap, handed to the compositor, and a way from a
// keysym's name to its key.
class Keyboard
{
public:
    // Sends the keymap before any key can be typed: the protocol treats a key event without a
    // keymap as an error. The same keymap stays in m_keymap, so the codes looked up there match
    // what the compositor was given.
    Keyboard(zwp_virtual_keyboard_manager_v1 *manager, wl_seat *seat)
        : m_keyboard(zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(manager, seat))
    {
        xkb_context *context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
        // Null names select xkbcommon's default rules, model and layout.
        m_keymap = xkb_keymap_new_from_names(context, nullptr, XKB_KEYMAP_COMPILE_NO_FLAGS);
        // The keymap holds its own reference to the context, so this one can be dropped.
        xkb_context_unref(context);
        char *text = xkb_keymap_get_as_string(m_keymap, XKB_KEYMAP_FORMAT_TEXT_V1);
        // The terminating null byte is counted, because the keymap is handed over as a
        // null-terminated string.
        const std::size_t size = std::strlen(text) + 1;
        // The keymap travels as a file descriptor that the compositor maps, so it needs a file;
        // this one exists in memory only.
        const int fd = memfd_create("keymap", MFD_CLOEXEC);
        if (ftruncate(fd, off_t(size)) != 0 || write(fd, text, size) != ssize_t(size))
            std::abort();
        std::free(text);
        zwp_virtual_keyboard_v1_keymap(m_keyboard, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd, std::uint32_t(size));
        // libwayland duplicates the descriptor when the request is queued, so ours can be closed
        // before anything is flushed.
        close(fd);
        // Turns the modifier's index into the bit mask that the modifiers request takes: index 0
        // gives mask 1.
        m_shift = 1u << xkb_keymap_mod_get_index(m_keymap, XKB_MOD_NAME_SHIFT);
    }

    // Presses and releases a key (held: only presses it; let go: only releases it).
    enum Stroke { Both, Held, LetGo };
    // Returns false, with nothing sent, when the name is no keysym or no key yields it unshifted.
    // Shift is sent as modifier state around the stroke, not as a key of its own: "shift+F10"
    // sends the Shift mask, F10 down, F10 up, then an empty mask.
    bool Type(std::string name, Stroke stroke = Both)
    {
        // Searching from position 0 matches a prefix only; the 6 below is the length of "shift+".
        const bool shift = name.rfind("shift+", 0) == 0;
        if (shift)
            name = name.substr(6);
        // Without flags the lookup is case-sensitive: "Return" is found, "return" is not.
        const xkb_keysym_t sym = xkb_keysym_from_name(name.c_str(), XKB_KEYSYM_NO_FLAGS);
        const xkb_keycode_t code = codeOf(sym);
        if (sym == XKB_KEY_NoSymbol || !code)
            return false;
        if (shift)
            zwp_virtual_keyboard_v1_modifiers(m_keyboard, m_shift, 0, 0, 0);
        // XKB keycodes lie 8 above the kernel's evdev codes, which the protocol expects: Return is
        // 36 in the keymap and goes out as 28.
        if (stroke != LetGo)
            zwp_virtual_keyboard_v1_key(m_keyboard, now(), code - 8, WL_KEYBOARD_KEY_STATE_PRESSED);
        if (stroke != Held)
            zwp_virtual_keyboard_v1_key(m_keyboard, now(), code - 8, WL_KEYBOARD_KEY_STATE_RELEASED);
        if (shift)
            zwp_virtual_keyboard_v1_modifiers(m_keyboard, 0, 0, 0, 0);
        return true;
    }

private:
    // Scans the keycodes upwards and returns the first whose unshifted level in the first layout
    // holds the keysym, or 0 for none. A capital "A" is therefore normally not found, while
    // "shift+a" works.
    xkb_keycode_t codeOf(xkb_keysym_t sym) const
    {
        for (xkb_keycode_t code = xkb_keymap_min_keycode(m_keymap); code <= xkb_keymap_max_keycode(m_keymap); ++code) {
            const xkb_keysym_t *syms = nullptr;
            const int count = xkb_keymap_key_get_syms_by_level(m_keymap, code, 0, 0, &syms);
            for (int i = 0; i < count; ++i) {
                if (syms[i] == sym)
                    return code;
            }
        }
        return 0;
    }

    zwp_virtual_keyboard_v1 *m_keyboard;
    xkb_keymap *m_keymap;
    std::uint32_t m_shift;
};

// Leaves code untouched and returns false for a name other than left or right.
bool buttonCode(const std::string &name, std::uint32_t &code)
{
    if (name == "left")
        code = BTN_LEFT;
    else if (name == "right")
        code = BTN_RIGHT;
    else
        return false;
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: wayland_input LAYOUT_WIDTH LAYOUT_HEIGHT\n");
        return 2;
    }
    const std::uint32_t width = std::uint32_t(std::atoi(argv[1]));
    const std::uint32_t height = std::uint32_t(std::atoi(argv[2]));
    wl_display *display = wl_display_connect(nullptr);
    if (!display) {
        std::fprintf(stderr, "error: no Wayland display\n");
        return 1;
    }
    Globals g;
    wl_registry_add_listener(wl_display_get_registry(display), &registryEvents, &g);
    // The announcements queued for the new registry arrive before the round trip's own reply, so g
    // is complete once this returns.
    wl_display_roundtrip(display);
    if (!g.seat || !g.pointers || !g.keyboards) {
        std::fprintf(stderr, "error: the compositor offers no virtual pointer or keyboard\n");
        return 1;
    }
    zwlr_virtual_pointer_v1 *pointer = zwlr_virtual_pointer_manager_v1_create_virtual_pointer(g.pointers, g.seat);
    Keyboard keyboard(g.keyboards, g.seat);
    // Makes the compositor process the new devices and the keymap before the first command is
    // read.
    wl_display_roundtrip(display);

    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream words(line);
        std::string command, what;
        words >> command;
        bool done = true;
        std::uint32_t code = 0;
        if (command == "move") {
            std::uint32_t x = 0, y = 0;
            done = bool(words >> x >> y);
            // The layout size is the scale for x and y: 960 of a width of 1920 is the middle,
            // whatever the units.
            zwlr_virtual_pointer_v1_motion_absolute(pointer, now(), x, y, width, height);
            // A frame closes a group of pointer events, which compositors may hold back until
            // then.
            zwlr_virtual_pointer_v1_frame(pointer);
        } else if ((command == "click" || command == "press" || command == "release") && (words >> what)
                   && buttonCode(what, code)) {
            // A click passes through both this branch and the next; press takes only this one,
            // release only the next.
            if (command != "release") {
                zwlr_virtual_pointer_v1_button(pointer, now(), code, WL_POINTER_BUTTON_STATE_PRESSED);
                zwlr_virtual_pointer_v1_frame(pointer);
            }
            if (command != "press") {
                zwlr_virtual_pointer_v1_button(pointer, now(), code, WL_POINTER_BUTTON_STATE_RELEASED);
                zwlr_virtual_pointer_v1_frame(pointer);
            }
        } else if (command == "key" && (words >> what)) {
            done = keyboard.Type(what);
        } else if (command == "hold" && (words >> what)) {
            done = keyboard.Type(what, Keyboard::Held);
        } else if (command == "letgo" && (words >> what)) {
            done = keyboard.Type(what, Keyboard::LetGo);
        } else {
            // Reached by unknown commands, a missing argument and unknown button names alike.
            done = false;
        }
        // Waits until the compositor has handled the requests above, so the caller may act on the
        // answer at once.
        if (wl_display_roundtrip(display) < 0) {
            std::fprintf(stderr, "error: the compositor ended the connection\n");
            return 1;
        }
        // Either answer is one line on stdout, and endl flushes it, so a caller reading through a
        // pipe is not left waiting.
        if (done)
            std::cout << "ok" << std::endl;
        else
            std::cout << "error: " << line << std::endl;
    }
    wl_display_disconnect(display);
    return 0;
}
