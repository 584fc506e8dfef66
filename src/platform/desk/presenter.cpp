/*
 * Turns a sideways move of pixels into a scroll plus a repaint of what the scroll cannot supply.
 * The base class does it with region arithmetic and its own virtual calls; the widget presenter
 * uses plain rectangles where it can, and runs the paint function once Qt's paint event is
 * forwarded to it.
 */
#include "presenter.h"

#include <QPainter>
#include <QWidget>

namespace plat {

void Presenter::Slide(const QRect &uniform, const QRect &changed, int dx)
{
    const QRect strip = uniform & changed;
    Scroll(strip, dx);
    Repaint(QRegion(changed) - strip);
    Flush();
}

namespace {

class WidgetPresenter : public Presenter
{
public:
    WidgetPresenter(QWidget *widget, PaintFunction paint) : m_widget(widget), m_paint(std::move(paint)) {}

    void Scroll(const QRect &area, int dx) override
    {
        if (!area.isEmpty())
            m_widget->scroll(dx, 0, area);
    }

    void Repaint(const QRegion &region) override
    {
        if (!region.isEmpty())
            m_widget->update(region);
    }

    void Flush() override {}

    // The moved strip and the columns beside it, as rectangles: no region
    // arithmetic on a tick.
    void Slide(const QRect &uniform, const QRect &changed, int dx) override
    {
        const QRect strip = uniform & changed;
        // A strip shorter than changed leaves rows above or below it, which the two side
        // rectangles would miss.
        if (strip.top() != changed.top() || strip.bottom() != changed.bottom()) {
            Presenter::Slide(uniform, changed, dx);
            return;
        }
        m_widget->scroll(dx, 0, strip);
        if (changed.left() < strip.left())
            m_widget->update(QRect(changed.left(), changed.top(), strip.left() - changed.left(), changed.height()));
        // right() is the last column inside: changed 0..99 and strip 10..89 leave 10 columns, from
        // 90 on.
        if (changed.right() > strip.right())
            m_widget->update(QRect(strip.right() + 1, changed.top(), changed.right() - strip.right(), changed.height()));
    }

    void PaintEvent(const QRegion &region) override
    {
        QPainter painter(m_widget);
        m_paint(painter, region);
    }

    void Resize(QSize) override {}

private:
    QWidget *m_widget;
    PaintFunction m_paint;
};

} // namespace

std::unique_ptr<Presenter> NewWidgetPresenter(QWidget *widget, Presenter::PaintFunction paint)
{
    return std::make_unique<WidgetPresenter>(widget, std::move(paint));
}

} // namespace plat
