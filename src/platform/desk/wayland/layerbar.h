#pragma once

#include "dockedbar.h"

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
// shell instead (the wlroots compositors), a bar window is shown as a
// layer surface of the program's own Wayland connection: along the bottom
// edge of the primary output (or the first), on the top layer, reserving
// its rows, on every workspace. The window itself stays with Qt on XWayland,
// shown to Qt but never on screen; its pixels reach the surface through a
// LayerPresenter, the pointer on the surface reaches the window as Qt events,
// and its menus open as popups of the surface (LayerMenus). The surface
// takes the keyboard when it is clicked (where the layer shell can) and
// while a menu is open.
class LayerBar : public desk::DockedBar
{
    Q_OBJECT

public:
    // Qt runs on X11 in a Wayland session whose compositor offers the layer
    // shell (wl::Display::WithLayerShell() says which count).
    static bool Available();

    // Shows the window to Qt, but never on screen.
    explicit LayerBar(QWidget *window);
    ~LayerBar() override;

    void SetDesignHeight(int designPixels) override { m_designHeight = designPixels; }
    // The bottom of the primary screen, as high as the bar.
    QRect Geometry() const override;
    // The surface's own buffers, whatever drawnAlone.
    std::unique_ptr<Presenter> MakePresenter(Presenter::PaintFunction paint, bool drawnAlone) override;
    // Makes the surface, or takes it away.
    void WindowShown() override;
    void WindowHidden() override;
    // Opens menu as a popup of the surface, at a point on the bar (the pointer's).
    void Popup(QMenu &menu, QPoint global) override;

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
