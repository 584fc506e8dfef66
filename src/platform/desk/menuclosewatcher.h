#pragma once

#include <QObject>

#include <functional>

namespace plat {

// Calls onClosed from the event loop each time a menu of the program has
// closed: a popup still counts as the active one while it hides, so the
// callee, asked a moment later, can tell whether any other is still open.
// Watches the whole application while it lives; owned by its parent.
class MenuCloseWatcher : public QObject
{
public:
    MenuCloseWatcher(QObject *parent, std::function<void()> onClosed);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    std::function<void()> m_onClosed;
};

} // namespace plat
