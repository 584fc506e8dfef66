#include "x11display.h"

#include <xcb/xcb.h>

namespace plat {

QString WhyNoX11Display()
{
    const QByteArray display = qgetenv("DISPLAY");
    if (display.isEmpty())
        return QStringLiteral("no X display could be opened: DISPLAY is not set");
    xcb_connection_t *connection = xcb_connect(display.constData(), nullptr);
    const bool failed = xcb_connection_has_error(connection);
    xcb_disconnect(connection); // also frees a connection that failed
    if (failed) {
        // Bounded: the variable is shown at most this long.
        const QString shown = QString::fromLocal8Bit(display.left(200));
        return QStringLiteral("no X display could be opened at DISPLAY=%1").arg(shown);
    }
    return {};
}

} // namespace plat
