#include "textline.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPen>
#include <QTextBoundaryFinder>
#include <QTextLayout>

#include <limits>

namespace plat {

namespace {

constexpr int BucketWidth = 128; // pixels of chunk per glyph bucket
constexpr qint64 Sub = 64;       // chunk positions are kept in 64ths of a pixel, as Qt lays out
constexpr qsizetype MaxCheckpoints = 64;

// Far enough out that a rect clamped there still covers every widget, and
// near enough that Qt's int arithmetic on it never overflows.
constexpr qint64 FarOut = std::numeric_limits<int>::max() / 4;

int clampedCoordinate(qint64 x)
{
    return int(qBound(-FarOut, x, FarOut));
}

QRect clampedRect(qint64 left, qint64 top, qint64 right, qint64 bottom)
{
    return QRect(QPoint(clampedCoordinate(left), clampedCoordinate(top)),
                 QPoint(clampedCoordinate(right), clampedCoordinate(bottom)));
}

qint64 ceilPixels(qint64 sub)
{
    return sub >= 0 ? (sub + Sub - 1) / Sub : -(-sub / Sub);
}

bool isCutByte(char c)
{
    // A space or a C0 control (drawn as a space); in UTF-8 either is a
    // character of its own, and shaping never reaches across a space.
    return uchar(c) <= 0x20;
}

bool startsCodePoint(char c)
{
    return (uchar(c) & 0xC0) != 0x80;
}

} // namespace

QString TextLine::Printable(QByteArrayView text)
{
    // Drawing edge: the 8-bit line becomes Qt text here.
    QString printable = QString::fromLocal8Bit(text);
    for (QChar &c : printable) {
        const char16_t u = c.unicode();
        if (u < 0x20 || (u >= 0x80 && u <= 0x9F) || c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
            c = QLatin1Char(' ');
    }
    return printable;
}

TextLine::TextLine(const QByteArray &text, const QFont &font) : m_bytes(text), m_font(font)
{
    const QFontMetrics metrics(font);
    m_height = metrics.height();
    // Glyphs may reach past their advance (italics, overhangs).
    m_margin = metrics.height();
    if (m_bytes.isEmpty())
        m_width = 0;
}

QRect TextLine::BoundsAt(QPoint origin) const
{
    const qint64 right = m_width >= 0 ? origin.x() + ceilPixels(m_width) : FarOut;
    return clampedRect(qint64(origin.x()) - m_margin, qint64(origin.y()) - m_margin, right + m_margin - 1,
                       qint64(origin.y()) + m_height + m_margin - 1);
}

QRect TextLine::CellAt(QPoint origin) const
{
    const qint64 right = m_width >= 0 ? origin.x() + ceilPixels(m_width) : FarOut;
    return clampedRect(origin.x(), origin.y(), right - 1, qint64(origin.y()) + m_height - 1);
}

const QPen &TextLine::BlackInk()
{
    static const QPen black(Qt::black);
    return black;
}

void TextLine::Paint(QPainter &painter, QPoint origin, const QRect &clip, bool opaque, const QPen &ink) const
{
    // Line pixels whose glyph origins may touch clip.
    const qint64 from = qint64(clip.left()) - origin.x() - m_margin;
    const qint64 to = qint64(clip.right()) - origin.x() + m_margin;
    layOut(from, to);
    if (opaque)
        painter.fillRect(CellAt(origin) & clip, Qt::white);
    // The caller keeps its pen from one paint to the next: a pen made from a
    // colour is allocated anew each time, and a painter kept from one paint
    // to the next has it already.
    if (painter.pen() != ink)
        painter.setPen(ink);
    for (const Chunk &chunk : m_chunks) {
        for (const Bucket &bucket : chunk.buckets) {
            const qint64 left = chunk.left + Sub * bucket.left;
            if (left + Sub * BucketWidth <= Sub * from || left > Sub * to)
                continue;
            // The glyph positions are relative to the chunk's top-left, with
            // the baseline at the ascent; a double holds the sum exactly.
            painter.drawGlyphRun(QPointF(origin.x() + double(chunk.left) / Sub, origin.y()), bucket.glyphs);
        }
    }
}

void TextLine::layOut(qint64 from, qint64 to) const
{
    const qint64 lo = Sub * from;
    const qint64 hi = Sub * to;
    if (m_bytes.isEmpty() || hi < 0 || (m_width >= 0 && lo >= m_width))
        return;
    // Going back is only for a window that starts after the line does: a
    // paint left of the line's start has nothing more to lay out.
    if (!m_chunks.empty() && lo < m_chunks.front().left && m_chunks.front().from > 0)
        restartBefore(lo);
    if (m_chunks.empty() || m_chunks.back().right() <= lo) {
        skipTo(lo);
        if (m_chunks.empty())
            return;
    }
    for (;;) {
        if (!m_chunks.empty()) {
            const Chunk &last = m_chunks.back();
            if (last.to >= m_bytes.size()) {
                m_width = last.right();
                return;
            }
            if (last.right() > hi)
                return;
            if (qsizetype(m_chunks.size()) >= MaxChunks) {
                if (m_chunks.front().right() > lo)
                    return; // the window is full of what this range needs
                evictFront();
            }
        }
        m_chunks.push_back(m_chunks.empty() ? layOutChunk(0, 0) : layOutChunk(m_chunks.back().to, m_chunks.back().right()));
    }
}

void TextLine::skipTo(qint64 left) const
{
    // The chunks wholly before left are only measured, which is a few
    // times quicker than laying them out.
    Checkpoint at;
    if (!m_chunks.empty()) {
        at = Checkpoint{m_chunks.back().to, m_chunks.back().right()};
        while (!m_chunks.empty())
            evictFront();
    }
    const QFontMetricsF metrics(m_font);
    while (at.from < m_bytes.size()) {
        const qsizetype end = chunkEnd(at.from);
        const QString text = Printable(QByteArrayView(m_bytes).sliced(at.from, end - at.from));
        const qint64 advance = qRound64(metrics.horizontalAdvance(text) * Sub);
        if (at.left + advance > left)
            break;
        remember(at);
        at = Checkpoint{end, at.left + advance};
    }
    if (at.from >= m_bytes.size())
        m_width = at.left;
    else
        m_chunks.push_back(layOutChunk(at.from, at.left));
}

void TextLine::restartBefore(qint64 left) const
{
    m_chunks.clear();
    while (!m_checkpoints.isEmpty() && m_checkpoints.last().left > left)
        m_checkpoints.removeLast();
    if (!m_checkpoints.isEmpty()) {
        const Checkpoint start = m_checkpoints.takeLast();
        m_chunks.push_back(layOutChunk(start.from, start.left));
    }
}

void TextLine::evictFront() const
{
    remember(Checkpoint{m_chunks.front().from, m_chunks.front().left});
    m_chunks.pop_front();
}

void TextLine::remember(Checkpoint checkpoint) const
{
    if (!m_checkpoints.isEmpty() && m_checkpoints.last().from >= checkpoint.from)
        return;
    if (m_checkpoints.size() >= MaxCheckpoints) {
        // Keep every other one: the checkpoints thin out as the line goes by.
        for (qsizetype i = 1; i < m_checkpoints.size(); ++i)
            m_checkpoints.remove(i);
    }
    m_checkpoints.append(checkpoint);
}

TextLine::Chunk TextLine::layOutChunk(qsizetype from, qint64 left) const
{
    Chunk chunk;
    chunk.from = from;
    chunk.to = chunkEnd(from);
    chunk.left = left;

    QTextLayout layout(Printable(QByteArrayView(m_bytes).sliced(from, chunk.to - from)), m_font);
    QTextOption option;
    option.setWrapMode(QTextOption::NoWrap);
    layout.setTextOption(option);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    layout.endLayout();
    if (!line.isValid())
        return chunk;
    chunk.advance = qRound64(line.horizontalAdvance() * Sub);

    const int bucketCount = qCeil(qMax(line.naturalTextWidth(), line.horizontalAdvance())) / BucketWidth + 1;
    QList<QList<quint32>> indexes(bucketCount);
    QList<QList<QPointF>> positions(bucketCount);
    // Several runs (fallback fonts) make one bucket per run and column.
    for (const QGlyphRun &run : line.glyphRuns()) {
        for (auto &list : indexes)
            list.clear();
        for (auto &list : positions)
            list.clear();
        const QList<quint32> glyphs = run.glyphIndexes();
        const QList<QPointF> points = run.positions();
        for (qsizetype i = 0; i < glyphs.size(); ++i) {
            const int bucket = qBound(0, int(points[i].x()) / BucketWidth, bucketCount - 1);
            indexes[bucket].append(glyphs[i]);
            positions[bucket].append(points[i]);
        }
        for (int b = 0; b < bucketCount; ++b) {
            if (indexes[b].isEmpty())
                continue;
            QGlyphRun part = run;
            part.setGlyphIndexes(indexes[b]);
            part.setPositions(positions[b]);
            chunk.buckets.append(Bucket{b * BucketWidth, part});
        }
    }
    return chunk;
}

qsizetype TextLine::chunkEnd(qsizetype from) const
{
    const qsizetype limit = from + MaxChunkBytes;
    if (limit >= m_bytes.size())
        return m_bytes.size();
    // Just before the last space within reach, so that the chunks shape
    // exactly as the whole line would.
    for (qsizetype i = limit; i > from; --i) {
        if (isCutByte(m_bytes[i]))
            return i;
    }
    return graphemeCut(from, limit);
}

qsizetype TextLine::graphemeCut(qsizetype from, qsizetype limit) const
{
    // A word longer than a chunk: cut it between two graphemes near the
    // limit, or between two code points if one grapheme fills the chunk.
    // The text decoded reaches a little past the limit, so that whether a
    // grapheme goes on is told by the whole code point that follows.
    const QByteArrayView bytes = QByteArrayView(m_bytes).sliced(from, qMin(m_bytes.size(), limit + 8) - from);
    const QString text = QString::fromLocal8Bit(bytes);
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, text);
    qsizetype units = 0; // UTF-16 units before byte i, for valid UTF-8
    qsizetype lastCodePoint = 0;
    qsizetype lastGrapheme = 0;
    for (qsizetype i = 0; i < limit - from; ++i) {
        if (!startsCodePoint(bytes[i]))
            continue;
        if (i > 0 && units < text.size()) {
            lastCodePoint = i;
            graphemes.setPosition(units);
            if (graphemes.isAtBoundary())
                lastGrapheme = i;
        }
        units += uchar(bytes[i]) >= 0xF0 ? 2 : 1;
    }
    if (lastGrapheme > 0)
        return from + lastGrapheme;
    return from + (lastCodePoint > 0 ? lastCodePoint : limit - from);
}

} // namespace plat
