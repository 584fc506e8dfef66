#include "ownerdrawnmenu.h"

#include "contrast.h"
#include "imagelist.h"
#include "windowrelease.h"

#include <QAction>
#include <QActionEvent>
#include <QMouseEvent>
#include <QApplication>
#include <QBackingStore>
#include <QPainter>
#include <QPolygon>
#include <QProxyStyle>
#include <QScreen>
#include <QStyleOptionMenuItem>

#include <utility>

namespace plat {

namespace {

// Room around an item's image and text, in pixels: the image, a gap of 15,
// the text, a gap of 7; the image's height plus 3.
constexpr int ImageToText = 15;
constexpr int AfterText = 7;
constexpr int BelowImage = 3;
constexpr QSize SeparatorSize(5, 8);
// Columns at an item's right end that its submenu arrow takes (drawSubmenuArrow).
constexpr int ArrowRoom = 9;

// The owner-draw handlers of one item: a child of the item, so they live
// exactly as long as it does.
class ItemEvents : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;
    OwnerDrawnMenu::DrawItemEvent draw;
    OwnerDrawnMenu::MeasureItemEvent measure;
    OwnerDrawnMenu::DescribeItemEvent describe;
    OwnerDrawnMenu::ContentSizeEvent contentSize;
};

ItemEvents *eventsOf(const QAction *item)
{
    return item->findChild<ItemEvents *>(QString(), Qt::FindDirectChildrenOnly);
}

ItemEvents *ensureEventsOf(QAction *item)
{
    ItemEvents *events = eventsOf(item);
    return events ? events : new ItemEvents(item);
}

// One opening of the menus lasts from the first popup shown to the last one
// closed. A handler that fails does so again at every repaint, so only the
// first failure of an opening is reported, and only once the opening is
// over: an error box over an open popup would close it (on X11 the popup
// holds the pointer and keyboard until then), and then no item could ever
// be chosen.
struct MenuOpening
{
    bool failed = false;
    std::exception_ptr unreported;
};

MenuOpening opening;

OwnerDrawnMenu::ErrorReporter errorReporter;

bool anyPopupOpen()
{
    return QApplication::activePopupWidget() != nullptr;
}

void reportWhenClosed()
{
    if (anyPopupOpen() || !opening.unreported)
        return;
    const std::exception_ptr error = std::exchange(opening.unreported, nullptr);
    if (errorReporter)
        errorReporter(error);
}

void reportWhenClosedLater()
{
    QMetaObject::invokeMethod(qApp, &reportWhenClosed, Qt::QueuedConnection);
}

// Makes every menu showing the item measure it again.
void remeasureItem(QAction *item)
{
    for (QObject *shower : item->associatedObjects()) {
        if (auto *menu = qobject_cast<OwnerDrawnMenu *>(shower)) {
            QActionEvent changed(QEvent::ActionChanged, item);
            QCoreApplication::sendEvent(menu, &changed);
        }
    }
}

} // namespace

// Our size rules for the items, and no frame or margin around them, so the
// first item sits at (0, 0); everything else is the application style's.
// Owned by its menu.
class ItemSizeStyle : public QProxyStyle
{
public:
    int pixelMetric(PixelMetric metric, const QStyleOption *option, const QWidget *widget) const override
    {
        switch (metric) {
        case PM_MenuHMargin:
        case PM_MenuVMargin:
        case PM_MenuPanelWidth:
            return 0;
        default:
            return QProxyStyle::pixelMetric(metric, option, widget);
        }
    }

    QSize sizeFromContents(ContentsType type, const QStyleOption *option, const QSize &size,
                           const QWidget *widget) const override
    {
        const auto *menu = qobject_cast<const OwnerDrawnMenu *>(widget);
        const auto *item = qstyleoption_cast<const QStyleOptionMenuItem *>(option);
        if (type == CT_MenuItem && menu && item)
            return menu->itemSize(*item);
        if (type == CT_Menu && menu)
            return size;
        return QProxyStyle::sizeFromContents(type, option, size, widget);
    }
};

