/*
 * Speaks to the X server and the window manager for things Qt offers no call for: window states,
 * activation and the server's clock. Requests about a widget go over Qt's own connection and end
 * in a flush, since xcb otherwise holds them in its buffer. Reading the server's time uses a
 * short-lived second connection instead, because it has to wait for an event that Qt would take
 * from the shared one. A time found there or in a startup id is of the kind that an activation
 * request carries.
 */
#include "x11window.h"

#include "x11reply.h"

#include <QGuiApplication>
#include <QRegularExpression>
#include <QtGui/qguiapplication_platform.h>
#include <QWidget>

#include <xcb/xcb.h>

#include <poll.h>

#include <chrono>
#include <cstring>
#include <vector>

namespace plat::x11 {

uint32_t Atom(xcb_connection_t *c, const char *name)
{
    // The 0 has the server create a name it does not know yet, so NONE comes back only when the
    // request fails. Each call waits for the server's answer.
    const xcb_intern_atom_cookie_t cookie = xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name);
    const Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(c, cookie, nullptr));
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

// The root of the first screen the server lists. The connection must be a working one, as the
// setup data is read unchecked.
uint32_t RootWindow(xcb_connection_t *c)
{
    return xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
}

namespace {

std::vector<xcb_atom_t> readAtoms(xcb_connection_t *c, xcb_window_t window, xcb_atom_t property)
{
    const auto cookie = xcb_get_property(c, 0, window, property, XCB_ATOM_ATOM, 0, 1024);
    const Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(c, cookie, nullptr));
    std::vector<xcb_atom_t> atoms;
    // A window without the property answers with format 0 and no type, which gives an empty list
    // like a failed request does.
    if (reply && reply->format == 32 && reply->type == XCB_ATOM_ATOM) {
        const auto *data = static_cast<const xcb_atom_t *>(xcb_get_property_value(reply.get()));
        // The length is in bytes and an atom takes four: 12 bytes are three atoms. The 1024 in the
        // request counts 32-bit units, so at most 1024 atoms are read.
        atoms.assign(data, data + xcb_get_property_value_length(reply.get()) / 4);
    }
    return atoms;
}

bool isMapped(xcb_connection_t *c, xcb_window_t window)
{
    const auto cookie = xcb_get_window_attributes(c, window);
    const Reply<xcb_get_window_attributes_reply_t> reply(xcb_get_window_attributes_reply(c, cookie, nullptr));
    // A window that is mapped below an unmapped parent counts as mapped too. If the server gives
    // no answer, the window is taken as unmapped.
    return reply && reply->map_state != XCB_MAP_STATE_UNMAPPED;
}

// A mapped window's state belongs to the window manager and changes only by
// request; an unmapped one's property is ours to write, and Qt merges it with
// its own states when it maps the window.
void addNetWmStates(QWidget *widget, std::initializer_list<const char *> names)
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
        // One message per state; the fields not set here stay zero from the initializer.
        for (xcb_atom_t state : wanted) {
            xcb_client_message_event_t event{};
            event.response_type = XCB_CLIENT_MESSAGE;
            event.format = 32;
            event.window = window;
            event.type = netWmState;
            event.data.data32[0] = 1; // _NET_WM_STATE_ADD
            event.data.data32[1] = state;
            event.data.data32[3] = 1; // source: a normal application
            // The message names the window but goes to the root with these two masks, which is how
            // a window manager gets to see it.
            xcb_send_event(c, 0, RootWindow(c),
                           XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                           reinterpret_cast<const char *>(&event));
        }
    } else {
        // The write below replaces the whole property, so the states already there are read first
        // and each new one is added once. Skip-taskbar followed by sticky thus leaves all three
        // atoms in place.
        std::vector<xcb_atom_t> states = readAtoms(c, window, netWmState);
        for (xcb_atom_t state : wanted) {
            if (std::find(states.begin(), states.end(), state) == states.end())
                states.push_back(state);
        }
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, netWmState, XCB_ATOM_ATOM, 32,
                            uint32_t(states.size()), states.data());
    }
    xcb_flush(c);
}

} // namespace

xcb_connection_t *Connection()
{
    auto *x11App = qApp ? qApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11App ? x11App->connection() : nullptr;
}

