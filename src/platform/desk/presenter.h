#pragma once

#include <QRegion>
#include <QSize>

#include <functional>
#include <memory>

class QPainter;
class QWidget;

namespace plat {

// How a widget's client pixels reach the screen: the one way from "this
// changed" to pixels. A drawing works out what changed and says so here; the
// presenter moves, paints and sends the pixels. Coordinates are client pixels.
class Presenter
{
public:
    // Paints the widget's client pixels within region.
    using PaintFunction = std::function<void(QPainter &, const QRegion &)>;

    virtual ~Presenter() = default;

    // Moves area's pixels dx columns sideways; the columns that move in are
    // painted anew.
    virtual void Scroll(const QRect &area, int dx) = 0;
    virtual void Repaint(const QRegion &region) = 0;
    // One rectangle painted anew, for a presenter that can take it without
    // region arithmetic.
    virtual void RepaintRect(const QRect &rect) { Repaint(QRegion(rect)); }
    // Puts what changed since the last flush on screen.
    virtual void Flush() = 0;

    // What the client pixels are made of, for a presenter that draws ahead:
    // a background, and a layer painted over it (what the widget's surfaces
    // draw). The paint function paints both, the background first.
    virtual void SetLayers(PaintFunction /*background*/, PaintFunction /*layer*/) {}
    // The layer alone moved dx columns sideways, over a background that is
    // the same in every column of uniform; changed bounds the pixels that
    // differ now. Within uniform the pixels move with the layer; the rest of
    // changed is painted anew. Shown at once, as after a flush.
    virtual void Slide(const QRect &uniform, const QRect &changed, int dx);

    // The widget's own events, forwarded: a paint event (called from within
    // the widget's paintEvent) and a new size.
    virtual void PaintEvent(const QRegion &region) = 0;
    virtual void Resize(QSize size) = 0;
};

// Qt's own path: scrolls and repaints go through the widget's backing store,
// which Qt puts on screen on its next pass through the event loop. The other
// presenters are x11::DirectWindow, a child X11 window fed from pixmaps in the
// X server (x11::ChoosePresenter() picks between it and this one), and
// LayerPresenter, the Wayland layer surface's buffers (LayerBar makes it);
// desk::ChoosePresenter() and a docked bar choose among them.
std::unique_ptr<Presenter> NewWidgetPresenter(QWidget *widget, Presenter::PaintFunction paint);

} // namespace plat
