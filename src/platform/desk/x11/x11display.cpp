#include "x11display.h"

#include <xcb/xcb.h>

#include <future>
#include <memory>
#include <thread>

namespace plat {

QString WhyNoX11Display(std::chrono::milliseconds limit)
{
    const QByteArray display = qgetenv("DISPLAY");
    if (display.isEmpty())
        return QStringLiteral("no X display could be opened: DISPLAY is not set");
    // Bounded: the variable is shown at most this long.
    const QString shown = QString::fromLocal8Bit(display.left(200));
    // xcb_connect() blocks until the server has answered the connection
    // setup, which it may never do; it runs on a thread of its own that is
    // left behind, blocked, when the program ends for want of an answer.
    auto opened = std::make_shared<std::promise<bool>>();
    std::future<bool> answer = opened->get_future();
    std::thread([display, opened] {
        xcb_connection_t *connection = xcb_connect(display.constData(), nullptr);
        const bool failed = xcb_connection_has_error(connection);
        xcb_disconnect(connection); // also frees a connection that failed
        opened->set_value(!failed);
    }).detach();
    if (answer.wait_for(limit) == std::future_status::timeout) {
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(limit).count();
        return QStringLiteral("the X display at DISPLAY=%1 did not answer within %2 seconds").arg(shown).arg(seconds);
    }
    if (!answer.get())
        return QStringLiteral("no X display could be opened at DISPLAY=%1").arg(shown);
    return {};
}

} // namespace plat
