#include "form.h"

#include "canvas.h"
#include "contrast.h"
#include "ownerdrawnmenu.h"
#include "desktop.h"
#include "textsurface.h"
#include "windowrelease.h"

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QMenu>
#include <QPainter>
#include <QTimer>

#include <cstdio>
#include <cstdlib>

namespace plat {

namespace {

[[noreturn]] void badDescription(const char *what, const QByteArray &name)
{
    std::fprintf(stderr, "form description: %s '%s' not found\n", what, name.constData());
    std::abort();
}

// The parameter types of a handler of the event, as the meta-object spells
// them: the sender first.
QList<QByteArray> parameterTypes(const QByteArray &event)
{
    if (event == "OnClose")
        return {"QObject*", "plat::TCloseAction&"}; // and the close action
    if (event == "OnDrawItem")
        return {"QObject*", "plat::TCanvas*", "plat::TRect", "bool"}; // and the canvas, the item's rectangle, whether it is selected
    if (event == "OnMeasureItem")
        return {"QObject*", "plat::TCanvas*", "int&", "int&"}; // and the canvas, the width and the height to set
    return {"QObject*"};
}

// Runs fn; an exception leaving it goes to the application object.
template<class Fn>
void guarded(Fn &&fn) noexcept
{
    try {
        fn();
    } catch (...) {
        FormsOwner->HandleException();
    }
}

} // namespace

void TBevel::Paint(QPainter &painter, const QRect &r) const
{
    // A box frame: the top and left edges in one colour, the right and
    // bottom edges, corners included, in the other.
    const QPalette &pal = qApp->palette();
    const QColor topLeft = pal.color(m_style == bsRaised ? QPalette::Light : QPalette::Dark);
    const QColor bottomRight = pal.color(m_style == bsRaised ? QPalette::Dark : QPalette::Light);
    painter.fillRect(QRect(r.left(), r.top(), r.width() - 1, 1), topLeft);
    painter.fillRect(QRect(r.left(), r.top(), 1, r.height() - 1), topLeft);
    painter.fillRect(QRect(r.right(), r.top(), 1, r.height()), bottomRight);
    painter.fillRect(QRect(r.left(), r.bottom(), r.width(), 1), bottomRight);
}

TForm::TForm(QWidget *parent) : QWidget(parent, Qt::Window)
{
    // Every pixel is painted by the form itself, so Qt may scroll its
    // contents without repainting them.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_NoSystemBackground);
    // A form without controls takes the keyboard itself (the menu key, say).
    setFocusPolicy(Qt::StrongFocus);
    choosePresenter();
}

TForm::~TForm()
{
    // A bar may hold on to the presenter's surface: it goes first.
    m_bar.reset();
    qDeleteAll(m_surfaces);
}

void TForm::SetAlign(TAlign align)
{
    m_align = align;
    if (align != alBottom || m_bar)
        return;
    m_bar = desk::DockBar(this);
    m_bar->SetDesignHeight(m_designClientHeight);
    // The windowing system gone is the session gone: the program ends as on a logout.
    connect(m_bar.get(), &desk::DockedBar::SessionLost, this, [] {
        if (FormsOwner)
            FormsOwner->Terminate();
    });
    // The bar may show the window's pixels its own way.
    choosePresenter();
}

void TForm::SetFormStyle(TFormStyle style)
{
    setWindowFlag(Qt::WindowStaysOnTopHint, style == fsStayOnTop);
}

void TForm::SetBorderStyle(TBorderStyle style)
{
    setWindowFlag(Qt::FramelessWindowHint, style == bsNone);
}

void TForm::SetClientHeight(int designPixels)
{
    m_designClientHeight = designPixels;
    if (m_bar)
        m_bar->SetDesignHeight(designPixels);
    resize(width(), designPixels);
}

void TForm::BindEvents(std::span<const EventBinding> bindings)
{
    for (const EventBinding &row : bindings) {
        const QByteArray component(row.component);
        const QByteArray event(row.event);
        const Handler handler = resolveHandler(row.handler, parameterTypes(event));

        if (component == objectName().toLatin1()) {
            if (event == "OnCreate")
                m_onCreate = handler;
            else if (event == "OnShow")
                m_onShow = handler;
            else if (event == "OnClose")
                m_onClose = handler;
            else
                badDescription("form event", event);
            continue;
        }
        QObject *target = findChild<QObject *>(QString::fromLatin1(component));
        if (!target)
            badDescription("component", component);
        bindComponentEvent(target, event, handler);
    }
}

void TForm::bindComponentEvent(QObject *component, const QByteArray &event, Handler handler)
{
    auto call = [this, component, handler] { invokeNotify(handler, component); };
    if (auto *action = qobject_cast<QAction *>(component); action && event == "OnClick")
        connect(action, &QAction::triggered, this, call);
    else if (auto *timer = qobject_cast<QTimer *>(component); timer && event == "OnTimer")
        connect(timer, &QTimer::timeout, this, call);
    else if (action && event == "OnDrawItem")
        bindDrawItem(action, handler);
    else if (action && event == "OnMeasureItem")
        bindMeasureItem(action, handler);
    else
        badDescription("event", event);
}

// Item handlers run inside the menu's own measuring and painting, so they
// are not guarded here: an exception goes back to the menu, which reports
// it once painting is over.
void TForm::bindDrawItem(QAction *item, Handler handler)
{
    OwnerDrawnMenu::SetOnDrawItem(item, [this, handler](QAction *action, TCanvas *canvas, TRect rect, bool selected) {
        QObject *sender = action;
        invokeHandler(handler, sender, canvas, rect, selected);
    });
}

void TForm::bindMeasureItem(QAction *item, Handler handler)
{
    OwnerDrawnMenu::SetOnMeasureItem(item, [this, handler](QAction *action, TCanvas *canvas, int &width, int &height) {
        QObject *sender = action;
        invokeHandler(handler, sender, canvas, width, height);
    });
}

// A handler is an invokable method of the form's class with the parameters
// of its event; the most derived class's method of that name wins.
TForm::Handler TForm::resolveHandler(const QByteArray &name, const QList<QByteArray> &parameters) const
{
    const QMetaObject *mo = metaObject();
    for (int i = mo->methodCount() - 1; i >= 0; --i) {
        const QMetaMethod method = mo->method(i);
        if (method.name() != name)
            continue;
        if (method.parameterTypes() != parameters)
            badDescription("handler with the event's parameters", name);
        return Handler{method.methodIndex()};
    }
    badDescription("handler", name);
}

// A direct call through the form's meta-object, by the index found when the
// description was bound: the handler runs at once on this thread, with the
// caller's own variables as its arguments (an out parameter writes back
// through them). The types were checked then, so nothing is looked up or
// converted on a call: a timer's handler runs a hundred times a second.
template<class... Args>
void TForm::invokeHandler(Handler handler, Args &...args)
{
    void *argv[] = {nullptr, static_cast<void *>(&args)...};
    qt_metacall(QMetaObject::InvokeMetaMethod, handler.index, argv);
}

void TForm::invokeNotify(Handler handler, QObject *sender)
{
    // A timer tick's repaint and text reach the screen as one change, now,
    // rather than on another pass through the event loop.
    for (TextSurface *surface : std::as_const(m_surfaces))
        surface->Hold();
    const QPointer<TForm> self(this);
    guarded([&] { invokeHandler(handler, sender); });
    if (!self)
        return;
    for (TextSurface *surface : std::as_const(m_surfaces))
        surface->Commit();
}

WId TForm::Handle()
{
    const bool created = testAttribute(Qt::WA_WState_Created);
    const WId id = winId();
    if (!created)
        applyWindowHints();
    return id;
}

void TForm::applyWindowHints()
{
    if (m_bar)
        m_bar->WindowCreated();
}

void TForm::DoCreate()
{
    if (m_onCreate)
        invokeNotify(m_onCreate, this);
}

void TForm::Show()
{
    if (m_onShow)
        invokeNotify(m_onShow, this);
    Handle();
    if (isVisible()) {
        // A window may stand on another desktop, where window managers
        // leave it on Qt's activateWindow (openbox, xfwm4); the bar is on
        // every one.
        if (m_bar) {
            raise();
            activateWindow();
        } else {
            desk::BringToUser(this);
        }
        return;
    }
    show();
    if (m_bar) {
        m_bar->WindowShown();
        return;
    }
    raise();
    activateWindow();
}

void TForm::Close()
{
    TCloseAction action = caHide;
    if (m_onClose) {
        QObject *sender = this;
        invokeHandler(m_onClose, sender, action);
    }
    if (action == caNone)
        return;
    if (FormsOwner && FormsOwner->IsMainForm(this))
        FormsOwner->Terminate();
    else if (action == caMinimize)
        showMinimized();
    else
        hideAndReleaseWindow();
}

void TForm::hideAndReleaseWindow()
{
    hide();
    if (m_bar)
        m_bar->WindowHidden();
    ReleaseNativeWindowLater(this, [this] { destroy(); });
}

void TForm::Refresh()
{
    for (TextSurface *surface : std::as_const(m_surfaces))
        surface->Erase();
}

TextSurface *TForm::GetDC()
{
    auto *surface = new TextSurface(this);
    m_surfaces.append(surface);
    connectSurface(surface);
    // Drawing needs a native window; making it chooses the presenter with
    // this surface known.
    Handle();
    return surface;
}

void TForm::ReleaseDC(TextSurface *surface)
{
    if (m_surfaces.removeOne(surface)) {
        surface->Erase();
        surface->Release();
    }
}

void TForm::choosePresenter()
{
    for (TextSurface *surface : std::as_const(m_surfaces))
        surface->SetPresenter(nullptr);
    m_presenter.reset();
    const bool drawnAlone = !m_surfaces.isEmpty();
    auto paint = [this](QPainter &painter, const QRegion &region) { paintClient(painter, region); };
    m_presenter = m_bar ? m_bar->MakePresenter(paint, drawnAlone) : desk::ChoosePresenter(this, paint, drawnAlone);
    m_presenter->SetLayers([this](QPainter &painter, const QRegion &region) { paintBackground(painter, region); },
                           [this](QPainter &painter, const QRegion &region) { paintSurfaces(painter, region); });
    for (TextSurface *surface : std::as_const(m_surfaces))
        connectSurface(surface);
}

// A form's controls are made with it, before it hands out surfaces: what
// they leave uniform is taken when a surface is connected and on a resize.
void TForm::connectSurface(TextSurface *surface) const
{
    surface->SetClientArea(rect(), uniformRect());
    surface->SetPresenter(m_presenter.get());
    surface->SetTextColor(textColor());
}

// The face is the palette's button colour (paintBackground).
QColor TForm::textColor() const
{
    const QPalette &colors = palette();
    return contrast::ReadableInk(colors.color(QPalette::ButtonText), colors.color(QPalette::Button));
}

QRect TForm::uniformRect() const
{
    int edge = 0;
    for (const TGraphicControl *control : findChildren<TGraphicControl *>(Qt::FindDirectChildrenOnly))
        edge = qMax(edge, control->EdgeColumns());
    return rect().adjusted(edge, 0, -edge, 0);
}

bool TForm::event(QEvent *event)
{
    // A presenter belongs to the native window it was chosen for.
    if (event->type() == QEvent::WinIdChange)
        choosePresenter();
    return QWidget::event(event);
}

void TForm::changeEvent(QEvent *event)
{
    // Qt repaints the face after a new palette (and after a change of the
    // active window, whose colours may differ); the text follows it.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ActivationChange) {
        const QColor color = textColor();
        for (TextSurface *surface : std::as_const(m_surfaces))
            surface->SetTextColor(color);
    }
    QWidget::changeEvent(event);
}

