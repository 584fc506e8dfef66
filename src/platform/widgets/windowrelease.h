#pragma once

#include <QMetaObject>
#include <QWidget>

#include <utility>

namespace plat {

// A hidden window's native window and backing store are of no use until it
// shows again, which makes them anew. release (the widget's own destroy(),
// which only the widget may call) runs once the event loop comes round, if
// the window is still hidden and still has them: the hide may come from the
// window's own events, a close or a menu that is still closing.
template<class Release>
void ReleaseNativeWindowLater(QWidget *window, Release release)
{
    QMetaObject::invokeMethod(window, [window, release = std::move(release)] {
        if (!window->isVisible() && window->testAttribute(Qt::WA_WState_Created))
            release();
    }, Qt::QueuedConnection);
}

} // namespace plat
