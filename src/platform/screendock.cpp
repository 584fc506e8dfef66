#include "screendock.h"

#include "x11dock.h"

#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <QWidget>

namespace plat {

namespace {

// Menus and tooltips come and go without changing anybody's place.
bool isTransientPopup(const QWidget *widget)
{
    return widget->windowType() == Qt::Popup || widget->windowType() == Qt::ToolTip;
}

} // namespace

ScreenDock::ScreenDock(QWidget *window) : QObject(window), m_window(window)
{
    followPrimaryScreen();
    connect(qApp, &QGuiApplication::primaryScreenChanged, this, [this] {
        followPrimaryScreen();
        Realign();
    });
    x11::WatchWorkArea(this, [this] { scheduleRealign(); });
    // The window's own moves and the program's other windows coming and going.
    qApp->installEventFilter(this);
}

QRect ScreenDock::Geometry() const
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    if (!screen)
        return m_window->geometry();
    const QRect area = screen->availableGeometry();
    const int height = qRound(m_designHeight * screen->logicalDotsPerInchY() / 96.0);
    return QRect(area.left(), area.bottom() + 1 - height, area.width(), height);
}

void ScreenDock::Realign()
{
    m_realignPending = false;
    if (!m_window->isVisible() || m_window->isMinimized())
        return;
    const QRect target = Geometry();
    if (m_window->geometry() == target)
        return;
    m_window->setFixedSize(target.size());
    m_window->setGeometry(target);
}

void ScreenDock::ApplyWindowHints()
{
    x11::ForbidMoveAndResize(m_window);
}

bool ScreenDock::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::Move:
    case QEvent::Resize:
        if (watched == m_window && m_window->isVisible() && m_window->geometry() != Geometry())
            scheduleRealign();
        break;
    case QEvent::Show:
    case QEvent::Hide:
        if (auto *widget = qobject_cast<QWidget *>(watched); widget && widget->isWindow() && !isTransientPopup(widget))
            scheduleRealign();
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

void ScreenDock::scheduleRealign()
{
    if (m_realignPending)
        return;
    m_realignPending = true;
    QTimer::singleShot(0, this, &ScreenDock::Realign);
}

void ScreenDock::followPrimaryScreen()
{
    for (auto &connection : m_screenConnections)
        disconnect(connection);
    if (QScreen *screen = QGuiApplication::primaryScreen()) {
        m_screenConnections[0] = connect(screen, &QScreen::availableGeometryChanged, this, &ScreenDock::Realign);
        m_screenConnections[1] = connect(screen, &QScreen::logicalDotsPerInchChanged, this, &ScreenDock::Realign);
    }
}

} // namespace plat
