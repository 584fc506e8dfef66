#include "presenter.h"

#include "x11directwindow.h"

#include <QPainter>
#include <QWidget>

namespace plat {

namespace {

// Qt's own path: scrolls and repaints go through the widget's backing store,
// which Qt puts on screen on its next pass through the event loop.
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

std::unique_ptr<Presenter> ChoosePresenter(QWidget *widget, Presenter::PaintFunction paint, bool drawnAlone)
{
    std::unique_ptr<Presenter> direct;
    if (drawnAlone && widget->internalWinId())
        direct = x11::DirectWindow::Create(widget, paint);
    // Drawn directly, the widget gives Qt no paint engine to prepare.
    widget->setAttribute(Qt::WA_PaintOnScreen, direct != nullptr);
    if (direct)
        return direct;
    return std::make_unique<WidgetPresenter>(widget, std::move(paint));
}

} // namespace plat
