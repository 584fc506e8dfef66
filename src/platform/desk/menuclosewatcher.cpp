/*
 * An application-wide event filter picks out popup windows being hidden and queues the callback
 * for each.
 */
#include "menuclosewatcher.h"

#include <QApplication>
#include <QEvent>
#include <QWidget>

#include <utility>

namespace plat {

MenuCloseWatcher::MenuCloseWatcher(QObject *parent, std::function<void()> onClosed)
    : QObject(parent), m_onClosed(std::move(onClosed))
{
    qApp->installEventFilter(this);
}

bool MenuCloseWatcher::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Hide) {
        auto *widget = qobject_cast<QWidget *>(watched);
        if (widget && widget->windowType() == Qt::Popup)
            QMetaObject::invokeMethod(this, m_onClosed, Qt::QueuedConnection);
    }
    // QObject's own filter returns false, so the watched widget still gets its event.
    return QObject::eventFilter(watched, event);
}

} // namespace plat
