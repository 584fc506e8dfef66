#pragma once

#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QTimer>

#include <functional>

class QWidget;

namespace plat {

// Holds the keyboard for a menu opened from outside the program (a key the
// desktop binds to a command) on XWayland. There the compositor passes keys
// to X clients only while one of their windows has the focus, and a menu, a
// popup, cannot have it; the bar could, but would keep it once the menu has
// gone. This one-pixel window takes it at a point of the screen while a menu
// of the program is open; as it goes, the compositor gives the keyboard back
// to the window that had it, a Wayland window's included. Owned by its
// parent; the window is its own.
class KeyboardHolder : public QObject
{
    Q_OBJECT

public:
    explicit KeyboardHolder(QObject *parent = nullptr);
    ~KeyboardHolder() override;

    // Takes the keyboard at that point, then calls open (which opens the
    // menu), and lets the keyboard go once no menu of the program is open.
    void Hold(QPoint at, std::function<void()> open);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void opened();
    void releaseOnceMenusClose();

    QPointer<QWidget> m_window;
    // While the window is there: the menus' closing, after which it goes.
    QObject *m_menus = nullptr;
    std::function<void()> m_open;
    // A compositor that gives no keyboard: the menu opens all the same.
    QTimer m_giveUp;
};

} // namespace plat
