#pragma once

#include "presenter.h"

#include <QImage>
#include <QRect>
#include <QRegion>

namespace plat {

namespace wl {
class Surface;
}

// The third way to the screen, beside the two of presenter.h: a form shown
// as a surface of the program's own Wayland connection (a bar on the layer
// shell). What changes is gathered until the compositor asks for a frame;
// the frame then starts from the pixels on screen, moved by every scroll
// since the last one, and paints only what they leave out. A line scrolled
// one column every tick moves, at each frame, by the ticks that passed.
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
    QRegion draw(QImage &buffer, const QImage &shown);
    bool pending() const { return m_full || m_dx != 0 || !m_repaint.isEmpty(); }

    PaintFunction m_paint;
    wl::Surface *m_surface = nullptr;
    // The scroll since the last frame: one area, moved m_dx columns.
    QRect m_area;
    int m_dx = 0;
    QRegion m_repaint;
    bool m_full = true;
};

} // namespace plat
