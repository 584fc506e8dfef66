#pragma once

#include <QByteArray>
#include <QFont>
#include <QGlyphRun>
#include <QList>
#include <QObject>
#include <QPoint>
#include <QRect>

#include <memory>

class QPainter;
class QRegion;

namespace plat {

class TForm;

// The glyphs of one line of text, shaped once and cut into column buckets so
// that painting a narrow strip of the line touches only a few glyphs.
class TextLine
{
public:
    TextLine(const QByteArray &text, const QFont &font);

    const QByteArray &Bytes() const { return m_bytes; }
    // Extent of the drawn pixels relative to the line's top-left origin.
    QRect Bounds() const { return m_bounds; }
    // The text cell: advance width by line height.
    QRect Cell() const { return m_cell; }
    void Paint(QPainter &painter, QPoint origin, const QRect &clip) const;

    // Line breaks and other C0 controls show as spaces: the line stays one line.
    static QString Printable(const QByteArray &text);

private:
    QByteArray m_bytes;
    struct Bucket
    {
        int left; // line pixels [left, left + BucketWidth) hold the glyphs' origins
        QGlyphRun glyphs;
    };

    QRect m_bounds;
    QRect m_cell;
    int m_margin = 0;
    QList<Bucket> m_buckets;
};

// A drawing surface on a form's client area, handed out by TForm::GetDC and
// owned by the form until released. What is drawn stays until the form's
// next Refresh; the form paints it after its own background.
//
// Drawing is retained rather than immediate: a Refresh followed by the same
// line one pixel further left is shown by scrolling the pixels already on
// screen, so Qt paints only the newly exposed column.
class TextSurface : public QObject
{
    Q_OBJECT

public:
    enum BkMode { TRANSPARENT = 1, OPAQUE = 2 };

    explicit TextSurface(TForm *form);
    ~TextSurface() override;

    int SetBkMode(int mode);
    // Draws 8-bit text (the local encoding) with its top-left corner at (x, y)
    // in the form's client pixels. Returns false on a released surface.
    bool TextOut(int x, int y, const QByteArray &text);
    const QFont &Font() const { return m_font; }

    bool IsReleased() const { return m_form == nullptr; }
    void Release();

    // Called by the form.
    void Erase();
    // Shows what was drawn since the last commit.
    void Commit();
    void Paint(QPainter &painter, const QRegion &region) const;

private:
    struct Drawn
    {
        std::shared_ptr<const TextLine> line;
        QPoint at;
        QRect Rect() const { return line->Bounds().translated(at); }
    };

    std::shared_ptr<const TextLine> lineFor(const QByteArray &text);
    void scheduleCommit();
    bool isOneStepLeft(const QList<Drawn> &before, const QList<Drawn> &after) const;

    TForm *m_form;
    QFont m_font;
    int m_bkMode = OPAQUE;
    QList<Drawn> m_shown;
    QList<Drawn> m_next;
    bool m_nextStarted = false;
    bool m_commitPosted = false;
};

} // namespace plat