QPaintEngine *TForm::paintEngine() const
{
    // Drawn on screen by its presenter, the form needs no paint engine of Qt's.
    return testAttribute(Qt::WA_PaintOnScreen) ? nullptr : QWidget::paintEngine();
}

void TForm::paintEvent(QPaintEvent *event)
{
    m_presenter->PaintEvent(event->region());
}

void TForm::paintClient(QPainter &painter, const QRegion &region) const
{
    paintBackground(painter, region);
    paintSurfaces(painter, region);
}

void TForm::paintBackground(QPainter &painter, const QRegion &region) const
{
    painter.fillRect(region.boundingRect(), palette().color(QPalette::Button));
    // The children walked in place: a paint on every tick makes no list.
    for (const QObject *child : children()) {
        if (const auto *control = qobject_cast<const TGraphicControl *>(child))
            control->Paint(painter, rect());
    }
}

void TForm::paintSurfaces(QPainter &painter, const QRegion &region) const
{
    for (const TextSurface *surface : std::as_const(m_surfaces))
        surface->Paint(painter, region);
}

void TForm::contextMenuEvent(QContextMenuEvent *event)
{
    if (!m_popupMenu)
        return;
    // From the keyboard the menu opens at the form's top-left corner.
    const QPoint at = event->reason() == QContextMenuEvent::Mouse ? event->globalPos() : mapToGlobal(QPoint(0, 0));
    if (m_bar)
        m_bar->Popup(*m_popupMenu, at);
    else
        m_popupMenu->popup(at);
    // A keyboard user starts on the first item, as in a submenu opened
    // with the arrow keys, and a screen reader has an item to read.
    if (event->reason() != QContextMenuEvent::Mouse) {
        for (QAction *item : m_popupMenu->actions()) {
            if (!item->isSeparator() && item->isVisible() && item->isEnabled()) {
                m_popupMenu->setActiveAction(item);
                break;
            }
        }
    }
}

