#pragma once

#include <QByteArray>
#include <QColor>
#include <QFlags>
#include <QFont>
#include <QRect>

class QPainter;

namespace plat {

using TColor = QColor;

inline const TColor clBlack{0, 0, 0};
inline const TColor clGray{128, 128, 128};
inline const TColor clWhite{255, 255, 255};

// A rectangle as the drawing handlers think of it, passed by value: its
// right and bottom edges are the first column and row outside it.
struct TRect
{
    int Left = 0;
    int Top = 0;
    int Right = 0;
    int Bottom = 0;

    constexpr TRect() = default;
    constexpr TRect(int left, int top, int right, int bottom) : Left(left), Top(top), Right(right), Bottom(bottom) {}
    explicit TRect(const QRect &r) : TRect(r.left(), r.top(), r.left() + r.width(), r.top() + r.height()) {}

    constexpr int Width() const { return Right - Left; }
    constexpr int Height() const { return Bottom - Top; }
    QRect toQRect() const { return QRect(Left, Top, Width(), Height()); }
    friend constexpr bool operator==(const TRect &, const TRect &) = default;
};

enum TFontStyle { fsBold = 0x1, fsItalic = 0x2, fsUnderline = 0x4, fsStrikeOut = 0x8 };
Q_DECLARE_FLAGS(TFontStyles, TFontStyle)

// A font with its colour; a value, copied freely. A negative Height is the
// character height in pixels (the usual form), a positive one the cell
// height. Escapement turns text written with it anticlockwise, in tenths of
// a degree.
class TFont
{
public:
    TFont() = default;
    TFont(const QFont &font, const TColor &color) : m_font(font), m_color(color) {}

    QString Name() const { return m_font.family(); }
    // A face the system lacks is replaced by its nearest match when drawn.
    void SetName(const QString &name) { m_font.setFamily(name); }
    // Whether the system has the named face itself, not just a stand-in.
    bool HasOwnFace() const;
    int Height() const;
    void SetHeight(int height);
    TFontStyles Style() const;
    void SetStyle(TFontStyles style);
    TColor Color() const { return m_color; }
    void SetColor(const TColor &color) { m_color = color; }
    int Escapement() const { return m_escapement; }
    void SetEscapement(int tenthsOfDegree) { m_escapement = tenthsOfDegree; }

    const QFont &qFont() const { return m_font; }

private:
    QFont m_font;
    TColor m_color = clBlack;
    int m_escapement = 0;
};

// A canvas's brush, held by value. Always solid: text drawn on the canvas
// gets an opaque background in the brush colour.
struct TBrush
{
    TColor Color = clWhite;
};

// A canvas's pen, held by value; always solid and one pixel wide.
struct TPen
{
    TColor Color = clBlack;
};

// Drawing on someone else's painter for the length of one handler call;
// the caller owns the painter and keeps it alive and saved around the
// canvas, so whatever a handler changes here ends with the canvas. Drawing
// is not clipped to any item.
class TCanvas
{
public:
    TCanvas(QPainter *painter, const TFont &font, const TColor &brushColor);
    Q_DISABLE_COPY_MOVE(TCanvas)

    TFont Font;
    TBrush Brush;
    TPen Pen;

    void FillRect(const TRect &rect);
    // Outlined with the pen, filled with the brush; covers x1..x2-1, y1..y2-1.
    void Rectangle(int x1, int y1, int x2, int y2);
    // (x, y) is the top-left corner of the text cell before any escapement.
    void TextOut(int x, int y, const QByteArray &text);
    // Qt's alignment and text flags; Qt::TextDontClip lets the text run
    // past the rectangle, Qt::TextShowMnemonic turns "&x" into an
    // underlined x and "&&" into "&".
    void DrawText(const QByteArray &text, const TRect &rect, int flags);
    // How far the text reaches along its line from where it starts: its
    // advance, or the ink of its last glyph where that goes further.
    int TextSpan(const QByteArray &text) const;
    // The height of a line of text in the canvas font.
    int TextHeight(const QByteArray &text) const;

    QPainter *Painter() const { return m_painter; }

private:
    void applyFont() const;

    QPainter *m_painter;
};

} // namespace plat

Q_DECLARE_OPERATORS_FOR_FLAGS(plat::TFontStyles)
