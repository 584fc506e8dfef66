#include "x11dock.h"

#include "x11reply.h"
#include "x11window.h"

#include <QAbstractNativeEventFilter>
#include <QDateTime>
#include <QGuiApplication>
#include <QObject>
#include <QWidget>

#include <xcb/xcb.h>

#include <algorithm>
#include <array>
#include <climits>
#include <unordered_set>

namespace plat::x11 {

namespace {

// Windows looked at for reservations: a desktop has a few hundred at most.
constexpr std::size_t MaxWindows = 4096;

Reply<xcb_get_property_reply_t> cardinals(xcb_connection_t *c, xcb_get_property_cookie_t cookie)
{
    Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(c, cookie, nullptr));
    if (reply && (reply->format != 32 || reply->type != XCB_ATOM_CARDINAL))
        reply.reset();
    return reply;
}

std::vector<uint32_t> values(const Reply<xcb_get_property_reply_t> &reply)
{
    if (!reply)
        return {};
    const auto *data = static_cast<const uint32_t *>(xcb_get_property_value(reply.get()));
    return std::vector<uint32_t>(data, data + xcb_get_property_value_length(reply.get()) / 4);
}

xcb_get_property_cookie_t askCardinals(xcb_connection_t *c, xcb_window_t window, xcb_atom_t property, uint32_t count)
{
    return xcb_get_property(c, 0, window, property, XCB_ATOM_CARDINAL, 0, count);
}

// The root window's size now: the connection's set-up tells it as it was
// when the program started, and RandR may have changed it since.
QSize rootSize(xcb_connection_t *c, xcb_window_t root)
{
    Reply<xcb_get_geometry_reply_t> reply(xcb_get_geometry_reply(c, xcb_get_geometry(c, root), nullptr));
    if (reply)
        return QSize(reply->width, reply->height);
    const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    return QSize(screen->width_in_pixels, screen->height_in_pixels);
}

// Where a bar stands among the bars of its kind: when it was marked as a
// dock (milliseconds since the epoch, high and low word), then its window.
constexpr const char *DockOrderProperty = "_PLAT_DOCK_ORDER";

using DockOrder = std::pair<uint64_t, xcb_window_t>;

uint64_t processDockOrder()
{
    static const auto order = uint64_t(QDateTime::currentMSecsSinceEpoch());
    return order;
}

std::optional<uint64_t> dockOrder(const std::vector<uint32_t> &words)
{
    if (words.size() != 2)
        return std::nullopt;
    return uint64_t(words[0]) << 32 | words[1];
}

std::optional<QRect> readWorkArea(xcb_connection_t *c, xcb_window_t root)
{
    const auto areaCookie = askCardinals(c, root, Atom(c, "_NET_WORKAREA"), 4 * 64);
    const auto desktopCookie = askCardinals(c, root, Atom(c, "_NET_CURRENT_DESKTOP"), 1);
    const std::vector<uint32_t> area = values(cardinals(c, areaCookie));
    const std::vector<uint32_t> desktop = values(cardinals(c, desktopCookie));
    std::size_t at = desktop.empty() ? 0 : 4 * std::size_t(desktop[0]);
    if (at + 4 > area.size())
        at = 0;
    if (area.size() < 4)
        return std::nullopt;
    return QRect(int(area[at]), int(area[at + 1]), int(area[at + 2]), int(area[at + 3]));
}

std::optional<QSize> readDesktopGeometry(xcb_connection_t *c, xcb_window_t root)
{
    const std::vector<uint32_t> size = values(cardinals(c, askCardinals(c, root, Atom(c, "_NET_DESKTOP_GEOMETRY"), 2)));
    if (size.size() != 2)
        return std::nullopt;
    return QSize(int(std::min<uint32_t>(size[0], INT_MAX)), int(std::min<uint32_t>(size[1], INT_MAX)));
}

std::vector<xcb_window_t> children(xcb_connection_t *c, xcb_query_tree_cookie_t cookie)
{
    Reply<xcb_query_tree_reply_t> reply(xcb_query_tree_reply(c, cookie, nullptr));
    if (!reply)
        return {};
    const xcb_window_t *list = xcb_query_tree_children(reply.get());
    return std::vector<xcb_window_t>(list, list + xcb_query_tree_children_length(reply.get()));
}

// Panels are children of the root window, or of the frame a window manager
// put them in (IceWM's own taskbar, say), and most are in the client list.
std::vector<xcb_window_t> panelCandidates(xcb_connection_t *c, xcb_window_t root)
{
    const auto clientsCookie =
        xcb_get_property(c, 0, root, Atom(c, "_NET_CLIENT_LIST"), XCB_ATOM_WINDOW, 0, MaxWindows);
    std::vector<xcb_window_t> windows = children(c, xcb_query_tree(c, root));
    if (windows.size() > MaxWindows)
        windows.resize(MaxWindows);
    std::vector<xcb_query_tree_cookie_t> cookies;
    for (xcb_window_t window : windows)
        cookies.push_back(xcb_query_tree(c, window));
    for (xcb_query_tree_cookie_t cookie : cookies) {
        for (xcb_window_t child : children(c, cookie)) {
            if (windows.size() < 2 * MaxWindows)
                windows.push_back(child);
        }
    }
    Reply<xcb_get_property_reply_t> clients(xcb_get_property_reply(c, clientsCookie, nullptr));
    if (clients && clients->format == 32 && clients->type == XCB_ATOM_WINDOW) {
        const auto *list = static_cast<const xcb_window_t *>(xcb_get_property_value(clients.get()));
        windows.insert(windows.end(), list, list + xcb_get_property_value_length(clients.get()) / 4);
    }
    std::sort(windows.begin(), windows.end());
    windows.erase(std::unique(windows.begin(), windows.end()), windows.end());
    return windows;
}

// _NET_WM_STRUT_PARTIAL: left, right, top, bottom widths, then the start and
// end of each along its edge; _NET_WM_STRUT: the widths over whole edges.
void addReservations(std::vector<uint32_t> strut, QSize root, std::vector<Reservation> &out)
{
    if (strut.size() < 4)
        return;
    if (strut.size() < 12)
        strut = {strut[0], strut[1], strut[2], strut[3], 0, uint32_t(root.height() - 1), 0,
                 uint32_t(root.height() - 1), 0, uint32_t(root.width() - 1), 0, uint32_t(root.width() - 1)};
    // Values from another program are kept within the root window.
    auto width = [](uint32_t w, int limit) { return int(std::min<uint32_t>(w, uint32_t(limit))); };
    auto span = [](uint32_t start, uint32_t end, int limit) {
        const int from = int(std::min<uint32_t>(start, uint32_t(limit - 1)));
        const int to = int(std::min<uint32_t>(std::max(start, end), uint32_t(limit - 1)));
        return std::pair{from, to - from + 1};
    };
    const int w = root.width(), h = root.height();
    if (const int l = width(strut[0], w)) {
        const auto [y, length] = span(strut[4], strut[5], h);
        out.push_back({Reservation::Left, QRect(0, y, l, length)});
    }
    if (const int r = width(strut[1], w)) {
        const auto [y, length] = span(strut[6], strut[7], h);
        out.push_back({Reservation::Right, QRect(w - r, y, r, length)});
    }
    if (const int t = width(strut[2], h)) {
        const auto [x, length] = span(strut[8], strut[9], w);
        out.push_back({Reservation::Top, QRect(x, 0, length, t)});
    }
    if (const int b = width(strut[3], h)) {
        const auto [x, length] = span(strut[10], strut[11], w);
        out.push_back({Reservation::Bottom, QRect(x, h - b, length, b)});
    }
}

// No rows at any edge: a panel that hides itself may say so (xfce4-panel,
// once its hiding was turned off and on again), and keeps its rows as a
// dock that reserves nothing does.
bool reservesNothing(const std::vector<uint32_t> &strut)
{
    return strut.size() < 4 || std::all_of(strut.begin(), strut.begin() + 4, [](uint32_t width) { return width == 0; });
}

// The windows whose moves and reservations may move the bar: panels, and
// docks that reserve nothing. Their events count as changes of the desk.
std::unordered_set<xcb_window_t> watchedWindows;

void watch(xcb_connection_t *c, xcb_window_t window, const xcb_get_window_attributes_reply_t &attributes)
{
    if (watchedWindows.size() < MaxWindows)
        watchedWindows.insert(window);
    const uint32_t events = attributes.your_event_mask | XCB_EVENT_MASK_PROPERTY_CHANGE | XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    if (events != attributes.your_event_mask)
        xcb_change_window_attributes(c, window, XCB_CW_EVENT_MASK, &events);
}

bool isDock(xcb_connection_t *c, xcb_get_property_cookie_t typeCookie)
{
    Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(c, typeCookie, nullptr));
    if (!reply || reply->format != 32 || reply->type != XCB_ATOM_ATOM)
        return false;
    const auto *types = static_cast<const xcb_atom_t *>(xcb_get_property_value(reply.get()));
    const xcb_atom_t dock = Atom(c, "_NET_WM_WINDOW_TYPE_DOCK");
    return std::find(types, types + xcb_get_property_value_length(reply.get()) / 4, dock)
           != types + xcb_get_property_value_length(reply.get()) / 4;
}

