#include "screendock.h"

#include "presenterchoice.h"
#include "transientpopup.h"
#include "x11dock.h"
#include "x11stacking.h"
#include "x11window.h"

#include <QEvent>
#include <QMenu>
#include <QApplication>
#include <QScreen>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <utility>

namespace plat {

namespace {

// How often the window asks for the same place before it accepts another.
constexpr int MaxRefusals = 3;

// How long after a change of the desk it is read again: long enough for the
// burst of changes that a window coming or going sets off, short enough to
// pass unnoticed.
constexpr int DeskSettleMs = 200;

QRect scaled(const QRect &r, qreal factor)
{
    return QRectF(r.x() * factor, r.y() * factor, r.width() * factor, r.height() * factor).toRect();
}

} // namespace

ScreenDock::ScreenDock(QWidget *window) : m_window(window)
{
    followPrimaryScreen();
    connect(qApp, &QGuiApplication::primaryScreenChanged, this, [this] {
        m_desk.reset();
        followPrimaryScreen();
        Realign();
    });
    const auto screensChanged = [this] {
        m_desk.reset();
        scheduleRealign();
    };
    connect(qApp, &QGuiApplication::screenAdded, this, screensChanged);
    connect(qApp, &QGuiApplication::screenRemoved, this, screensChanged);
    m_deskSettle.setSingleShot(true);
    m_deskSettle.setInterval(DeskSettleMs);
    connect(&m_deskSettle, &QTimer::timeout, this, &ScreenDock::Realign);
    x11::WatchDesk(m_window, [this](x11::DeskEvent event, uint32_t window) { deskEvent(event, window); });
    m_stacking = new x11::StackingKeeper(m_window, [] {
        const QScreen *screen = QGuiApplication::primaryScreen();
        return screen ? scaled(screen->geometry(), screen->devicePixelRatio()) : QRect();
    });
    // The window's own moves and clicks, and the program's other windows
    // coming and going.
    qApp->installEventFilter(this);
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state != Qt::ApplicationActive)
            m_current = nullptr; // the keyboard went to another program
    });
}

QRect ScreenDock::Geometry() const
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    if (!screen)
        return m_window->geometry();
    const int height = qRound(m_designHeight * screen->logicalDotsPerInchY() / 96.0);
    if (const std::optional<DockPlace> docked = dockPlace(*screen))
        return scaled(docked->rect, 1 / screen->devicePixelRatio());
    // No window manager's word to read: Qt's own idea of the free area.
    const QRect area = screen->availableGeometry();
    return QRect(area.left(), area.bottom() + 1 - height, area.width(), height);
}

// Qt's available geometry leaves out the window's own reservation and, with
// several monitors, every reservation; the window manager's and the panels'
// own word is read where there is one.
std::optional<DockPlace> ScreenDock::dockPlace(const QScreen &screen) const
{
    const qreal ratio = screen.devicePixelRatio();
    const QRect monitor = scaled(screen.geometry(), ratio);
    const bool onlyMonitor = QGuiApplication::screens().size() == 1;
    if (!m_desk || m_desk->monitor != monitor || m_desk->onlyMonitor != onlyMonitor) {
        m_desk = x11::ReadDesk(m_window, monitor, onlyMonitor, m_hiding);
        if (m_desk)
            m_wmRows = m_wmBottom.Update(*m_desk);
    }
    if (!m_desk)
        return std::nullopt;
    const int height = qRound(m_designHeight * screen.logicalDotsPerInchY() / 96.0 * ratio);
    return PlaceAtBottom(FreeArea(*m_desk, m_wmRows), *m_desk, height);
}

void ScreenDock::Realign()
{
    m_realignPending = false;
    if (!m_window->isVisible() || m_window->isMinimized())
        return;
    // A window manager may close an open menu of the window when it moves
    // the window (i3 does): the window waits until the menu is closed.
    if (QApplication::activePopupWidget()) {
        m_realignAfterPopup = true;
        return;
    }
    place(Geometry());
}

std::unique_ptr<Presenter> ScreenDock::MakePresenter(Presenter::PaintFunction paint, bool drawnAlone)
{
    return x11::ChoosePresenter(m_window, std::move(paint), drawnAlone);
}

void ScreenDock::WindowCreated()
{
    x11::MarkAsDock(m_window);
    m_stacking->WindowCreated();
    // A new native window reserves nothing yet.
    m_reserved = QRect();
    m_wmBottom.Reserved(0);
    m_desk.reset();
    // The window maps with the reservation it keeps, which some window
    // managers (fluxbox) read only when they map it.
    place(Geometry());
}

void ScreenDock::WindowShown()
{
    m_window->raise();
    m_window->activateWindow();
    Realign();
}

void ScreenDock::Popup(QMenu &menu, QPoint global)
{
    menu.popup(global);
    placePopup(menu, global);
}

void ScreenDock::placePopup(QWidget &popup, const QPoint &at) const
{
    const QScreen *screen = m_window->screen();
    if (!screen || !m_window->geometry().contains(at))
        return;
    const bool fitsBelow = at.y() + popup.height() <= screen->geometry().bottom() + 1;
    popup.move(popup.x(), fitsBelow ? at.y() : at.y() - popup.height());
}

void ScreenDock::OpenMenuFromOutside(std::function<void()> open)
{
    // The keyboard comes from another program: what the menu opens gives it
    // back there, not to the window. Qt may still count the window as the
    // active one long after the keyboard left it (under i3, from its start),
    // so the X server's focus decides.
    if (!x11::HasInputFocus(m_window))
        m_current = nullptr;
    if (!x11::OnXWayland()) {
        open();
        return;
    }
    m_keyboardHolder.Hold(m_window->geometry().topLeft(), std::move(open));
}

