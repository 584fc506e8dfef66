#pragma once

#include <QImage>
#include <QList>
#include <QObject>

namespace plat {

class TCanvas;

// Equally sized images, each drawn through its own transparency, so that
// clear pixels keep whatever lies below; owned by its form, the images by
// the list.
class TImageList : public QObject
{
    Q_OBJECT

public:
    explicit TImageList(QObject *parent = nullptr, int width = 16, int height = 16);

    int Width() const { return m_width; }
    int Height() const { return m_height; }
    int Count() const { return int(m_images.size()); }
    QImage Image(int index) const;

    // Cuts the picture into Width-wide images, left to right, and appends
    // them; returns the index of the first, or -1 when the picture does not
    // have the list's height or is narrower than one image.
    int Add(const QImage &picture);
    // Top-left corner at (x, y); an index outside the list draws nothing.
    // On a canvas whose brush is too dark for black to show, the image gets
    // a one-pixel rim in the canvas font's colour (or in white where that
    // would not read either), just outside its opaque pixels.
    void Draw(TCanvas *canvas, int x, int y, int index, bool enabled = true) const;

private:
    int m_width;
    int m_height;
    QList<QImage> m_images;
};

} // namespace plat
