#pragma once

#include "canvas.h"
#include "menuitemaccessible.h"

#include <QMenu>
#include <QPointer>

#include <exception>
#include <functional>

class QStyleOptionMenuItem;

namespace plat {

class TImageList;

// A popup menu whose items are measured and painted by handlers, while Qt
// keeps keyboard navigation, submenus, mnemonics, placement on screen and
// closing. Owned by its form; the image list is only borrowed, and an
// item's handlers belong to the item.
//
// Item rectangles are in the popup's client pixels, the first item at
// (0, 0); every item spans the popup's width. A plain item is as high as an
// image plus 3 and as wide as an image plus 22 plus its own text in the menu
// font; a separator is 8 high and 5 wide. A measure handler may then change
// both. Where an item's drawing would be cut off at those sizes (its text
// past the popup's right edge, under its submenu arrow or past its rows:
// a larger font), the item grows to hold it, with the same room after it,
// up to the width of its screen; never smaller than measured. Separators and
// items without a draw handler are drawn by the menu.
//
// A handler that throws leaves its item as far as it got; the first failure
// of an opening of the menus goes to the error reporter (the application's
// error box) once the last popup has closed, so the menu stays usable
// meanwhile.
class OwnerDrawnMenu : public QMenu
{
    Q_OBJECT

public:
    // The item, a canvas prepared for it, its rectangle, and whether it is
    // highlighted (the canvas colours say so already).
    using DrawItemEvent = std::function<void(QAction *item, TCanvas *canvas, TRect rect, bool selected)>;
    // The item, a canvas with the menu font, and the size measured so far.
    using MeasureItemEvent = std::function<void(QAction *item, TCanvas *canvas, int &width, int &height)>;
    // What assistive technology is told of an item: the text that its draw
    // handler shows ("&" marks as drawn) and whether it is marked.
    using ItemDescription = MenuItemDescription;
    using DescribeItemEvent = std::function<ItemDescription(QAction *item)>;
    // The item and a canvas with the menu font: how far what the item's draw
    // handler draws reaches from the item's top-left corner (the right end
    // of its text, and its text's height).
    using ContentSizeEvent = std::function<QSize(QAction *item, TCanvas *canvas)>;

    explicit OwnerDrawnMenu(QWidget *parent = nullptr);
    explicit OwnerDrawnMenu(const QString &title, QWidget *parent = nullptr);

    // A submenu without images of its own uses those of the menu that
    // shows it; without any, items are sized for 16 x 16 images.
    void SetImages(TImageList *images);
    TImageList *Images() const;

    // The handlers travel with the item, whichever menu shows it.
    static void SetOnDrawItem(QAction *item, DrawItemEvent handler);
    static void SetOnMeasureItem(QAction *item, MeasureItemEvent handler);
    // A handler that throws leaves the item at its measured size.
    static void SetOnContentSize(QAction *item, ContentSizeEvent handler);
    // Without a handler an item is described by its own text and check
    // state; a handler that throws leaves the item's own text.
    static void SetOnDescribeItem(QAction *item, DescribeItemEvent handler);
    // The description, with the "&" marks taken out as the drawing does.
    static ItemDescription DescribeItem(QAction *item);

    // Where the failure of an item's handler goes; none drops it. The
    // application object sets its error box here.
    using ErrorReporter = std::function<void(std::exception_ptr error)>;
    static void SetErrorReporter(ErrorReporter reporter);

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void initStyleOption(QStyleOptionMenuItem *option, const QAction *action) const override;

private:
    friend class ItemSizeStyle;

    void init();
    QSize itemSize(const QStyleOptionMenuItem &option) const;
    QSize measuredSize(const QStyleOptionMenuItem &option) const;
    int widestMeasured() const;
    void measureItem(QAction *item, int &width, int &height) const;
    void fitContent(QAction *item, QSize &size, int popupWidth) const;
    template<class Fn>
    void onMeasuringCanvas(Fn &&fn) const;
    void remeasureOwnItems();
    void paintItem(QPainter &painter, QAction *item);
    void drawPlainItem(TCanvas &canvas, QAction *item, const TRect &rect) const;
    void drawSeparator(TCanvas &canvas, const TRect &rect) const;
    void drawSubmenuArrow(QPainter &painter, const QRect &rect, const QColor &color) const;
    TFont menuFont(const QColor &color) const;
    OwnerDrawnMenu *showingMenu() const;
    void remeasure();
    void tellDescriptionChanges();
    static void reportOnce(std::exception_ptr error);

    QPointer<TImageList> m_images;
};

} // namespace plat
