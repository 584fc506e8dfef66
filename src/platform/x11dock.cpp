/*
 * Tells the window manager what the user may do with one window, and watches the desktop's work
 * area, both over the X connection that Qt already holds. The first is a single property write.
 * The watch installs a native event filter in the application: it sees the raw X events as Qt
 * reads them, picks out changes of one root window property and calls back. Without an X
 * connection neither does anything.
 */
#include "x11dock.h"

#include "x11window.h"

#include <QAbstractNativeEventFilter>
#include <QGuiApplication>
#include <QObject>
#include <QWidget>

#include <xcb/xcb.h>

namespace plat::x11 {

namespace {

// Being a child of the owner, it is deleted along with it, and the destructor then takes it off
// the application's filters.
class WorkAreaFilter : public QObject, public QAbstractNativeEventFilter
{
public:
    WorkAreaFilter(QObject *owner, std::function<void()> onChange)
        : QObject(owner), m_onChange(std::move(onChange))
    {
        xcb_connection_t *c = Connection();
        m_workArea = Atom(c, "_NET_WORKAREA");
        m_root = RootWindow(c);
        // Qt already listens to the root window's properties; ask anyway so
        // the watch does not hang on that detail.
        const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
        // An event mask set on a window replaces the connection's earlier one, and this connection
        // is Qt's: the bits already selected are read and kept, or Qt would lose those events.
        const auto cookie = xcb_get_window_attributes(c, m_root);
        xcb_get_window_attributes_reply_t *reply = xcb_get_window_attributes_reply(c, cookie, nullptr);
        const uint32_t events = (reply ? reply->your_event_mask : 0) | mask;
        free(reply);
        xcb_change_window_attributes(c, m_root, XCB_CW_EVENT_MASK, &events);
        xcb_flush(c);
        qApp->installNativeEventFilter(this);
    }
    ~WorkAreaFilter() override { qApp->removeNativeEventFilter(this); }

    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *) override
    {
        if (eventType != "xcb_generic_event_t")
            return false;
        const auto *event = static_cast<xcb_generic_event_t *>(message);
        // The top bit only marks events that a client sent with SendEvent, so it is masked off
        // before comparing.
        if ((event->response_type & 0x7f) == XCB_PROPERTY_NOTIFY) {
            const auto *notify = reinterpret_cast<const xcb_property_notify_event_t *>(event);
            if (notify->window == m_root && notify->atom == m_workArea)
                m_onChange();
        }
        // False passes the event on, so Qt still handles it.
        return false;
    }

private:
    std::function<void()> m_onChange;
    xcb_atom_t m_workArea = XCB_ATOM_NONE;
    xcb_window_t m_root = XCB_WINDOW_NONE;
};

} // namespace

void ForbidMoveAndResize(QWidget *widget)
{
    xcb_connection_t *c = Connection();
    if (!c)
        return;
    // flags, functions, decorations, input mode, status
    enum : uint32_t { FlagFunctions = 1, FlagDecorations = 2, FunctionClose = 32 };
    // Flags 1 | 2 = 3 say that the next two fields count. Functions names close alone, which
    // leaves out moving and resizing; decorations 0 asks for no frame.
    const uint32_t hints[5] = {FlagFunctions | FlagDecorations, FunctionClose, 0, 0, 0};
    const xcb_atom_t motif = Atom(c, "_MOTIF_WM_HINTS");
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, xcb_window_t(widget->winId()), motif, motif, 32, 5,
                        hints);
    xcb_flush(c);
}

void WatchWorkArea(QObject *owner, std::function<void()> onChange)
{
    if (!Connection())
        return;
    new WorkAreaFilter(owner, std::move(onChange));
}

} // namespace plat::x11
