#include "presenterchoice.h"

#include "x11directwindow.h"

#include <QWidget>

#include <utility>

namespace plat::x11 {

std::unique_ptr<Presenter> ChoosePresenter(QWidget *widget, Presenter::PaintFunction paint, bool drawnAlone)
{
    std::unique_ptr<Presenter> direct;
    if (drawnAlone && widget->internalWinId())
        direct = DirectWindow::Create(widget, paint);
    // Drawn directly, the widget gives Qt no paint engine to prepare.
    widget->setAttribute(Qt::WA_PaintOnScreen, direct != nullptr);
    if (direct)
        return direct;
    return NewWidgetPresenter(widget, std::move(paint));
}

} // namespace plat::x11
