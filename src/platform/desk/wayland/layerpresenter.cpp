#include "layerpresenter.h"

#include "waylandsurface.h"

#include <QPainter>

#include <cstdlib>
#include <cstring>

namespace plat {

namespace {

// Copies area's pixels from shown into buffer moved dx columns; scale is
// the buffer pixels per surface pixel.
void moveColumns(QImage &buffer, const QImage &shown, const QRect &area, int dx, int scale)
{
    const int width = (area.width() - std::abs(dx)) * scale;
    const int from = (area.left() + qMax(0, -dx)) * scale;
    const int to = (area.left() + qMax(0, dx)) * scale;
    const int top = area.top() * scale;
    const int bottom = qMin((area.bottom() + 1) * scale, buffer.height());
    for (int y = top; y < bottom; ++y) {
        std::memcpy(buffer.scanLine(y) + to * 4, shown.constScanLine(y) + from * 4, std::size_t(width) * 4);
    }
}

} // namespace

void FrameChanges::Scroll(const QRect &area, int dx)
{
    if (area.isEmpty() || dx == 0)
        return;
    if (m_dx != 0 && area != m_area) {
        m_full = true; // two areas moved between frames: not worth composing
        return;
    }
    // What waits to be painted moves with the pixels around it.
    const QRegion inside = m_repaint & area;
    m_repaint = (m_repaint - area) + (inside.translated(dx, 0) & area);
    m_area = area;
    m_dx += dx;
}

QRegion FrameChanges::Draw(QImage &buffer, const QImage &shown, QSize size, int scale,
                           const Presenter::PaintFunction &paint)
{
    const QRect all(QPoint(0, 0), size);
    QRegion changed;
    QRegion painted = m_repaint;
    if (m_full || shown.isNull() || shown.size() != buffer.size()) {
        painted = all;
    } else {
        std::memcpy(buffer.bits(), shown.constBits(), std::size_t(buffer.sizeInBytes()));
        const QRect area = m_area & all;
        if (m_dx != 0 && !area.isEmpty()) {
            changed += area;
            if (std::abs(m_dx) >= area.width()) {
                painted += area;
            } else {
                moveColumns(buffer, shown, area, m_dx, scale);
                // The columns that moved in are painted anew.
                painted += m_dx < 0 ? QRect(area.right() + 1 + m_dx, area.top(), -m_dx, area.height())
                                    : QRect(area.left(), area.top(), m_dx, area.height());
            }
        }
    }
    painted &= all;
    if (!painted.isEmpty()) {
        QPainter painter(&buffer);
        painter.setClipRegion(painted);
        paint(painter, painted);
    }
    *this = FrameChanges();
    m_full = false;
    return changed + painted;
}

LayerPresenter::~LayerPresenter()
{
    SetSurface(nullptr);
}

void LayerPresenter::SetSurface(wl::Surface *surface)
{
    if (m_surface)
        m_surface->SetDraw(nullptr);
    m_surface = surface;
    m_changes.RepaintAll();
    if (surface) {
        surface->SetDraw([this](QImage &buffer, const QImage &shown) {
            return m_changes.Draw(buffer, shown, m_surface->Size(), m_surface->Scale(), m_paint);
        });
        Flush();
    }
}

void LayerPresenter::Scroll(const QRect &area, int dx)
{
    m_changes.Scroll(area, dx);
}

void LayerPresenter::Repaint(const QRegion &region)
{
    m_changes.Repaint(region);
}

void LayerPresenter::Flush()
{
    if (m_surface && m_changes.Pending())
        m_surface->ScheduleFrame();
}

void LayerPresenter::PaintEvent(const QRegion &region)
{
    // The widget itself is never on screen; what it asks to paint is
    // painted on the surface.
    Repaint(region);
    Flush();
}

void LayerPresenter::Resize(QSize)
{
    m_changes.RepaintAll();
    Flush();
}

} // namespace plat