// The program that made a window: the X server gives each of its clients a
// base for the numbers of its windows, and the connection's set-up tells
// which bits of a number are the client's own.
std::uint32_t owner(xcb_connection_t *c, xcb_window_t window)
{
    return window & ~xcb_get_setup(c)->resource_id_mask;
}

// A window that keeps rows along the monitor's bottom edge without
// reserving them (a panel that hides itself, the strip it leaves to be
// revealed by, or a toolbar the window manager draws itself): the bar stands
// on it as on a panel. Not one that covers much of the monitor (a screen
// saver, a compositor's overlay). A dock wholly off the screen may be the
// strip of a panel that shows (xfce4-panel's).
void readBottomWindows(xcb_connection_t *c, xcb_window_t root, const std::vector<xcb_window_t> &windows,
                       const Desk &desk, std::vector<HidingPanels::Along> &along, std::vector<std::uint32_t> &away)
{
    struct Asked
    {
        xcb_window_t window;
        xcb_get_geometry_cookie_t geometry;
        xcb_translate_coordinates_cookie_t origin;
    };
    std::vector<Asked> asked;
    for (xcb_window_t window : windows)
        asked.push_back({window, xcb_get_geometry(c, window), xcb_translate_coordinates(c, window, root, 0, 0)});
    for (const Asked &a : asked) {
        Reply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(c, a.geometry, nullptr));
        Reply<xcb_translate_coordinates_reply_t> origin(xcb_translate_coordinates_reply(c, a.origin, nullptr));
        if (!geometry || !origin)
            continue;
        const int border = geometry->border_width;
        const QRect rect(origin->dst_x - border, origin->dst_y - border, geometry->width + 2 * border,
                         geometry->height + 2 * border);
        if (rect.bottom() == desk.monitor.bottom() && rect.intersects(desk.monitor)
            && rect.height() <= desk.monitor.height() / 4)
            along.push_back({a.window, owner(c, a.window), {Reservation::Bottom, rect & desk.monitor}});
        else if (!rect.intersects(QRect(QPoint(0, 0), desk.root)))
            away.push_back(a.window);
    }
}