OwnerDrawnMenu::OwnerDrawnMenu(QWidget *parent) : QMenu(parent)
{
    init();
}

OwnerDrawnMenu::OwnerDrawnMenu(const QString &title, QWidget *parent) : QMenu(title, parent)
{
    init();
}

void OwnerDrawnMenu::init()
{
    auto *style = new ItemSizeStyle;
    style->setParent(this);
    setStyle(style);
    connect(this, &QMenu::aboutToShow, this, [this] {
        if (!anyPopupOpen())
            opening.failed = opening.unreported != nullptr; // a new opening, unless one is still to be told
        tellDescriptionChanges();
        // What the items draw may have changed while the menu was closed
        // (another language), and with it the room they need.
        remeasureOwnItems();
    });
    InstallMenuItemAccessibility(staticMetaObject, DescribeItem);
}

// What a handler describes may change while the menu is closed (another
// language, say); assistive technology keeps what it was told until it
// hears otherwise. The submenus too: they can be read before they show.
void OwnerDrawnMenu::tellDescriptionChanges()
{
    for (QAction *item : actions()) {
        TellMenuItemChanges(item);
        if (auto *submenu = qobject_cast<OwnerDrawnMenu *>(item->menu()))
            submenu->tellDescriptionChanges();
    }
}

void OwnerDrawnMenu::SetImages(TImageList *images)
{
    m_images = images;
    remeasure();
}

TImageList *OwnerDrawnMenu::Images() const
{
    if (m_images)
        return m_images;
    const OwnerDrawnMenu *shower = showingMenu();
    return shower ? shower->Images() : nullptr;
}

void OwnerDrawnMenu::SetOnDrawItem(QAction *item, DrawItemEvent handler)
{
    ensureEventsOf(item)->draw = std::move(handler);
}

void OwnerDrawnMenu::SetOnMeasureItem(QAction *item, MeasureItemEvent handler)
{
    ensureEventsOf(item)->measure = std::move(handler);
    remeasureItem(item);
}

void OwnerDrawnMenu::SetOnContentSize(QAction *item, ContentSizeEvent handler)
{
    ensureEventsOf(item)->contentSize = std::move(handler);
    remeasureItem(item);
}

void OwnerDrawnMenu::SetErrorReporter(ErrorReporter reporter)
{
    errorReporter = std::move(reporter);
}

void OwnerDrawnMenu::SetOnDescribeItem(QAction *item, DescribeItemEvent handler)
{
    ensureEventsOf(item)->describe = std::move(handler);
}

OwnerDrawnMenu::ItemDescription OwnerDrawnMenu::DescribeItem(QAction *item)
{
    ItemDescription description{item->text(), item->isCheckable(), item->isChecked()};
    if (const ItemEvents *events = eventsOf(item); events && events->describe) {
        try {
            description = events->describe(item);
        } catch (...) {
            // Asked from outside (a screen reader), not from a handler of
            // ours: the item's own text is better than no name at all.
        }
    }
    description.text = WithoutMnemonicMarks(description.text);
    return description;
}

OwnerDrawnMenu *OwnerDrawnMenu::showingMenu() const
{
    for (QObject *shower : menuAction()->associatedObjects()) {
        if (auto *menu = qobject_cast<OwnerDrawnMenu *>(shower))
            return menu;
    }
    return nullptr;
}

void OwnerDrawnMenu::remeasureOwnItems()
{
    for (QAction *item : actions())
        remeasureItem(item);
}

void OwnerDrawnMenu::remeasure()
{
    for (QAction *item : actions()) {
        remeasureItem(item);
        if (auto *submenu = qobject_cast<OwnerDrawnMenu *>(item->menu()))
            submenu->remeasure();
    }
}

void OwnerDrawnMenu::initStyleOption(QStyleOptionMenuItem *option, const QAction *action) const
{
    QMenu::initStyleOption(option, action);
    // QMenu asks its style for an item's size with nothing but this option
    // in hand; naming the item here lets our size rules find its handler.
    if (action)
        option->styleObject = const_cast<QAction *>(action);
}

