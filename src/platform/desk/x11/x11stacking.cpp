#include "x11stacking.h"

#include "x11reply.h"
#include "x11window.h"

#include <QApplication>
#include <QWidget>

#include <xcb/xcb.h>

#include <algorithm>

namespace plat::x11 {

namespace {

uint32_t windowProperty(xcb_connection_t *c, xcb_window_t window, xcb_atom_t property)
{
    const auto cookie = xcb_get_property(c, 0, window, property, XCB_ATOM_WINDOW, 0, 1);
    const Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(c, cookie, nullptr));
    if (!reply || reply->format != 32 || reply->type != XCB_ATOM_WINDOW || xcb_get_property_value_length(reply.get()) < 4)
        return XCB_WINDOW_NONE;
    return *static_cast<const xcb_window_t *>(xcb_get_property_value(reply.get()));
}

// Adds events to those this connection already asks of a window (Qt's own
// included, on the program's windows and the root).
void listen(xcb_connection_t *c, xcb_window_t window, uint32_t events)
{
    const Reply<xcb_get_window_attributes_reply_t> reply(
        xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), nullptr));
    if (!reply)
        return;
    const uint32_t wanted = reply->your_event_mask | events;
    if (wanted != reply->your_event_mask)
        xcb_change_window_attributes(c, window, XCB_CW_EVENT_MASK, &wanted);
}

// A window manager that follows the desktop conventions names its check
// window on the root, and that window names itself back.
bool windowManagerKeepsBands(xcb_connection_t *c, xcb_window_t root)
{
    const xcb_atom_t check = Atom(c, "_NET_SUPPORTING_WM_CHECK");
    const xcb_window_t window = windowProperty(c, root, check);
    return window != XCB_WINDOW_NONE && windowProperty(c, window, check) == window;
}

// The window itself, or the frame a window manager put it in.
xcb_window_t topLevel(xcb_connection_t *c, xcb_window_t window, xcb_window_t root)
{
    for (int depth = 0; depth < 8; ++depth) {
        const Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, xcb_query_tree(c, window), nullptr));
        if (!tree || tree->parent == root || tree->parent == XCB_WINDOW_NONE)
            break;
        window = tree->parent;
    }
    return window;
}

} // namespace

StackingKeeper::StackingKeeper(QWidget *window, std::function<QRect()> monitor)
    : QObject(window), m_window(window), m_monitor(std::move(monitor))
{
    xcb_connection_t *c = Connection();
    if (!c)
        return;
    m_root = RootWindow(c);
    m_activeAtom = Atom(c, "_NET_ACTIVE_WINDOW");
    m_stateAtom = Atom(c, "_NET_WM_STATE");
    listen(c, m_root, XCB_EVENT_MASK_PROPERTY_CHANGE | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY);
    watchActiveWindow();
    xcb_flush(c);
    qApp->installNativeEventFilter(this);
}

StackingKeeper::~StackingKeeper()
{
    if (m_root)
        qApp->removeNativeEventFilter(this);
}

void StackingKeeper::WindowCreated()
{
    xcb_connection_t *c = Connection();
    if (!c)
        return;
    listen(c, xcb_window_t(m_window->winId()), XCB_EVENT_MASK_VISIBILITY_CHANGE);
    xcb_flush(c);
}

bool StackingKeeper::nativeEventFilter(const QByteArray &eventType, void *message, qintptr *)
{
    if (eventType != "xcb_generic_event_t")
        return false;
    const auto *event = static_cast<const xcb_generic_event_t *>(message);
    const auto own = xcb_window_t(m_window->internalWinId());
    switch (event->response_type & 0x7f) {
    case XCB_PROPERTY_NOTIFY: {
        const auto *notify = reinterpret_cast<const xcb_property_notify_event_t *>(event);
        if (notify->window == m_root && notify->atom == m_activeAtom) {
            watchActiveWindow();
            followActiveWindow();
        } else if (notify->window == m_active && notify->window != m_root && notify->atom == m_stateAtom) {
            followActiveWindow();
        }
        break;
    }
    case XCB_MAP_NOTIFY:
        // Qt gives the window its states again when it maps it.
        if (reinterpret_cast<const xcb_map_notify_event_t *>(event)->window == own && m_underFullscreen) {
            m_underFullscreen = false;
            followActiveWindow();
        }
        break;
    case XCB_VISIBILITY_NOTIFY: {
        const auto *notify = reinterpret_cast<const xcb_visibility_notify_event_t *>(event);
        if (notify->window == own && notify->state != XCB_VISIBILITY_UNOBSCURED)
            raiseWhenCovered();
        break;
    }
    default:
        break;
    }
    return false;
}

void StackingKeeper::watchActiveWindow()
{
    xcb_connection_t *c = Connection();
    m_active = windowProperty(c, m_root, m_activeAtom);
    // The program's own windows share this connection's events with Qt.
    if (m_active != XCB_WINDOW_NONE && m_active != xcb_window_t(m_window->internalWinId()))
        listen(c, m_active, XCB_EVENT_MASK_PROPERTY_CHANGE);
}

bool StackingKeeper::activeIsFullscreenHere() const
{
    xcb_connection_t *c = Connection();
    if (m_active == XCB_WINDOW_NONE || m_active == xcb_window_t(m_window->internalWinId()))
        return false;
    const std::vector<uint32_t> states = ReadAtoms(c, m_active, m_stateAtom);
    if (std::find(states.begin(), states.end(), Atom(c, "_NET_WM_STATE_FULLSCREEN")) == states.end())
        return false;
    const auto geometryCookie = xcb_get_geometry(c, m_active);
    const auto originCookie = xcb_translate_coordinates(c, m_active, m_root, 0, 0);
    const Reply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(c, geometryCookie, nullptr));
    const Reply<xcb_translate_coordinates_reply_t> origin(xcb_translate_coordinates_reply(c, originCookie, nullptr));
    if (!geometry || !origin)
        return false;
    const QRect rect(origin->dst_x, origin->dst_y, geometry->width, geometry->height);
    return m_monitor().contains(rect.center());
}

void StackingKeeper::followActiveWindow()
{
    const bool under = activeIsFullscreenHere();
    if (under == m_underFullscreen || !m_window->internalWinId())
        return;
    m_underFullscreen = under;
    SetAbove(m_window, !under);
    // Back in the band, over the fullscreen window too, which some window
    // managers (fluxbox) keep in that band.
    if (!under)
        raise();
}

// Without a window manager's band above the others, nothing keeps the window
// over a window mapped or raised later: it raises itself. Not over its own
// menu, which opens over it.
void StackingKeeper::raiseWhenCovered() const
{
    xcb_connection_t *c = Connection();
    if (m_underFullscreen || QApplication::activePopupWidget() || windowManagerKeepsBands(c, m_root))
        return;
    raise();
}

void StackingKeeper::raise() const
{
    xcb_connection_t *c = Connection();
    const uint32_t above = XCB_STACK_MODE_ABOVE;
    xcb_configure_window(c, topLevel(c, xcb_window_t(m_window->internalWinId()), m_root), XCB_CONFIG_WINDOW_STACK_MODE,
                         &above);
    xcb_flush(c);
}

} // namespace plat::x11