// A window drawn over the others without the window manager, as wide as a
// toolbar: the window manager's own toolbar, where it draws one.
bool isToolbar(const xcb_get_window_attributes_reply_t &attributes, const xcb_get_geometry_reply_t *geometry,
               const QRect &monitor)
{
    return attributes.override_redirect && attributes._class == XCB_WINDOW_CLASS_INPUT_OUTPUT && geometry
           && geometry->width >= monitor.width() / 3;
}

// Reads the reservations of the shown windows among candidates into desk,
// those of bars of the same kind that come after own into desk.later, and
// asks to hear when they change or the window goes.
void readReservations(xcb_connection_t *c, xcb_window_t root, const std::vector<xcb_window_t> &candidates,
                      const DockOrder &own, HidingPanels &hiding, Desk &desk)
{
    const xcb_atom_t partial = Atom(c, "_NET_WM_STRUT_PARTIAL");
    const xcb_atom_t whole = Atom(c, "_NET_WM_STRUT");
    const xcb_atom_t order = Atom(c, DockOrderProperty);
    const xcb_atom_t type = Atom(c, "_NET_WM_WINDOW_TYPE");
    struct Asked
    {
        xcb_window_t window;
        xcb_get_property_cookie_t partial, whole, order, type;
        xcb_get_window_attributes_cookie_t attributes;
        xcb_get_geometry_cookie_t geometry;
    };
    std::vector<Asked> asked;
    for (xcb_window_t window : candidates)
        asked.push_back({window, askCardinals(c, window, partial, 12), askCardinals(c, window, whole, 4),
                         askCardinals(c, window, order, 2), xcb_get_property(c, 0, window, type, XCB_ATOM_ATOM, 0, 16),
                         xcb_get_window_attributes(c, window), xcb_get_geometry(c, window)});
    watchedWindows.clear();
    std::vector<xcb_window_t> quietDocks;
    std::vector<HidingPanels::Along> along;
    for (const Asked &a : asked) {
        std::vector<uint32_t> strut = values(cardinals(c, a.partial));
        const std::vector<uint32_t> plain = values(cardinals(c, a.whole));
        const std::optional<uint64_t> theirOrder = dockOrder(values(cardinals(c, a.order)));
        const bool dock = isDock(c, a.type);
        Reply<xcb_get_window_attributes_reply_t> attributes(xcb_get_window_attributes_reply(c, a.attributes, nullptr));
        Reply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(c, a.geometry, nullptr));
        if (strut.size() < 12)
            strut = plain;
        if (!attributes || attributes->map_state != XCB_MAP_STATE_VIEWABLE)
            continue;
        if (!reservesNothing(strut)) {
            const bool later = theirOrder && DockOrder(*theirOrder, a.window) > own;
            std::vector<Reservation> reserved;
            addReservations(strut, desk.root, reserved);
            for (const Reservation &r : reserved) {
                if (later)
                    desk.later.push_back(r);
                else if (r.edge == Reservation::Bottom)
                    along.push_back({a.window, owner(c, a.window), r});
                else
                    desk.others.push_back(r);
            }
        } else if ((dock && !theirOrder) || isToolbar(*attributes, geometry.get(), desk.monitor)) {
            quietDocks.push_back(a.window);
        } else {
            continue;
        }
        watch(c, a.window, *attributes);
    }
    std::vector<std::uint32_t> away;
    readBottomWindows(c, root, quietDocks, desk, along, away);
    hiding.Read(along, away, desk);
}

