#include "keyboardholder.h"

#include "menuclosewatcher.h"

#include <QApplication>
#include <QEvent>
#include <QWidget>

#include <utility>

namespace plat {

namespace {

// How long the compositor may take to give the window the keyboard.
constexpr int ActivationWaitMs = 1000;

} // namespace

KeyboardHolder::KeyboardHolder(QObject *parent) : QObject(parent)
{
    m_giveUp.setSingleShot(true);
    m_giveUp.setInterval(ActivationWaitMs);
    connect(&m_giveUp, &QTimer::timeout, this, &KeyboardHolder::opened);
}

KeyboardHolder::~KeyboardHolder()
{
    delete m_window;
}

// A window made afresh each time: Qt asks for its activation once the window
// manager has mapped it, with the time of the properties Qt has just set on
// it, the X server's time of now, which a compositor believes. The menu opens
// once the window has the keyboard: opened before, it would be closed by Qt
// as the program, having just lost the keyboard, learns that it has.
void KeyboardHolder::Hold(QPoint at, std::function<void()> open)
{
    m_open = std::move(open);
    if (!m_window) {
        m_window = new QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint);
        m_window->setAttribute(Qt::WA_DeleteOnClose);
        m_window->setFixedSize(1, 1);
        m_window->installEventFilter(this);
    }
    if (!m_menus)
        m_menus = new MenuCloseWatcher(this, [this] { releaseOnceMenusClose(); });
    m_window->move(at);
    m_window->show();
    if (m_window->isActiveWindow()) {
        opened();
        return;
    }
    m_window->activateWindow();
    m_giveUp.start();
}

bool KeyboardHolder::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::WindowActivate && watched == m_window && m_open)
        QMetaObject::invokeMethod(this, &KeyboardHolder::opened, Qt::QueuedConnection);
    return QObject::eventFilter(watched, event);
}

void KeyboardHolder::opened()
{
    m_giveUp.stop();
    if (const std::function<void()> open = std::exchange(m_open, nullptr))
        open();
    // No menu came of it: nothing to hold the keyboard for.
    releaseOnceMenusClose();
}

void KeyboardHolder::releaseOnceMenusClose()
{
    if (!m_window || m_open || QApplication::activePopupWidget())
        return;
    // Not deleted here: this may be its own call.
    if (QObject *menus = std::exchange(m_menus, nullptr))
        menus->deleteLater();
    m_window->close();
}

} // namespace plat