QSize OwnerDrawnMenu::itemSize(const QStyleOptionMenuItem &option) const
{
    QSize size = measuredSize(option);
    if (auto *item = qobject_cast<QAction *>(option.styleObject); item && !item->isSeparator())
        fitContent(item, size, widestMeasured());
    return size;
}

QSize OwnerDrawnMenu::measuredSize(const QStyleOptionMenuItem &option) const
{
    if (option.menuItemType == QStyleOptionMenuItem::Separator)
        return SeparatorSize;
    auto *item = qobject_cast<QAction *>(option.styleObject);
    const QString text = item ? item->text() : option.text;
    const int textWidth =
        option.fontMetrics.boundingRect(QRect(), Qt::TextSingleLine | Qt::TextExpandTabs | Qt::TextShowMnemonic, text)
            .width();
    const TImageList *images = Images();
    int width = (images ? images->Width() : 16) + ImageToText + textWidth + AfterText;
    int height = (images ? images->Height() : 16) + BelowImage;
    if (item)
        measureItem(item, width, height);
    return QSize(width, height);
}

// The popup's width before anything grows: that of its widest item.
int OwnerDrawnMenu::widestMeasured() const
{
    int widest = 0;
    for (QAction *item : actions()) {
        if (!item->isVisible())
            continue;
        QStyleOptionMenuItem option;
        initStyleOption(&option, item);
        widest = qMax(widest, measuredSize(option).width());
    }
    return widest;
}

// A canvas with the menu font over a scratch image, for a handler that measures.
template<class Fn>
void OwnerDrawnMenu::onMeasuringCanvas(Fn &&fn) const
{
    QImage scratch(1, 1, QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&scratch);
    TCanvas canvas(&painter, menuFont(palette().color(QPalette::WindowText)), palette().color(QPalette::Window));
    fn(canvas);
}

void OwnerDrawnMenu::measureItem(QAction *item, int &width, int &height) const
{
    const ItemEvents *events = eventsOf(item);
    if (!events || !events->measure)
        return;
    onMeasuringCanvas([&](TCanvas &canvas) {
        try {
            events->measure(item, &canvas, width, height);
        } catch (...) {
            reportOnce(std::current_exception());
        }
    });
}

// Sizes that hold what is drawn are kept as they are: only an item whose
// drawing the popup's width (or the item's height) would cut grows.
void OwnerDrawnMenu::fitContent(QAction *item, QSize &size, int popupWidth) const
{
    const ItemEvents *events = eventsOf(item);
    if (!events || !events->contentSize)
        return;
    QSize content;
    onMeasuringCanvas([&](TCanvas &canvas) {
        try {
            content = events->contentSize(item, &canvas);
        } catch (...) {
            // The draw handler meets the same failure, and reports it.
        }
    });
    const int arrow = item->menu() ? ArrowRoom : 0;
    if (content.width() + arrow > popupWidth) {
        const int screenWidth = screen() ? screen()->availableGeometry().width() : size.width();
        size.setWidth(qMax(size.width(), qMin(content.width() + AfterText + arrow, screenWidth)));
    }
    if (content.height() > size.height())
        size.setHeight(content.height() + BelowImage);
}

// A press outside an open menu closes it before any double click could
// follow; so a double click from outside is the second half of the click
// that opened the menu (a quick right-click again after the last menu
// closed), and it must not close the menu at once.
void OwnerDrawnMenu::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (!rect().contains(event->position().toPoint())) {
        event->accept();
        return;
    }
    QMenu::mouseDoubleClickEvent(event);
}

// The backing store outlives the native window released on hide, and Qt
// sizes its buffer for the scale of the day only when the popup's size
// changes: after the desktop's dpi changed, a popup as large as before
// would be drawn into a buffer for the old scale, its lower right left
// black. Emptied here, it is sized afresh for the scale of now.
void OwnerDrawnMenu::showEvent(QShowEvent *event)
{
    if (QBackingStore *store = backingStore())
        store->resize(QSize());
    QMenu::showEvent(event);
}