// Follows the root window's size, work area, desktops and client list,
// windows coming and going, the reservations of the panels read so far, and
// the window's own reservation reaching the X server.
class DeskFilter : public QObject, public QAbstractNativeEventFilter
{
public:
    DeskFilter(QWidget *window, std::function<void(DeskEvent, uint32_t)> onEvent)
        : QObject(window), m_window(window), m_onEvent(std::move(onEvent))
    {
        xcb_connection_t *c = Connection();
        m_root = RootWindow(c);
        m_rootSize = rootSize(c, m_root);
        m_workArea = Atom(c, "_NET_WORKAREA");
        for (const char *name : {"_NET_CURRENT_DESKTOP", "_NET_CLIENT_LIST", "_NET_DESKTOP_GEOMETRY"})
            m_rootProperties.push_back(Atom(c, name));
        m_struts = {Atom(c, "_NET_WM_STRUT_PARTIAL"), Atom(c, "_NET_WM_STRUT")};
        // Qt listens to some of the root window's events already; keep those.
        Reply<xcb_get_window_attributes_reply_t> reply(
            xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, m_root), nullptr));
        const uint32_t events = (reply ? reply->your_event_mask : 0) | XCB_EVENT_MASK_PROPERTY_CHANGE
                                | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_STRUCTURE_NOTIFY;
        xcb_change_window_attributes(c, m_root, XCB_CW_EVENT_MASK, &events);
        xcb_flush(c);
        qApp->installNativeEventFilter(this);
    }
    ~DeskFilter() override { qApp->removeNativeEventFilter(this); }

    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *) override
    {
        if (eventType == "xcb_generic_event_t") {
            if (const std::optional<Meaning> event = meaning(static_cast<xcb_generic_event_t *>(message)))
                m_onEvent(event->event, event->window);
        }
        return false;
    }

