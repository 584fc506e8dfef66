/*
 * Cuts picture strips into equal premultiplied images once, when they are added, so that drawing
 * by index only has to blend a ready image or pass it through the application style's disabled
 * look.
 */
#include "imagelist.h"

#include "canvas.h"

#include <QApplication>
#include <QIcon>
#include <QPainter>
#include <QPixmap>
#include <QStyle>
#include <QStyleOption>

namespace plat {

TImageList::TImageList(QObject *parent, int width, int height) : QObject(parent), m_width(width), m_height(height)
{
}

QImage TImageList::Image(int index) const
{
    return index >= 0 && index < Count() ? m_images.at(index) : QImage();
}

int TImageList::Add(const QImage &picture)
{
    if (picture.height() != m_height || picture.width() < m_width)
        return -1;
    const int first = Count();
    const QImage argb = picture.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // A remainder narrower than one image is dropped: at width 16, a 40-pixel picture gives images
    // at x 0 and 16, and its last 8 columns are left out.
    for (int x = 0; x + m_width <= argb.width(); x += m_width)
        m_images.append(argb.copy(x, 0, m_width, m_height));
    return first;
}

void TImageList::Draw(TCanvas *canvas, int x, int y, int index, bool enabled) const
{
    if (index < 0 || index >= Count())
        return;
    const QImage &image = m_images.at(index);
    if (enabled) {
        canvas->Painter()->drawImage(x, y, image);
        return;
    }
    // The style's own greyed look, as disabled icons get everywhere else.
    QStyleOption option;
    option.palette = QApplication::palette();
    // Made anew on each call, so it follows a changed style or palette.
    const QPixmap greyed = QApplication::style()->generatedIconPixmap(QIcon::Disabled, QPixmap::fromImage(image), &option);
    canvas->Painter()->drawPixmap(x, y, greyed);
}

} // namespace plat