void ScreenDock::place(const QRect &target)
{
    if (m_window->geometry() == target || target != m_sentTo)
        m_refusals = 0;
    // A window manager that keeps the window elsewhere has the last word;
    // asking again and again would only keep both busy.
    if (m_refusals > MaxRefusals)
        return;
    if (const QScreen *screen = QGuiApplication::primaryScreen()) {
        if (const std::optional<DockPlace> docked = dockPlace(*screen))
            reserve(*docked);
    }
    if (m_window->geometry() == target)
        return;
    ++m_refusals;
    m_sentTo = target;
    m_window->setFixedSize(target.size());
    m_window->setGeometry(target);
}

void ScreenDock::reserve(const DockPlace &docked)
{
    const QRect rows = docked.reservedRows > 0 ? docked.rect : QRect();
    if (rows == m_reserved && docked.reservedRows == m_wmBottom.OwnRows())
        return;
    m_reserved = rows;
    m_wmBottom.Reserved(docked.reservedRows);
    x11::ReserveBottom(m_window, docked.rect, docked.reservedRows);
}

bool ScreenDock::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::Move:
    case QEvent::Resize:
        if (watched == m_window && m_window->isVisible() && m_window->geometry() != Geometry())
            scheduleRealign();
        break;
    case QEvent::Show:
    case QEvent::Hide:
        if (auto *widget = qobject_cast<QWidget *>(watched); widget && widget->isWindow()) {
            // Menus and tooltips come and go without changing anybody's place.
            if (!IsTransientPopup(widget))
                scheduleRealign();
            if (event->type() == QEvent::Hide && widget != m_window && widget == m_lastActive
                && m_keyboardFromDock.contains(widget))
                takeKeyboardBack();
            if (event->type() == QEvent::Hide) {
                m_keyboardFromDock.remove(widget);
                // A place put off while a menu was open (Realign).
                if (std::exchange(m_realignAfterPopup, false))
                    scheduleRealign();
            }
        }
        break;
    case QEvent::WindowActivate:
        if (auto *widget = qobject_cast<QWidget *>(watched); widget && widget->isWindow() && !IsTransientPopup(widget))
            windowActivated(widget);
        break;
    case QEvent::MouseButtonPress:
        // Window managers give a dock no keyboard focus; a click on it takes
        // the focus, so that the keyboard can open its menu.
        if (watched == m_window)
            x11::TakeFocus(m_window);
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

// By the time a window's Hide comes, Qt has taken its activation away: the
// last window activated is remembered instead, and whether the keyboard came
// to it from the dock, directly or through other windows of the program.
// A window that took it from another program (an error box over the user's
// editor, say) leaves it to the window manager.
void ScreenDock::windowActivated(QWidget *window)
{
    if (window != m_window && (m_current == m_window || m_keyboardFromDock.contains(m_current)))
        m_keyboardFromDock.insert(window);
    m_current = window;
    m_lastActive = window;
}

// Window managers give a dock no keyboard focus, so when another window of
// the program that had the keyboard closes, the keyboard would go nowhere
// and the menu key would be dead until a click on the window. It comes back
// here, unless another window of the program is still open to take it.
void ScreenDock::takeKeyboardBack()
{
    QTimer::singleShot(0, this, [this] {
        const QWidgetList windows = QApplication::topLevelWidgets();
        const bool othersOpen = std::any_of(windows.begin(), windows.end(), [this](const QWidget *window) {
            return window != m_window && window->isVisible() && !IsTransientPopup(window);
        });
        if (!othersOpen && m_window->isVisible())
            x11::TakeFocus(m_window);
    });
}

void ScreenDock::scheduleRealign()
{
    // A change of the desk realigns the window soon anyway, and reads the
    // desk then: not now, while the change is still under way.
    if (m_realignPending || m_deskSettle.isActive())
        return;
    m_realignPending = true;
    QTimer::singleShot(0, this, &ScreenDock::Realign);
}

void ScreenDock::deskEvent(x11::DeskEvent event, uint32_t window)
{
    switch (event) {
    case x11::DeskEvent::ReservationArrived:
        // The window's own doing: nothing to read again for it.
        m_wmBottom.ReservationArrived();
        return;
    case x11::DeskEvent::WorkAreaChanged:
        m_wmBottom.WorkAreaChanged();
        break;
    case x11::DeskEvent::ScreenResized:
        m_wmBottom.ScreenResized();
        break;
    case x11::DeskEvent::WindowGone:
        m_hiding.Forget(window);
        break;
    case x11::DeskEvent::Changed:
        break;
    }
    deskChanged();
}

void ScreenDock::deskChanged()
{
    m_desk.reset();
    if (!m_deskSettle.isActive())
        m_deskSettle.start();
}

void ScreenDock::followPrimaryScreen()
{
    for (auto &connection : m_screenConnections)
        disconnect(connection);
    if (QScreen *screen = QGuiApplication::primaryScreen()) {
        const auto rereadDesk = [this] {
            m_desk.reset();
            Realign();
        };
        m_screenConnections[0] = connect(screen, &QScreen::availableGeometryChanged, this, &ScreenDock::deskChanged);
        m_screenConnections[1] = connect(screen, &QScreen::geometryChanged, this, rereadDesk);
        m_screenConnections[2] = connect(screen, &QScreen::logicalDotsPerInchChanged, this, &ScreenDock::Realign);
    }
}

} // namespace plat
