#include "layerbar.h"

#include "layermenus.h"
#include "layerpresenter.h"
#include "waylanddisplay.h"
#include "waylandinput.h"
#include "waylandsurface.h"

#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QScreen>
#include <QWidget>

namespace plat {

// The seat's events on the bar: to its menus while one is open, else to the window.
class LayerBar::Input : public wl::SurfaceInput
{
public:
    explicit Input(LayerBar &bar) : m_bar(bar) {}

    void PointerEnter(QPointF at) override { PointerMotion(at); }
    void PointerLeave() override {}
    void PointerMotion(QPointF at) override
    {
        m_at = at.toPoint();
        if (m_bar.m_menus && m_bar.m_menus->IsOpen())
            m_bar.m_menus->BarMotion(m_at);
    }

    void PointerButton(Qt::MouseButton button, bool pressed, std::uint32_t) override
    {
        if (pressed && m_bar.m_surface)
            m_bar.m_surface->Clicked();
        if (m_bar.m_menus && m_bar.m_menus->IsOpen()) {
            m_bar.m_menus->BarButton(button, pressed, m_at);
            return;
        }
        QWidget *window = m_bar.m_window;
        const QPoint global = window->mapToGlobal(m_at);
        m_buttons.setFlag(button, pressed);
        QMouseEvent mouse(pressed ? QEvent::MouseButtonPress : QEvent::MouseButtonRelease, QPointF(m_at), QPointF(global),
                          button, m_buttons, Qt::NoModifier);
        QCoreApplication::sendEvent(window, &mouse);
        // As Qt on X11 does: a right button's press asks for the context menu.
        if (button == Qt::RightButton && pressed) {
            QContextMenuEvent menu(QContextMenuEvent::Mouse, m_at, global);
            QCoreApplication::sendEvent(window, &menu);
        }
    }

    // The keyboard is on the bar once it is clicked: the Menu key and
    // Shift+F10 reach the window as on X11.
    void Key(int key, Qt::KeyboardModifiers modifiers, const QString &text, bool pressed) override
    {
        if (m_bar.m_menus && m_bar.m_menus->IsOpen()) {
            m_bar.m_menus->Key(key, modifiers, text, pressed);
            return;
        }
        QKeyEvent event(pressed ? QEvent::KeyPress : QEvent::KeyRelease, key, modifiers, text);
        QCoreApplication::sendEvent(m_bar.m_window, &event);
    }

    // The user chose another window, and the compositor kept the keyboard
    // here all the same: the bar lets it go.
    void KeyboardHeldBack() override
    {
        if (m_bar.m_surface && !(m_bar.m_menus && m_bar.m_menus->IsOpen()))
            m_bar.m_surface->KeyboardHeldBack();
    }

private:
    LayerBar &m_bar;
    QPoint m_at;
    Qt::MouseButtons m_buttons;
};

bool LayerBar::Available()
{
    return QGuiApplication::platformName() == QLatin1String("xcb") && wl::Display::WithLayerShell();
}

LayerBar::LayerBar(QWidget *window) : m_window(window), m_input(std::make_unique<Input>(*this))
{
    m_window->setAttribute(Qt::WA_DontShowOnScreen);
    wl::Display *display = wl::Display::WithLayerShell();
    connect(display, &wl::Display::Lost, this, &LayerBar::SessionLost);
    connect(display, &wl::Display::ScaleChanged, this, [this, display] {
        if (m_surface)
            m_surface->SetScale(display->ScaleOf(m_output));
    });
    followResolution();
    connect(qApp, &QGuiApplication::primaryScreenChanged, this, &LayerBar::followResolution);
}

LayerBar::~LayerBar()
{
    WindowHidden();
}

std::unique_ptr<Presenter> LayerBar::MakePresenter(Presenter::PaintFunction paint, bool)
{
    auto presenter = std::make_unique<LayerPresenter>(std::move(paint));
    m_presenter = presenter.get();
    if (m_surface)
        m_presenter->SetSurface(m_surface.get());
    return presenter;
}

// As on X11: the design height at the screen's logical resolution, in the
// X server's pixels, which XWayland's screen shares with the compositor.
int LayerBar::height() const
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    const qreal scale = screen ? screen->logicalDotsPerInchY() / 96.0 * screen->devicePixelRatio() : 1.0;
    return qMax(1, qRound(m_designHeight * scale));
}

// The resolution changed while the bar runs (a settings daemon's Xft/DPI):
// the surface takes the new height, and the compositor its new zone.
void LayerBar::followResolution()
{
    for (const QMetaObject::Connection &connection : std::as_const(m_screenConnections))
        disconnect(connection);
    m_screenConnections.clear();
    QScreen *screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const auto resize = [this] {
        if (m_surface)
            m_surface->SetHeight(height());
    };
    m_screenConnections = {connect(screen, &QScreen::logicalDotsPerInchChanged, this, resize),
                           connect(screen, &QScreen::geometryChanged, this, resize)};
}

QRect LayerBar::Geometry() const
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    const QRect area = screen ? screen->geometry() : QRect(QPoint(0, 0), m_window->size());
    const int rows = m_surface && m_surface->IsConfigured() ? m_surface->Size().height() : height();
    return QRect(area.left(), area.bottom() + 1 - rows, area.width(), rows);
}

// Qt takes the window to be where the surface is, at the bottom of the
// screen, so that the window's own idea of the pointer's place holds.
void LayerBar::place(QSize size)
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    const QRect area = screen ? screen->geometry() : QRect(QPoint(0, 0), size);
    m_window->setGeometry(QRect(QPoint(area.left(), area.bottom() + 1 - size.height()), size));
}

void LayerBar::WindowShown()
{
    if (m_surface)
        return;
    wl::Display *display = wl::Display::WithLayerShell();
    const QScreen *screen = QGuiApplication::primaryScreen();
    // Outputs and X screens are matched by their place in the compositor's space.
    m_output = display->OutputAt(screen ? screen->geometry().topLeft() : QPoint());
    const QByteArray scope = QCoreApplication::applicationName().toUtf8();
    m_surface = std::make_unique<wl::LayerSurface>(*display, m_output, height(), scope.constData());
    m_surface->SetInput(m_input.get());
    connect(m_surface.get(), &wl::Surface::Configured, this, &LayerBar::place);
    // Its output gone, the bar goes to another.
    connect(m_surface.get(), &wl::LayerSurface::Closed, this, [this] {
        WindowHidden();
        WindowShown();
    }, Qt::QueuedConnection);
    if (m_presenter)
        m_presenter->SetSurface(m_surface.get());
    m_menus = new LayerMenus(*m_window, *m_surface);
    display->Flush();
}

void LayerBar::WindowHidden()
{
    delete m_menus;
    if (m_presenter)
        m_presenter->SetSurface(nullptr);
    m_surface.reset();
}

void LayerBar::Popup(QMenu &menu, QPoint global)
{
    if (m_menus)
        m_menus->Popup(menu, m_window->mapFromGlobal(global));
}

} // namespace plat
