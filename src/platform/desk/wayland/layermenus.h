#pragma once

#include <QEvent>
#include <QObject>
#include <QPoint>
#include <QPointer>

#include <memory>
#include <vector>

class QMenu;
class QWidget;

namespace plat {

namespace wl {
class LayerSurface;
}

// Shows a QMenu and its submenus as popups of a layer surface, so that the
// compositor stacks them above the bar, keeps them on the output and closes
// them on a click outside the program. Qt keeps the menus' own work (items,
// submenus, keyboard, choosing): the menus are shown to Qt but not on
// screen, each is painted into its popup, and the seat's events on the
// popups and the bar reach them as the X server's would.
class LayerMenus : public QObject
{
    Q_OBJECT

public:
    // bar is the widget the layer surface shows; both outlive this object.
    LayerMenus(QWidget &bar, wl::LayerSurface &surface);
    ~LayerMenus() override;

    // Opens menu at that point of the bar.
    void Popup(QMenu &menu, QPoint at);
    bool IsOpen() const { return !m_open.empty(); }
    // The seat's events on the bar itself while a menu is open, at a point
    // of the bar.
    void BarMotion(QPoint at);
    void BarButton(Qt::MouseButton button, bool pressed, QPoint at);
    void Key(int key, Qt::KeyboardModifiers modifiers, const QString &text, bool pressed);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct Open;

    void prepare(QMenu &menu);
    void opened(QMenu &menu);
    void closed(QMenu &menu);
    void closeAll();
    Open *openOf(const QMenu *menu) const;
    void mouse(QEvent::Type type, QPoint global, Qt::MouseButton button);

    QWidget &m_bar;
    wl::LayerSurface &m_surface;
    QPoint m_at;
    Qt::MouseButtons m_buttons;
    // The bar took the keyboard for the menus open now.
    bool m_tookKeyboard = false;
    // The menus open, the first at the bottom.
    std::vector<std::unique_ptr<Open>> m_open;
};

} // namespace plat
