#pragma once

#include "presenter.h"

#include <QImage>
#include <QRect>
#include <QRegion>

namespace plat {

namespace wl {
class Surface;
}

// What changed on a surface since its last frame, and how the next frame
// is made from the one on screen: its pixels moved by every scroll since,
// then painted anew where the moves leave them out (the columns that moved
// in) and where something was repainted. Coordinates are surface pixels.
class FrameChanges
{
public:
    // Moves area's pixels dx columns sideways; two different areas moved
    // between frames make the next frame a whole repaint.
    void Scroll(const QRect &area, int dx);
    void Repaint(const QRegion &region) { m_repaint += region; }
    void RepaintAll() { m_full = true; }
    bool Pending() const { return m_full || m_dx != 0 || !m_repaint.isEmpty(); }
    // Draws the next frame of a surface of that size into buffer (scale
    // buffer pixels per surface pixel) from shown, the frame on screen
    // (null: none, all is painted), and returns what changed. The changes
    // are forgotten.
    QRegion Draw(QImage &buffer, const QImage &shown, QSize size, int scale, const Presenter::PaintFunction &paint);

private:
    QRect m_area;
    int m_dx = 0;
    QRegion m_repaint;
    bool m_full = true;
};

// The third way to the screen, beside the two of presenter.h: a form shown
// as a surface of the program's own Wayland connection (a bar on the layer
// shell). What changes is gathered until the compositor asks for a frame
// (FrameChanges): a line scrolled one column every tick moves, at each
// frame, by the ticks that passed.
class LayerPresenter : public Presenter
{
public:
    explicit LayerPresenter(PaintFunction paint) : m_paint(std::move(paint)) {}
    ~LayerPresenter() override;

    // The surface drawn into from now on; null while there is none.
    void SetSurface(wl::Surface *surface);

    void Scroll(const QRect &area, int dx) override;
    void Repaint(const QRegion &region) override;
    void Flush() override;
    void PaintEvent(const QRegion &region) override;
    void Resize(QSize size) override;

private:
    PaintFunction m_paint;
    wl::Surface *m_surface = nullptr;
    FrameChanges m_changes;
};

} // namespace plat