void TForm::PopupMenuFromKeyboard()
{
    QContextMenuEvent menuEvent(QContextMenuEvent::Keyboard, QPoint(0, 0), mapToGlobal(QPoint(0, 0)));
    contextMenuEvent(&menuEvent);
}

QString TForm::PopupMenuOnRequest()
{
    if (!m_popupMenu || !isVisible())
        return QStringLiteral("it has no menu to show");
    if (QWidget *box = QApplication::activeModalWidget()) {
        // Whether the window manager grants it is its own to decide (sway
        // keeps a window under a fullscreen one there), so the answer claims
        // only the asking.
        desk::BringToUser(box);
        return QStringLiteral("its message box is open, and the desktop was asked to bring it to the front");
    }
    if (QApplication::activePopupWidget())
        return {};
    if (m_bar)
        m_bar->OpenMenuFromOutside([this] { guarded([this] { PopupMenuFromKeyboard(); }); });
    else
        PopupMenuFromKeyboard();
    return {};
}

void TForm::keyPressEvent(QKeyEvent *event)
{
    const bool menuKey = event->key() == Qt::Key_Menu && event->modifiers() == Qt::NoModifier;
    if (menuKey || (event->key() == Qt::Key_F10 && event->modifiers() == Qt::ShiftModifier)) {
        PopupMenuFromKeyboard();
        return;
    }
    QWidget::keyPressEvent(event);
}

void TForm::closeEvent(QCloseEvent *event)
{
    // A close asked for by the window manager takes the same way as Close().
    event->ignore();
    guarded([this] { Close(); });
}

QRect TForm::DockedGeometry() const
{
    return m_bar ? m_bar->Geometry() : geometry();
}

void TForm::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    for (TextSurface *surface : std::as_const(m_surfaces))
        surface->SetClientArea(rect(), uniformRect());
    m_presenter->Resize(size());
}

} // namespace plat
