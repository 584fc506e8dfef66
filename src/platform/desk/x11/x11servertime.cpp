/*
 * Gets a timestamp from the X server by changing a property on a private window and catching the
 * resulting event in a native event filter. The filter and a timeout timer both end in the same
 * answer step, which hands over the time and schedules the object's deletion.
 */
#include "x11servertime.h"

#include "x11window.h"

#include <QCoreApplication>

#include <xcb/xcb.h>

#include <utility>

namespace plat::x11 {

namespace {

// How long the X server may take to answer a request of its own client.
constexpr int AnswerWaitMs = 1000;

} // namespace

void ServerTime::Read(std::function<void(uint32_t)> then)
{
    if (!Connection()) {
        then(XCB_CURRENT_TIME);
        return;
    }
    // Nobody keeps the pointer: the object owns itself until answer() calls deleteLater().
    new ServerTime(std::move(then));
}

ServerTime::ServerTime(std::function<void(uint32_t)> then) : m_then(std::move(then))
{
    xcb_connection_t *c = Connection();
    m_window = xcb_generate_id(c);
    const uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
    // The event mask is set at creation, so the property change that follows is already reported.
    xcb_create_window(c, XCB_COPY_FROM_PARENT, m_window, RootWindow(c), -1, -1, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &events);
    // Nothing appended is still a change, and an event.
    xcb_change_property(c, XCB_PROP_MODE_APPEND, m_window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, 0, nullptr);
    xcb_flush(c);
    qApp->installNativeEventFilter(this);
    m_giveUp.setSingleShot(true);
    connect(&m_giveUp, &QTimer::timeout, this, [this] { answer(XCB_CURRENT_TIME); });
    m_giveUp.start(AnswerWaitMs);
}

ServerTime::~ServerTime()
{
    qApp->removeNativeEventFilter(this);
    if (xcb_connection_t *c = Connection()) {
        xcb_destroy_window(c, m_window);
        xcb_flush(c);
    }
}

bool ServerTime::nativeEventFilter(const QByteArray &eventType, void *message, qintptr *)
{
    if (eventType != "xcb_generic_event_t" || !m_then)
        return false;
    const auto *event = static_cast<const xcb_generic_event_t *>(message);
    // The mask drops the bit that marks events sent by a client: 0x9c becomes 0x1c,
    // PropertyNotify.
    if ((event->response_type & 0x7f) != XCB_PROPERTY_NOTIFY)
        return false;
    const auto *notify = reinterpret_cast<const xcb_property_notify_event_t *>(event);
    if (notify->window != m_window)
        return false;
    // Not from inside Qt's dispatch of the event.
    const uint32_t time = notify->time;
    QMetaObject::invokeMethod(this, [this, time] { answer(time); }, Qt::QueuedConnection);
    return true;
}

void ServerTime::answer(uint32_t time)
{
    m_giveUp.stop();
    // Emptying m_then first lets a queued answer and the timeout both arrive, yet the callback
    // runs once.
    if (const std::function<void(uint32_t)> then = std::exchange(m_then, nullptr))
        then(time);
    deleteLater();
}

} // namespace plat::x11