void SetSkipTaskbar(QWidget *window)
{
    addNetWmStates(window, {"_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER"});
}

void SetSticky(QWidget *window)
{
    addNetWmStates(window, {"_NET_WM_STATE_STICKY"});
}

// True for an X11 program started within a Wayland session, where the X server is normally
// XWayland. A variable that is set but empty counts as not set.
bool OnXWayland()
{
    return Connection() && !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

namespace {

// Owns a connection of its own to the X server.
struct OwnConnection
{
    // xcb_connect returns an object even when it fails, so the caller must ask
    // xcb_connection_has_error, and the destructor disconnects in either case.
    xcb_connection_t *c = xcb_connect(nullptr, nullptr);
    ~OwnConnection() { xcb_disconnect(c); }
};

// The time of the next PropertyNotify on the connection, waited for up to
// the deadline.
std::optional<uint32_t> nextPropertyTime(xcb_connection_t *c, std::chrono::steady_clock::time_point deadline)
{
    using namespace std::chrono;
    // Events already received are drained before poll() waits on the socket, since an event that
    // xcb has read into its queue no longer makes the socket readable. Other events are freed and
    // skipped without extending the deadline.
    for (;;) {
        while (xcb_generic_event_t *event = xcb_poll_for_event(c)) {
            const bool property = (event->response_type & 0x7f) == XCB_PROPERTY_NOTIFY;
            // Read before the event is freed; for an event of another type the value is not used.
            const uint32_t time = reinterpret_cast<xcb_property_notify_event_t *>(event)->time;
            std::free(event);
            if (property)
                return time;
        }
        const auto left = duration_cast<milliseconds>(deadline - steady_clock::now()).count();
        pollfd fd = {xcb_get_file_descriptor(c), POLLIN, 0};
        if (left <= 0 || xcb_connection_has_error(c) || poll(&fd, 1, int(left)) <= 0)
            return std::nullopt;
    }
}

} // namespace

std::optional<uint32_t> ServerTime()
{
    // Qt's own connection reads its events itself: a connection of our own
    // sees the change's PropertyNotify, which carries the server's time.
    const OwnConnection own;
    xcb_connection_t *c = own.c;
    if (xcb_connection_has_error(c))
        return std::nullopt;
    // The window is never mapped and exists only to own a property. Its event mask is set as it is
    // created, so the change that follows cannot be missed; the server destroys it when the
    // connection closes.
    const xcb_window_t window = xcb_generate_id(c);
    const uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, RootWindow(c), -1, -1, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &events);
    // Appending zero bytes changes nothing, yet the server still reports it with a PropertyNotify.
    xcb_change_property(c, XCB_PROP_MODE_APPEND, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, 0, nullptr);
    xcb_flush(c);
    // Blocks the calling thread for up to a second if the server does not answer.
    return nextPropertyTime(c, std::chrono::steady_clock::now() + std::chrono::seconds(1));
}

std::optional<uint32_t> TimeOfStartupId(const QString &startupId)
{
    // The time must end the id: "app_TIME12345" gives 12345, while eleven digits after _TIME do
    // not match.
    static const QRegularExpression time(QStringLiteral("_TIME(\\d{1,10})$"));
    const QRegularExpressionMatch match = time.match(startupId);
    bool ok = false;
    const qulonglong value = match.hasMatch() ? match.captured(1).toULongLong(&ok) : 0;
    // Ten digits can exceed 32 bits, so 4294967296 is refused. Zero is refused as well, since X
    // reads it as "now" rather than as a time.
    if (!ok || value == 0 || value > 0xffffffffu)
        return std::nullopt;
    return uint32_t(value);
}

// The time lets the window manager weigh the request against the user's latest activity; it may
// decline, and nothing here waits for the outcome.
void RequestActivation(QWidget *widget, uint32_t time)
{
    xcb_connection_t *c = Connection();
    if (!c)
        return;
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = xcb_window_t(widget->winId());
    event.type = Atom(c, "_NET_ACTIVE_WINDOW");
    event.data.data32[0] = 1; // source: an application
    event.data.data32[1] = time;
    xcb_send_event(c, 0, RootWindow(c), XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char *>(&event));
    xcb_flush(c);
}

} // namespace plat::x11