private:
    struct Meaning
    {
        DeskEvent event;
        xcb_window_t window = XCB_WINDOW_NONE;
    };

    std::optional<Meaning> meaning(const xcb_generic_event_t *event)
    {
        switch (event->response_type & 0x7f) {
        case XCB_PROPERTY_NOTIFY: {
            const auto *notify = reinterpret_cast<const xcb_property_notify_event_t *>(event);
            if (notify->window == m_root) {
                if (notify->atom == m_workArea)
                    return Meaning{DeskEvent::WorkAreaChanged};
                return changedIf(std::find(m_rootProperties.begin(), m_rootProperties.end(), notify->atom)
                                 != m_rootProperties.end());
            }
            if (std::find(m_struts.begin(), m_struts.end(), notify->atom) == m_struts.end())
                return std::nullopt;
            if (notify->window == xcb_window_t(m_window->internalWinId()))
                return Meaning{DeskEvent::ReservationArrived};
            return Meaning{DeskEvent::Changed};
        }
        case XCB_MAP_NOTIFY: {
            // Menus and tooltips: the window manager leaves them alone, and
            // they reserve nothing.
            const auto *notify = reinterpret_cast<const xcb_map_notify_event_t *>(event);
            if (!notify->override_redirect) {
                m_popups.erase(notify->window);
                return Meaning{DeskEvent::Changed};
            }
            if (m_popups.size() < MaxWindows)
                m_popups.insert(notify->window);
            return std::nullopt;
        }
        case XCB_CONFIGURE_NOTIFY: {
            const auto *notify = reinterpret_cast<const xcb_configure_notify_event_t *>(event);
            if (notify->window == m_root)
                return rootConfigured(QSize(notify->width, notify->height));
            // A panel, a dock or a toolbar that moved (told to the window itself).
            return changedIf(notify->event == notify->window && watchedWindows.contains(notify->window));
        }
        case XCB_UNMAP_NOTIFY: {
            const xcb_window_t window = reinterpret_cast<const xcb_unmap_notify_event_t *>(event)->window;
            return goneIf(!m_popups.contains(window) || watchedWindows.contains(window), window);
        }
        case XCB_DESTROY_NOTIFY: {
            const xcb_window_t window = reinterpret_cast<const xcb_destroy_notify_event_t *>(event)->window;
            return goneIf(m_popups.erase(window) == 0 || watchedWindows.contains(window), window);
        }
        default:
            return std::nullopt;
        }
    }

    static std::optional<Meaning> changedIf(bool changed)
    {
        return changed ? std::optional(Meaning{DeskEvent::Changed}) : std::nullopt;
    }

    static std::optional<Meaning> goneIf(bool gone, xcb_window_t window)
    {
        return gone ? std::optional(Meaning{DeskEvent::WindowGone, window}) : std::nullopt;
    }

    std::optional<Meaning> rootConfigured(QSize size)
    {
        if (size == m_rootSize)
            return std::nullopt;
        m_rootSize = size;
        return Meaning{DeskEvent::ScreenResized};
    }

    QWidget *m_window;
    std::function<void(DeskEvent, uint32_t)> m_onEvent;
    xcb_window_t m_root = XCB_WINDOW_NONE;
    QSize m_rootSize;
    xcb_atom_t m_workArea = XCB_ATOM_NONE;
    std::vector<xcb_atom_t> m_rootProperties;
    std::vector<xcb_atom_t> m_struts;
    // The windows that were last mapped bypassing the window manager.
    std::unordered_set<xcb_window_t> m_popups;
};

} // namespace

