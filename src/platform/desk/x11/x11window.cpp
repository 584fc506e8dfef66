#include "x11window.h"

#include "x11reply.h"
#include "x11servertime.h"

#include <QGuiApplication>
#include <QPointer>
#include <QtGui/qguiapplication_platform.h>
#include <QWidget>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

namespace plat::x11 {

uint32_t Atom(xcb_connection_t *c, const char *name)
{
    const xcb_intern_atom_cookie_t cookie = xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name);
    const Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(c, cookie, nullptr));
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

uint32_t RootWindow(xcb_connection_t *c)
{
    return xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
}

namespace {

bool isMapped(xcb_connection_t *c, xcb_window_t window)
{
    const auto cookie = xcb_get_window_attributes(c, window);
    const Reply<xcb_get_window_attributes_reply_t> reply(xcb_get_window_attributes_reply(c, cookie, nullptr));
    return reply && reply->map_state != XCB_MAP_STATE_UNMAPPED;
}

// A request about a window to the window manager (EWMH): a client message
// of the given type to the root window, with up to five words of data.
void askWindowManager(xcb_connection_t *c, xcb_window_t window, xcb_atom_t message,
                      std::initializer_list<uint32_t> data)
{
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = message;
    std::copy_n(data.begin(), std::min<std::size_t>(data.size(), 5), event.data.data32);
    xcb_send_event(c, 0, RootWindow(c), XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char *>(&event));
}

// Who asks, as the requests tell the window manager.
constexpr uint32_t FromApplication = 1;
constexpr uint32_t FromPager = 2;

// A mapped window's state belongs to the window manager and changes only by
// request; an unmapped one's property is ours to write, and Qt merges it with
// its own states when it maps the window.
void changeNetWmStates(QWidget *widget, std::initializer_list<const char *> names, bool add)
{
    xcb_connection_t *c = Connection();
    if (!c)
        return;
    const auto window = xcb_window_t(widget->winId());
    const xcb_atom_t netWmState = Atom(c, "_NET_WM_STATE");
    std::vector<xcb_atom_t> wanted;
    for (const char *name : names)
        wanted.push_back(Atom(c, name));

    if (isMapped(c, window)) {
        // _NET_WM_STATE_ADD or _NET_WM_STATE_REMOVE, the state, no second one, the source.
        for (xcb_atom_t state : wanted)
            askWindowManager(c, window, netWmState, {add ? 1U : 0U, state, 0, FromApplication});
    } else {
        std::vector<xcb_atom_t> states = ReadAtoms(c, window, netWmState);
        for (xcb_atom_t state : wanted) {
            std::erase(states, state);
            if (add)
                states.push_back(state);
        }
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, netWmState, XCB_ATOM_ATOM, 32,
                            uint32_t(states.size()), states.data());
    }
    xcb_flush(c);
}

// The 32-bit values of a window's property of the given type, at most count;
// none when it is unset or of another type.
std::vector<uint32_t> read32(xcb_connection_t *c, uint32_t window, uint32_t property, uint32_t type,
                             uint32_t count)
{
    const auto cookie = xcb_get_property(c, 0, window, property, type, 0, count);
    const Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(c, cookie, nullptr));
    std::vector<uint32_t> values;
    if (reply && reply->format == 32 && reply->type == type) {
        const auto *data = static_cast<const uint32_t *>(xcb_get_property_value(reply.get()));
        values.assign(data, data + xcb_get_property_value_length(reply.get()) / 4);
    }
    return values;
}

} // namespace

std::vector<uint32_t> ReadAtoms(xcb_connection_t *c, uint32_t window, uint32_t property)
{
    return read32(c, window, property, XCB_ATOM_ATOM, 1024);
}

xcb_connection_t *Connection()
{
    auto *x11App = qApp ? qApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11App ? x11App->connection() : nullptr;
}

namespace {

xcb_connection_t *watchedConnection = nullptr;

// Registered before the program's other exit handlers, so it runs after them.
void endWithSessionCode()
{
    if (watchedConnection && xcb_connection_has_error(watchedConnection)) {
        std::fflush(nullptr);
        std::_Exit(0);
    }
}

} // namespace

void EndCleanlyWhenDisplayGoes()
{
    if (watchedConnection || !(watchedConnection = Connection()))
        return;
    std::atexit(endWithSessionCode);
}

void SetSkipTaskbar(QWidget *window)
{
    changeNetWmStates(window, {"_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER"}, true);
}

void SetSticky(QWidget *window)
{
    changeNetWmStates(window, {"_NET_WM_STATE_STICKY"}, true);
}

void SetAbove(QWidget *window, bool above)
{
    // Qt asks for both; KWin keeps a window that has either above the others.
    changeNetWmStates(window, {"_NET_WM_STATE_ABOVE", "_NET_WM_STATE_STAYS_ON_TOP"}, above);
}

namespace {

// The first number a window's CARDINAL property holds, if any.
std::optional<uint32_t> cardinal(xcb_connection_t *c, xcb_window_t window, const char *property)
{
    const std::vector<uint32_t> values = read32(c, window, Atom(c, property), XCB_ATOM_CARDINAL, 1);
    return values.empty() ? std::nullopt : std::optional<uint32_t>(values.front());
}

} // namespace

void BringToUser(QWidget *widget)
{
    if (!Connection() || !widget->internalWinId()) {
        widget->raise();
        widget->activateWindow();
        return;
    }
    ServerTime::Read([widget = QPointer<QWidget>(widget)](uint32_t now) {
        xcb_connection_t *c = Connection();
        if (!c || !widget || !widget->isVisible() || !widget->internalWinId())
            return;
        const auto window = xcb_window_t(widget->internalWinId());
        // _NET_WM_DESKTOP: the desktop, and the source; on every desktop
        // already (sticky, 0xFFFFFFFF) the window stays so.
        const std::optional<uint32_t> shown = cardinal(c, RootWindow(c), "_NET_CURRENT_DESKTOP");
        const std::optional<uint32_t> own = cardinal(c, window, "_NET_WM_DESKTOP");
        if (shown && own && *own != *shown && *own != 0xFFFFFFFF)
            askWindowManager(c, window, Atom(c, "_NET_WM_DESKTOP"), {*shown, FromPager});
        // _NET_ACTIVE_WINDOW: the source, the time; a pager has no window of its own active.
        askWindowManager(c, window, Atom(c, "_NET_ACTIVE_WINDOW"), {FromPager, now});
        xcb_flush(c);
    });
}

bool OnXWayland()
{
    return Connection() && !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

bool HasInputFocus(QWidget *widget)
{
    xcb_connection_t *c = Connection();
    if (!c || !widget->internalWinId())
        return false;
    const Reply<xcb_get_input_focus_reply_t> focus(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    xcb_window_t window = focus ? focus->focus : xcb_window_t(XCB_NONE);
    // Up from the focus to the root: Qt's window may hold it in a child.
    for (int depth = 0; window != XCB_NONE && depth < 32; ++depth) {
        if (window == xcb_window_t(widget->internalWinId()))
            return true;
        const Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, xcb_query_tree(c, window), nullptr));
        if (!tree || tree->parent == tree->root)
            return false;
        window = tree->parent;
    }
    return false;
}

} // namespace plat::x11
