#include "desktop.h"

#include "layerbar.h"
#include "presenterchoice.h"
#include "screendock.h"
#include "x11display.h"
#include "x11window.h"

#include <QtGlobal>

#include <utility>

namespace plat::desk {

namespace {

DockedBarMaker &dockedBarMaker()
{
    static DockedBarMaker maker;
    return maker;
}

bool onX11()
{
    return qgetenv("QT_QPA_PLATFORM").startsWith("xcb");
}

} // namespace

void ChooseQtPlatform()
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "xcb");
}

QString WhyNoDisplay()
{
    // Qt's xcb platform aborts with a core dump where it finds no display,
    // and waits for ever on one that never answers.
    return onX11() ? WhyNoX11Display() : QString();
}

void EndCleanlyWhenDisplayGoes()
{
    x11::EndCleanlyWhenDisplayGoes();
}

void KeepOffTaskbar(QWidget *window)
{
    x11::SetSkipTaskbar(window);
}

void BringToUser(QWidget *window)
{
    // Every window but the layer bar's surface is Qt's, on X11 or XWayland.
    x11::BringToUser(window);
}

std::unique_ptr<Presenter> ChoosePresenter(QWidget *window, Presenter::PaintFunction paint, bool drawnAlone)
{
    return x11::ChoosePresenter(window, std::move(paint), drawnAlone);
}

std::unique_ptr<DockedBar> DockBar(QWidget *window)
{
    if (const DockedBarMaker &maker = dockedBarMaker())
        return maker(window);
    if (LayerBar::Available())
        return std::make_unique<LayerBar>(window);
    return std::make_unique<ScreenDock>(window);
}

void SetDockedBarMaker(DockedBarMaker maker)
{
    dockedBarMaker() = std::move(maker);
}

} // namespace plat::desk
