#include "keyboardholder.h"

#include "x11window.h"

#include <QApplication>
#include <QEvent>
#include <QWidget>
#include <QWindow>

namespace plat {

KeyboardHolder::~KeyboardHolder()
{
    delete m_window;
}

void KeyboardHolder::Hold(QPoint at, std::uint32_t time)
{
    m_time = time;
    if (!m_window) {
        m_window = new QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint);
        m_window->setAttribute(Qt::WA_DeleteOnClose);
        m_window->setFixedSize(1, 1);
        m_window->winId();
        m_window->windowHandle()->installEventFilter(this);
        qApp->installEventFilter(this);
    }
    m_window->move(at);
    if (m_window->isVisible())
        x11::RequestActivation(m_window, m_time);
    else
        m_window->show();
    // No menu came of it: nothing to hold the keyboard for.
    QMetaObject::invokeMethod(this, &KeyboardHolder::releaseOnceMenusClose, Qt::QueuedConnection);
}

bool KeyboardHolder::eventFilter(QObject *watched, QEvent *event)
{
    // A window manager activates only a window it has taken in: the request
    // waits until the window is on screen.
    if (m_window && watched == m_window->windowHandle() && event->type() == QEvent::Expose
        && m_window->windowHandle()->isExposed())
        x11::RequestActivation(m_window, m_time);
    if (event->type() == QEvent::Hide) {
        auto *widget = qobject_cast<QWidget *>(watched);
        if (widget && widget->windowType() == Qt::Popup)
            QMetaObject::invokeMethod(this, &KeyboardHolder::releaseOnceMenusClose, Qt::QueuedConnection);
    }
    return QObject::eventFilter(watched, event);
}

void KeyboardHolder::releaseOnceMenusClose()
{
    if (!m_window || QApplication::activePopupWidget())
        return;
    qApp->removeEventFilter(this);
    m_window->close();
}

} // namespace plat
