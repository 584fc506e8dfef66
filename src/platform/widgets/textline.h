#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QFont>
#include <QGlyphRun>
#include <QList>
#include <QPen>
#include <QPoint>
#include <QRect>

#include <deque>

class QPainter;

namespace plat {

// One line of 8-bit text (the local encoding) of any length, drawn with its
// top-left corner at an origin. Only the part of the line near what is
// painted is ever shaped: the line is laid out lazily in chunks of bounded
// length, cut at spaces where it can be, and a small window of chunks around
// the last painted range is kept. Chunk positions are summed in 64-bit
// fixed point, so a line millions of pixels wide draws as exactly as a
// short one. Owned by whoever draws it; not thread-safe.
class TextLine
{
public:
    TextLine(const QByteArray &text, const QFont &font);

    const QByteArray &Bytes() const { return m_bytes; }
    // Extent of the drawn pixels for a line at origin, and its text cell
    // (advance width by line height), in int coordinates however far the
    // line reaches. The right end is open until the layout has reached it.
    QRect BoundsAt(QPoint origin) const;
    QRect CellAt(QPoint origin) const;
    // Draws the glyphs that may touch clip with the ink pen (black unless
    // given), after filling the text cell within clip with white when opaque.
    void Paint(QPainter &painter, QPoint origin, const QRect &clip, bool opaque = false,
               const QPen &ink = BlackInk()) const;
    static const QPen &BlackInk();

    // Chunks of the line that are laid out at this moment.
    qsizetype LaidOutChunks() const { return qsizetype(m_chunks.size()); }
    // Bytes of text at most in one chunk.
    static constexpr qsizetype MaxChunkBytes = 1024;
    // Chunks kept at most, which bounds what one paint may draw: only a
    // line of zero-width characters ever needs more for one screen.
    static constexpr qsizetype MaxChunks = 32;

    // Line breaks and other C0 and C1 controls show as spaces: the line
    // stays one line.
    static QString Printable(QByteArrayView text);

private:
    struct Bucket
    {
        int left; // chunk pixels [left, left + BucketWidth) hold the glyphs' origins
        QGlyphRun glyphs;
    };
    // Bytes [from, to) of the line, whose origin lies left 64ths of a pixel
    // from the line's origin.
    struct Chunk
    {
        qsizetype from = 0;
        qsizetype to = 0;
        qint64 left = 0;
        qint64 advance = 0; // 64ths of a pixel
        QList<Bucket> buckets;
        qint64 right() const { return left + advance; }
    };

    // A chunk start that a walk along the line may begin from.
    struct Checkpoint
    {
        qsizetype from = 0;
        qint64 left = 0;
    };

    void layOut(qint64 from, qint64 to) const;
    void skipTo(qint64 left) const;
    void restartBefore(qint64 left) const;
    void evictFront() const;
    void remember(Checkpoint checkpoint) const;
    Chunk layOutChunk(qsizetype from, qint64 left) const;
    qsizetype chunkEnd(qsizetype from) const;
    qsizetype graphemeCut(qsizetype from, qsizetype limit) const;

    QByteArray m_bytes;
    QFont m_font;
    int m_height = 0;
    int m_margin = 0;
    // A window of consecutive chunks, and the line's width in 64ths of a
    // pixel once the layout has reached its end (-1 before).
    mutable std::deque<Chunk> m_chunks;
    mutable qint64 m_width = -1;
    // Starts of evicted chunks, ever sparser along the line, so that going
    // back does not always walk from the line's start.
    mutable QList<Checkpoint> m_checkpoints;
};

} // namespace plat
