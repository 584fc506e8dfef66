#include "layermenus.h"

#include "waylanddisplay.h"
#include "waylandinput.h"
#include "waylandsurface.h"

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>

#include <utility>

namespace plat {

// One menu open, with its popup and the seat's events on it.
struct LayerMenus::Open : wl::SurfaceInput
{
    LayerMenus *host;
    QPointer<QMenu> menu;
    std::unique_ptr<wl::PopupSurface> popup;

    QPoint global(QPointF at) const { return menu ? menu->mapToGlobal(at.toPoint()) : QPoint(); }
    void PointerEnter(QPointF at) override { PointerMotion(at); }
    void PointerLeave() override {}
    void PointerMotion(QPointF at) override
    {
        cursor = at;
        host->mouse(QEvent::MouseMove, global(at), Qt::NoButton);
    }
    // The menu may close on the event, and this with it: nothing of it is
    // touched once the event is sent.
    void PointerButton(Qt::MouseButton button, bool pressed, std::uint32_t) override
    {
        host->mouse(pressed ? QEvent::MouseButtonPress : QEvent::MouseButtonRelease, global(cursor), button);
    }
    void Key(int key, Qt::KeyboardModifiers modifiers, const QString &text, bool pressed) override
    {
        host->Key(key, modifiers, text, pressed);
    }

    QPointF cursor;
};

LayerMenus::LayerMenus(QWidget &bar, wl::LayerSurface &surface) : QObject(&bar), m_bar(bar), m_surface(surface) {}

LayerMenus::~LayerMenus()
{
    closeAll();
    while (!m_open.empty())
        m_open.pop_back();
}

void LayerMenus::Popup(QMenu &menu, QPoint at)
{
    prepare(menu);
    m_at = at;
    // The keyboard comes to the bar while its menu is open, and goes back
    // to the window that had it; a bar that had it (clicked) keeps it.
    m_tookKeyboard = !m_surface.HasKeyboard();
    if (m_tookKeyboard)
        m_surface.TakeKeyboard();
    menu.popup(m_bar.mapToGlobal(at));
}

// The menus are Qt's to run and the popups' to show: Qt shows them nowhere.
void LayerMenus::prepare(QMenu &menu)
{
    menu.setAttribute(Qt::WA_DontShowOnScreen, true);
    menu.removeEventFilter(this);
    menu.installEventFilter(this);
    for (QAction *item : menu.actions()) {
        if (QMenu *submenu = item->menu())
            prepare(*submenu);
    }
}

bool LayerMenus::eventFilter(QObject *watched, QEvent *event)
{
    auto *menu = qobject_cast<QMenu *>(watched);
    if (!menu)
        return false;
    switch (event->type()) {
    case QEvent::Show:
        opened(*menu);
        break;
    case QEvent::Hide:
        closed(*menu);
        break;
    case QEvent::UpdateRequest:
        if (Open *open = openOf(menu))
            open->popup->ScheduleFrame();
        break;
    default:
        break;
    }
    return false;
}

LayerMenus::Open *LayerMenus::openOf(const QMenu *menu) const
{
    for (const std::unique_ptr<Open> &open : m_open) {
        if (open->menu == menu)
            return open.get();
    }
    return nullptr;
}

void LayerMenus::opened(QMenu &menu)
{
    if (openOf(&menu))
        return;
    auto open = std::make_unique<Open>();
    open->host = this;
    open->menu = &menu;
    const std::uint32_t serial = m_surface.Connection().LastInputSerial();
    const QSize size = menu.size();
    if (m_open.empty()) {
        open->popup = std::make_unique<wl::PopupSurface>(m_surface, QRect(m_at, QSize(1, 1)),
                                                         wl::PopupSurface::UpFromPoint, size, serial);
    } else {
        // A submenu opens beside its item in the menu open last.
        Open &parent = *m_open.back();
        const QRect item = parent.menu ? parent.menu->actionGeometry(menu.menuAction()) : QRect();
        open->popup = std::make_unique<wl::PopupSurface>(*parent.popup, item, wl::PopupSurface::RightOfRect, size, serial);
    }
    wl::PopupSurface *popup = open->popup.get();
    QWidget *placedOn = m_open.empty() ? &m_bar : m_open.back()->menu.data();
    popup->SetInput(open.get());
    popup->SetDraw([menu = QPointer<QMenu>(&menu)](QImage &buffer, const QImage &) {
        // The menu paints with a painter of its own, which render() points
        // at the buffer.
        if (menu)
            menu->render(&buffer);
        return QRegion(QRect(QPoint(0, 0), buffer.deviceIndependentSize().toSize()));
    });
    // Where the compositor put the popup is where Qt takes the menu to be,
    // so that Qt's own hit tests between the menus hold.
    connect(popup, &wl::Surface::Configured, this, [popup, menu = QPointer<QMenu>(&menu), placedOn = QPointer<QWidget>(placedOn)] {
        if (menu && placedOn)
            menu->move(placedOn->mapToGlobal(popup->Position()));
    });
    connect(popup, &wl::PopupSurface::Dismissed, this, &LayerMenus::closeAll, Qt::QueuedConnection);
    m_open.push_back(std::move(open));
}

// A popup goes with its menu, and the popups over it first (the
// compositor takes them only from the top).
void LayerMenus::closed(QMenu &menu)
{
    Open *open = openOf(&menu);
    if (!open)
        return;
    while (!m_open.empty()) {
        const bool last = m_open.back().get() == open;
        m_open.pop_back();
        if (last)
            break;
    }
    if (m_open.empty() && std::exchange(m_tookKeyboard, false))
        m_surface.GiveKeyboardBack();
}

void LayerMenus::closeAll()
{
    std::vector<QPointer<QMenu>> menus;
    for (const std::unique_ptr<Open> &open : m_open)
        menus.push_back(open->menu);
    for (auto it = menus.rbegin(); it != menus.rend(); ++it) {
        if (*it)
            (*it)->hide();
    }
}

void LayerMenus::BarMotion(QPoint at)
{
    mouse(QEvent::MouseMove, m_bar.mapToGlobal(at), Qt::NoButton);
}

void LayerMenus::BarButton(Qt::MouseButton button, bool pressed, QPoint at)
{
    mouse(pressed ? QEvent::MouseButtonPress : QEvent::MouseButtonRelease, m_bar.mapToGlobal(at), button);
}

// The pointer's events go to the menu open last, as a popup's grab sends
// them on X11: Qt passes them on to the menu under the pointer, and a click
// outside every menu closes them.
void LayerMenus::mouse(QEvent::Type type, QPoint global, Qt::MouseButton button)
{
    if (type == QEvent::MouseButtonPress)
        m_buttons |= button;
    else if (type == QEvent::MouseButtonRelease)
        m_buttons &= ~button;
    QWidget *target = QApplication::activePopupWidget();
    if (!target)
        return;
    QMouseEvent event(type, target->mapFromGlobal(QPointF(global)), QPointF(global), button, m_buttons,
                      QApplication::keyboardModifiers());
    QApplication::sendEvent(target, &event);
    for (const std::unique_ptr<Open> &open : m_open)
        open->popup->ScheduleFrame();
}

void LayerMenus::Key(int key, Qt::KeyboardModifiers modifiers, const QString &text, bool pressed)
{
    QWidget *target = QApplication::activePopupWidget();
    if (!target)
        return;
    QKeyEvent event(pressed ? QEvent::KeyPress : QEvent::KeyRelease, key, modifiers, text);
    QApplication::sendEvent(target, &event);
    for (const std::unique_ptr<Open> &open : m_open)
        open->popup->ScheduleFrame();
}

} // namespace plat
