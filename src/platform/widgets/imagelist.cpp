#include "imagelist.h"

#include "canvas.h"
#include "contrast.h"

#include <QApplication>
#include <QIcon>
#include <QPainter>
#include <QPixmap>
#include <QStyle>
#include <QStyleOption>

namespace plat {

namespace {

// The image's outline grown by a pixel all round, in color: a pixel of it
// is as opaque as the most opaque pixel of the image beside it or under it.
QImage halo(const QImage &image, const QColor &color)
{
    QImage grown(image.width() + 2, image.height() + 2, QImage::Format_ARGB32_Premultiplied);
    grown.fill(Qt::transparent);
    for (int y = 0; y < grown.height(); ++y) {
        for (int x = 0; x < grown.width(); ++x) {
            // Grown pixel (x, y) lies over image pixel (x - 1, y - 1).
            int alpha = 0;
            for (int dy = -1; dy <= 1; ++dy) {
                for (int dx = -1; dx <= 1; ++dx) {
                    const QPoint at(x - 1 + dx, y - 1 + dy);
                    if (image.rect().contains(at))
                        alpha = qMax(alpha, qAlpha(image.pixel(at)));
                }
            }
            QColor pixel = color;
            pixel.setAlpha(alpha);
            grown.setPixelColor(x, y, pixel);
        }
    }
    return grown;
}

} // namespace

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
        // The pictures have black parts, lost on a dark ground (a dark
        // theme's menu): there a rim in a colour that reads on it traces each
        // picture. The canvas brush is the ground the image is drawn on.
        const QColor ground = canvas->Brush.Color;
        if (contrast::HidesBlack(ground))
            canvas->Painter()->drawImage(x - 1, y - 1, halo(image, contrast::ReadableInk(canvas->Font.Color(), ground)));
        canvas->Painter()->drawImage(x, y, image);
        return;
    }
    // The style's own greyed look, as disabled icons get everywhere else.
    QStyleOption option;
    option.palette = QApplication::palette();
    const QPixmap greyed = QApplication::style()->generatedIconPixmap(QIcon::Disabled, QPixmap::fromImage(image), &option);
    canvas->Painter()->drawPixmap(x, y, greyed);
}

} // namespace plat