void OwnerDrawnMenu::hideEvent(QHideEvent *event)
{
    QMenu::hideEvent(event);
    reportWhenClosedLater();
    // A menu spends nearly all its life closed.
    ReleaseNativeWindowLater(this, [this] { destroy(); });
}

void OwnerDrawnMenu::paintEvent(QPaintEvent *event)
{
    // Items may paint outside their own rectangles (a banner down the edge
    // of the popup, say), which a partial update would cut off: whatever
    // part was asked for, the whole popup follows.
    if (!QRegion(rect()).subtracted(event->region()).isEmpty())
        update();
    QPainter painter(this);
    painter.fillRect(rect(), palette().color(QPalette::Window));
    for (QAction *item : actions())
        paintItem(painter, item);
}

// Each item gets a fresh canvas over a saved painter: the highlight colours
// when it is the active item, the menu colours (the popup's Window and
// WindowText) otherwise, greyed text when it is disabled; a black pen, or
// the text colour on a fill too dark for black.
void OwnerDrawnMenu::paintItem(QPainter &painter, QAction *item)
{
    const QRect r = actionGeometry(item);
    if (!item->isVisible() || r.isEmpty())
        return;
    const bool selected = item == activeAction();
    const QPalette &colors = palette();
    const QColor background = colors.color(selected ? QPalette::Highlight : QPalette::Window);
    const QColor text = selected ? colors.color(QPalette::HighlightedText)
                                 : colors.color(item->isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText);
    painter.save();
    {
        TCanvas canvas(&painter, menuFont(text), background);
        // The pen stays black, as a canvas's pen starts, where black shows.
        if (contrast::HidesBlack(background))
            canvas.Pen.Color = text;
        try {
            const ItemEvents *events = eventsOf(item);
            if (item->isSeparator())
                drawSeparator(canvas, TRect(r));
            else if (events && events->draw)
                events->draw(item, &canvas, TRect(r), selected);
            else
                drawPlainItem(canvas, item, TRect(r));
        } catch (...) {
            reportOnce(std::current_exception());
        }
    }
    painter.restore();
    if (item->menu())
        drawSubmenuArrow(painter, r, text);
}

void OwnerDrawnMenu::drawPlainItem(TCanvas &canvas, QAction *item, const TRect &rect) const
{
    canvas.FillRect(rect);
    const TImageList *images = Images();
    TRect textRect = rect;
    textRect.Left += (images ? images->Width() : 16) + ImageToText;
    canvas.DrawText(item->text().toLocal8Bit(), textRect,
                    Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine | Qt::TextShowMnemonic);
}

// An etched line across the middle: shadow over light, one pixel in from
// either end.
void OwnerDrawnMenu::drawSeparator(TCanvas &canvas, const TRect &rect) const
{
    canvas.FillRect(rect);
    const int width = rect.Width() - 2;
    canvas.Painter()->fillRect(QRect(rect.Left + 1, rect.Top + 4, width, 1), palette().color(QPalette::Dark));
    canvas.Painter()->fillRect(QRect(rect.Left + 1, rect.Top + 5, width, 1), palette().color(QPalette::Light));
}

// A small solid triangle near the right end, in the item's text colour.
void OwnerDrawnMenu::drawSubmenuArrow(QPainter &painter, const QRect &rect, const QColor &color) const
{
    const int x = rect.right() - 8;
    const int y = rect.center().y();
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setPen(color);
    painter.setBrush(color);
    painter.drawPolygon(QPolygon({QPoint(x, y - 3), QPoint(x + 3, y), QPoint(x, y + 3)}));
    painter.restore();
}

TFont OwnerDrawnMenu::menuFont(const QColor &color) const
{
    return TFont(font(), color);
}

void OwnerDrawnMenu::reportOnce(std::exception_ptr error)
{
    if (opening.failed)
        return;
    opening.failed = true;
    opening.unreported = std::move(error);
    reportWhenClosedLater();
}

} // namespace plat

#include "ownerdrawnmenu.moc"
