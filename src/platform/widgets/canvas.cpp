/*
 * Draws boxes and 8-bit text through a borrowed QPainter and maps font heights and styles onto
 * QFont. Font, Brush and Pen are plain values that reach the painter only when a drawing or
 * measuring call reads them, so a change counts from the next call on. Measuring sets the
 * painter's font too, because the metrics are taken from the painter.
 */
#include "canvas.h"

#include <QFontInfo>
#include <QFontMetrics>
#include <QPainter>

namespace plat {

namespace {

// Canvas text is 8-bit text in the local encoding, kept as bytes up to here.
QString characters(const QByteArray &text)
{
    return QString::fromLocal8Bit(text);
}

} // namespace

// A font sized in points has no pixel size of its own (Qt gives -1), so the resolved font's size
// is used. The result is negative even after SetHeight was given a cell height.
int TFont::Height() const
{
    const int pixels = m_font.pixelSize() > 0 ? m_font.pixelSize() : QFontInfo(m_font).pixelSize();
    return -pixels;
}

bool TFont::HasOwnFace() const
{
    return QFontInfo(m_font).family().compare(m_font.family(), Qt::CaseInsensitive) == 0;
}

void TFont::SetHeight(int height)
{
    // Zero leaves the size as it was.
    if (height < 0) {
        m_font.setPixelSize(-height);
    } else if (height > 0) {
        // A cell height: scale the character height by the face's own
        // ratio of the two.
        QFont probe = m_font;
        probe.setPixelSize(height);
        const int cell = QFontMetrics(probe).height();
        // With height 20 and a cell of 25 at that size, the character height becomes 20 * 20 / 25
        // = 16.
        m_font.setPixelSize(qMax(1, cell > 0 ? height * height / cell : height));
    }
}

TFontStyles TFont::Style() const
{
    TFontStyles style;
    style.setFlag(fsBold, m_font.bold());
    style.setFlag(fsItalic, m_font.italic());
    style.setFlag(fsUnderline, m_font.underline());
    style.setFlag(fsStrikeOut, m_font.strikeOut());
    return style;
}

void TFont::SetStyle(TFontStyles style)
{
    m_font.setBold(style.testFlag(fsBold));
    m_font.setItalic(style.testFlag(fsItalic));
    m_font.setUnderline(style.testFlag(fsUnderline));
    m_font.setStrikeOut(style.testFlag(fsStrikeOut));
}

TCanvas::TCanvas(QPainter *painter, const TFont &font, const TColor &brushColor) : Font(font), m_painter(painter)
{
    Brush.Color = brushColor;
}

void TCanvas::FillRect(const TRect &rect)
{
    m_painter->fillRect(rect.toQRect(), Brush.Color);
}

void TCanvas::Rectangle(int x1, int y1, int x2, int y2)
{
    const QRect box(x1, y1, x2 - x1, y2 - y1);
    if (box.isEmpty())
        return;
    m_painter->fillRect(box, Brush.Color);
    // The outline runs along the inside of the box, one pixel wide.
    m_painter->save();
    m_painter->setRenderHint(QPainter::Antialiasing, false);
    m_painter->setPen(QPen(Pen.Color, 0));
    m_painter->setBrush(Qt::NoBrush);
    // The pen reaches one pixel past the width given to drawRect: a box 10 wide is passed as 9 to
    // cover columns 0 to 9.
    m_painter->drawRect(box.adjusted(0, 0, -1, -1));
    m_painter->restore();
}

void TCanvas::TextOut(int x, int y, const QByteArray &text)
{
    const QString s = characters(text);
    applyFont();
    const QFontMetrics metrics = m_painter->fontMetrics();
    m_painter->save();
    m_painter->translate(x, y);
    // Qt turns clockwise for positive angles, so an Escapement of 900 becomes -90 degrees. The
    // background is filled after the turn and tilts with the text.
    m_painter->rotate(-Font.Escapement() / 10.0);
    m_painter->fillRect(QRect(0, 0, metrics.horizontalAdvance(s), metrics.height()), Brush.Color);
    m_painter->drawText(QPoint(0, metrics.ascent()), s);
    m_painter->restore();
}

void TCanvas::DrawText(const QByteArray &text, const TRect &rect, int flags)
{
    const QString s = characters(text);
    applyFont();
    const QRect r = rect.toQRect();
    // Only the area the laid-out text takes gets the brush colour, not the whole of rect.
    m_painter->fillRect(m_painter->boundingRect(r, flags, s), Brush.Color);
    m_painter->drawText(r, flags, s);
}

int TCanvas::TextSpan(const QByteArray &text) const
{
    applyFont();
    const QFontMetrics metrics = m_painter->fontMetrics();
    const QString s = characters(text);
    return qMax(metrics.horizontalAdvance(s), metrics.boundingRect(s).right() + 1);
}

int TCanvas::TextHeight(const QByteArray &text) const
{
    applyFont();
    const QFontMetrics metrics = m_painter->fontMetrics();
    return qMax(metrics.height(), metrics.boundingRect(characters(text)).height());
}

void TCanvas::applyFont() const
{
    m_painter->setFont(Font.qFont());
    m_painter->setPen(Font.Color());
}

} // namespace plat
