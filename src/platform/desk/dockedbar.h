#pragma once

#include "presenter.h"

#include <QObject>
#include <QPoint>
#include <QRect>

#include <functional>
#include <memory>

class QMenu;
class QWidget;

namespace plat::desk {

// A top-level window kept as a bar along the bottom of this desktop, as its
// windowing system allows: an EWMH dock on X11, a layer surface where a
// Wayland compositor offers the layer shell. It puts the window in its
// place, shows its pixels and its menus, and follows the desktop as it
// changes. Made for one window (desk::DockBar) and owned by its maker; the
// window must outlive it.
class DockedBar : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    // The bar's height in design pixels (96 dpi), scaled for the display.
    virtual void SetDesignHeight(int designPixels) = 0;
    // Where the window belongs now, in the screen's pixels.
    virtual QRect Geometry() const = 0;
    // How the window's pixels reach the screen, for its native window of
    // now; drawnAlone as for desk::ChoosePresenter().
    virtual std::unique_ptr<Presenter> MakePresenter(Presenter::PaintFunction paint, bool drawnAlone) = 0;

    // The window's native window has just been made, and is not shown yet.
    virtual void WindowCreated() {}
    // The window has just been shown, or hidden.
    virtual void WindowShown() = 0;
    virtual void WindowHidden() {}

    // Opens menu with its top-left corner at a point of the screen on the bar.
    virtual void Popup(QMenu &menu, QPoint global) = 0;
    // Opens a menu of the window (open does) on a request from outside the
    // program, with no input event of the program's behind it.
    virtual void OpenMenuFromOutside(std::function<void()> open) { open(); }

signals:
    // The windowing system has gone, and the session with it.
    void SessionLost();
};

} // namespace plat::desk
