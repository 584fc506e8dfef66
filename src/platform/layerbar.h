#pragma once

#include "presenter.h"

#include <QList>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QRect>

#include <memory>

class QMenu;
class QWidget;
struct wl_output;

namespace plat {

class LayerMenus;
class LayerPresenter;

namespace wl {
class LayerSurface;
}

// Where the compositor ignores what X11 docks ask for and offers the layer
// shell instead (wlroots compositors, KWin), a bar window is shown as a
// layer surface of the program's own Wayland connection: along the bottom
// edge of the primary output (or the first), on the top layer, reserving
// its rows, on every workspace. The window itself stays with Qt on XWayland,
// shown to Qt but never on screen; its pixels reach the surface through a
// LayerPresenter, the pointer on the surface reaches the window as Qt events,
// and its menus open as popups of the surface (LayerMenus). The surface
// takes the keyboard when it is clicked (where the layer shell can) and
// while a menu is open.
class LayerBar : public QObject
{
    Q_OBJECT

public:
    // Qt runs on X11 in a Wayland session whose compositor offers the layer shell.
    static bool Available();

    explicit LayerBar(QWidget *window);
    ~LayerBar() override;

    // The bar's height in design pixels (96 dpi), scaled for the display.
    void SetDesignHeight(int designPixels) { m_designHeight = designPixels; }
    // The way of the window's pixels to the surface.
    std::unique_ptr<Presenter> MakePresenter(Presenter::PaintFunction paint);
    // Makes the surface, or takes it away.
    void Show();
    void Hide();
    // Where the window belongs: the bottom of the primary screen, as high
    // as the bar.
    QRect Geometry() const;
    // Opens menu at a point of the screen on the bar (the pointer's).
    void Popup(QMenu &menu, QPoint global);

signals:
    // The compositor has gone, and the session with it.
    void SessionLost();

private:
    class Input;

    int height() const;
    void followResolution();
    void place(QSize size);

    QWidget *m_window;
    int m_designHeight = 0;
    wl_output *m_output = nullptr;
    std::unique_ptr<wl::LayerSurface> m_surface;
    std::unique_ptr<Input> m_input;
    LayerPresenter *m_presenter = nullptr; // owned by the window
    QPointer<LayerMenus> m_menus;
    QList<QMetaObject::Connection> m_screenConnections;
};

} // namespace plat
