#include "presenter.h"

#include <QPainter>
#include <QWidget>

namespace plat {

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