std::optional<Desk> ReadDesk(QWidget *window, const QRect &monitor, bool onlyMonitor, HidingPanels &hiding)
{
    xcb_connection_t *c = Connection();
    if (!c)
        return std::nullopt;
    const xcb_window_t root = RootWindow(c);
    const auto own = xcb_window_t(window->internalWinId());
    std::vector<xcb_window_t> candidates = panelCandidates(c, root);
    std::erase(candidates, own);
    Desk desk{rootSize(c, root), monitor, onlyMonitor, readWorkArea(c, root), {}, {}, readDesktopGeometry(c, root), {}};
    readReservations(c, root, candidates, DockOrder(processDockOrder(), own), hiding, desk);
    xcb_flush(c);
    return desk;
}

void MarkAsDock(QWidget *widget)
{
    xcb_connection_t *c = Connection();
    if (!c)
        return;
    const auto window = xcb_window_t(widget->winId());
    const xcb_atom_t dock = Atom(c, "_NET_WM_WINDOW_TYPE_DOCK");
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, Atom(c, "_NET_WM_WINDOW_TYPE"), XCB_ATOM_ATOM, 32, 1,
                        &dock);
    // flags, functions, decorations, input mode, status
    enum : uint32_t { FlagFunctions = 1, FlagDecorations = 2, FunctionClose = 32 };
    const uint32_t hints[5] = {FlagFunctions | FlagDecorations, FunctionClose, 0, 0, 0};
    const xcb_atom_t motif = Atom(c, "_MOTIF_WM_HINTS");
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, motif, motif, 32, 5, hints);
    // On every desktop, as panels are; the window manager reads this when it
    // maps the window (and the sticky state).
    const uint32_t allDesktops = 0xFFFFFFFF;
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, Atom(c, "_NET_WM_DESKTOP"), XCB_ATOM_CARDINAL, 32, 1,
                        &allDesktops);
    const uint64_t order = processDockOrder();
    const uint32_t words[2] = {uint32_t(order >> 32), uint32_t(order)};
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, Atom(c, DockOrderProperty), XCB_ATOM_CARDINAL, 32, 2,
                        words);
    xcb_flush(c);
    SetSticky(widget);
}

void ReserveBottom(QWidget *widget, const QRect &place, int rows)
{
    xcb_connection_t *c = Connection();
    if (!c)
        return;
    const auto window = xcb_window_t(widget->winId());
    const xcb_atom_t partial = Atom(c, "_NET_WM_STRUT_PARTIAL");
    const xcb_atom_t whole = Atom(c, "_NET_WM_STRUT");
    if (rows <= 0 || place.isEmpty()) {
        xcb_delete_property(c, window, partial);
        xcb_delete_property(c, window, whole);
    } else {
        const std::array<uint32_t, 12> strut = {0, 0, 0, uint32_t(rows), 0, 0, 0, 0, 0, 0,
                                                uint32_t(place.left()), uint32_t(place.right())};
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, partial, XCB_ATOM_CARDINAL, 32, 12, strut.data());
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, whole, XCB_ATOM_CARDINAL, 32, 4, strut.data());
    }
    xcb_flush(c);
}

void TakeFocus(QWidget *widget)
{
    xcb_connection_t *c = Connection();
    if (!c || !widget->internalWinId())
        return;
    // The compositor passes the keyboard on a request to the window manager
    // with a time it believes: Qt's asks with the time of the last event it
    // had (the click on the window, say).
    if (OnXWayland()) {
        widget->activateWindow();
        return;
    }
    xcb_set_input_focus(c, XCB_INPUT_FOCUS_PARENT, xcb_window_t(widget->internalWinId()), XCB_CURRENT_TIME);
    xcb_flush(c);
}

void WatchDesk(QWidget *window, std::function<void(DeskEvent, uint32_t)> onEvent)
{
    if (!Connection())
        return;
    new DeskFilter(window, std::move(onEvent));
}

} // namespace plat::x11
