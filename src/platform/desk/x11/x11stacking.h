#pragma once

#include <QAbstractNativeEventFilter>
#include <QObject>
#include <QRect>

#include <cstdint>
#include <functional>

class QWidget;

namespace plat::x11 {

// Keeps a window that stays on top where it belongs in the stacking order:
// out of the band above the others while the active window on its monitor
// is fullscreen (as the desktop's panels go under it), back in it once that
// window leaves fullscreen or loses the focus; and, where no window manager
// keeps a band above the others (twm, or none), raised again whenever
// another window covers it. Does nothing when the program does not run on X11.
class StackingKeeper : public QObject, public QAbstractNativeEventFilter
{
public:
    // monitor: the monitor the window stands on, in the root window's pixels.
    StackingKeeper(QWidget *window, std::function<QRect()> monitor);
    ~StackingKeeper() override;

    // The window's native window was made (again): it is watched from now on.
    void WindowCreated();

    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *) override;

private:
    void watchActiveWindow();
    bool activeIsFullscreenHere() const;
    void followActiveWindow();
    void raiseWhenCovered() const;
    void raise() const;

    QWidget *m_window;
    std::function<QRect()> m_monitor;
    std::uint32_t m_root = 0;
    std::uint32_t m_active = 0;
    std::uint32_t m_activeAtom = 0;
    std::uint32_t m_stateAtom = 0;
    bool m_underFullscreen = false;
};

} // namespace plat::x11
