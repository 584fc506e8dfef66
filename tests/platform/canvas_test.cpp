/*
 * Draws on a small in-memory image through plat::TCanvas and judges the result by its pixels. Each
 * drawing test makes a Sheet, draws through canvas(), then calls done() for the finished image,
 * often reduced by inkOf to the box around everything that is not background. Expected places are
 * computed from the metrics of the font in use, so they do not depend on which font is installed.
 * The font height test needs no image.
 */
#include "canvas.h"

#include <QApplication>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <memory>

namespace {

const QRgb Paper = qRgb(255, 255, 255);
const QRgb Red = qRgb(255, 0, 0);

// A white sheet with a canvas over it: black text, white brush, black pen.
class Sheet
{
public:
    explicit Sheet(QSize size = QSize(80, 60)) : m_image(size, QImage::Format_RGB32)
    {
        m_image.fill(Paper);
        m_painter.begin(&m_image);
        m_canvas = std::make_unique<plat::TCanvas>(&m_painter, plat::TFont(QApplication::font(), plat::clBlack), plat::clWhite);
    }

    plat::TCanvas &canvas() { return *m_canvas; }

    // Ends the drawing, so it can be called once: canvas() has nothing to refer to afterwards. The
    // canvas goes first because it was built on the painter, and the painter ends before the image
    // is handed out.
    QImage done()
    {
        m_canvas.reset();
        m_painter.end();
        return m_image;
    }

private:
    // The order matters: members are destroyed last to first, so the canvas goes before its
    // painter and the painter before the image it draws on.
    QImage m_image;
    QPainter m_painter;
    std::unique_ptr<plat::TCanvas> m_canvas;
};

// Grows a box by one-pixel rectangles, one for each pixel that differs from the ground. An
// untouched image gives a null rectangle.
QRect inkOf(const QImage &image, QRgb ground = Paper)
{
    QRect box;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (image.pixel(x, y) != ground)
                box |= QRect(x, y, 1, 1);
        }
    }
    return box;
}

QImage drawn(const QByteArray &text, int flags)
{
    Sheet sheet;
    sheet.canvas().DrawText(text, plat::TRect(4, 4, 70, 30), flags);
    return sheet.done();
}

} // namespace

TEST(Canvas, RightAndBottomEdgesLieOutside)
{
    Sheet sheet;
    sheet.canvas().Brush.Color = QColor(Red);
    sheet.canvas().FillRect(plat::TRect(1, 2, 5, 4));
    sheet.canvas().Brush.Color = QColor(0, 0, 255);
    sheet.canvas().Rectangle(10, 10, 20, 16);
    const QImage image = sheet.done();

    // The coordinates are left, top, right, bottom with the last two outside, so (1, 2, 5, 4)
    // covers 4 by 2 pixels. The copy stops at 8 to keep the second shape, which starts at 10, out
    // of the box.
    EXPECT_EQ(inkOf(image.copy(0, 0, 8, 8)), QRect(1, 2, 4, 2));
    const QImage box = image.copy(8, 8, 16, 12);
    // Cropping at (8, 8) moves the shape from (10, 10) to (2, 2). Its size is 20 - 10 by 16 - 10,
    // so the black outline lies on columns 2 and 11 and rows 2 and 7, with the brush colour
    // inside.
    EXPECT_EQ(inkOf(box), QRect(2, 2, 10, 6));
    for (int x = 2; x < 12; ++x) {
        EXPECT_EQ(box.pixel(x, 2), qRgb(0, 0, 0)) << x;
        EXPECT_EQ(box.pixel(x, 7), qRgb(0, 0, 0)) << x;
    }
    EXPECT_EQ(box.pixel(2, 4), qRgb(0, 0, 0));
    EXPECT_EQ(box.pixel(11, 4), qRgb(0, 0, 0));
    EXPECT_EQ(box.pixel(3, 3), qRgb(0, 0, 255));
    EXPECT_EQ(box.pixel(10, 6), qRgb(0, 0, 255));
}

TEST(Canvas, DrawTextTakesAmpersandAsMnemonicPrefix)
{
    const int flags = Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine;
    EXPECT_EQ(drawn("A&&B", flags | Qt::TextShowMnemonic), drawn("A&B", flags));

    // "&S" underlines the S: the only difference lies below the baseline.
    const QImage marked = drawn("&Save", flags | Qt::TextShowMnemonic);
    const QImage plain = drawn("Save", flags);
    ASSERT_NE(marked, plain);
    // The rectangle runs from row 4 to row 30, 26 rows, and the text is centred in it. With a font
    // height of 16 and an ascent of 12 the baseline would be 4 + 5 + 12 = 21.
    const int baseline = 4 + (26 - QFontMetrics(QApplication::font()).height()) / 2 + QFontMetrics(QApplication::font()).ascent();
    for (int y = 0; y < baseline; ++y) {
        for (int x = 0; x < marked.width(); ++x)
            ASSERT_EQ(marked.pixel(x, y), plain.pixel(x, y)) << x << "," << y;
    }
}

TEST(Canvas, DrawTextIsNotClippedToItsRectangle)
{
    Sheet sheet;
    sheet.canvas().DrawText("Much too long for it", plat::TRect(2, 2, 12, 20),
                            Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine | Qt::TextDontClip);
    // The rectangle ends at 12, so ink beyond column 30 can only come from text that ran over its
    // edge.
    EXPECT_GT(inkOf(sheet.done()).right(), 30);
}

// Escapement 900 turns the text a quarter anticlockwise about the top-left
// corner of its cell: it reads upward from there, letter tops toward x.
TEST(Canvas, TextOutWithEscapementRunsUpFromTheCellCorner)
{
    Sheet sheet(QSize(40, 120));
    plat::TCanvas &canvas = sheet.canvas();
    canvas.Brush.Color = plat::clGray;
    canvas.Font.SetEscapement(900);
    const int cell = QFontMetrics(canvas.Font.qFont()).height();
    const int advance = QFontMetrics(canvas.Font.qFont()).horizontalAdvance(QStringLiteral("Upward"));
    canvas.TextOut(10, 100, "Upward");
    const QImage image = sheet.done();

    // The opaque cell, in the brush colour where no letter covers it.
    EXPECT_EQ(inkOf(image), QRect(10, 100 - advance, cell, advance));
    EXPECT_EQ(image.pixel(10, 99), plat::clGray.rgb());
    EXPECT_EQ(image.pixel(10, 100 - advance), plat::clGray.rgb());
}

// A negative height sets the pixel size directly: from -13, SetHeight(-15) gives 15. A positive
// one asks for the height of the whole cell, ascent and descent included, which whole pixel sizes
// may miss by one.
TEST(FontHeight, NegativeIsTheCharacterHeightPositiveTheCell)
{
    plat::TFont font(QApplication::font(), plat::clBlack);
    const int height = font.Height();
    ASSERT_LT(height, 0);
    font.SetHeight(height - 2);
    EXPECT_EQ(font.qFont().pixelSize(), -height + 2);

    font.SetHeight(20);
    EXPECT_NEAR(QFontMetrics(font.qFont()).height(), 20, 1);
}
