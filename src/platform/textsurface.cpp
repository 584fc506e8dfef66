#include "textsurface.h"

#include "form.h"

#include <QFontDatabase>
#include <QFontMetrics>
#include <QPainter>
#include <QRegion>
#include <QTextLayout>

namespace plat {

namespace {

constexpr int BucketWidth = 128; // pixels of line per glyph bucket

} // namespace

QString TextLine::Printable(const QByteArray &text)
{
    QString printable = QString::fromLocal8Bit(text);
    for (QChar &c : printable) {
        if (c.unicode() < 0x20 || c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
            c = QLatin1Char(' ');
    }
    return printable;
}

TextLine::TextLine(const QByteArray &text, const QFont &font) : m_bytes(text)
{
    const QFontMetrics metrics(font);
    // Glyphs may reach past their advance (italics, overhangs).
    m_margin = metrics.height();

    QTextLayout layout(Printable(text), font);
    QTextOption option;
    option.setWrapMode(QTextOption::NoWrap);
    layout.setTextOption(option);
    layout.setCacheEnabled(true);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    layout.endLayout();
    if (!line.isValid())
        return;
    const int width = qCeil(line.naturalTextWidth());
    m_cell = QRect(0, 0, width, metrics.height());
    m_bounds = m_cell.adjusted(-m_margin, -m_margin, m_margin, m_margin);

    const int bucketCount = width / BucketWidth + 1;
    QList<QList<quint32>> indexes(bucketCount);
    QList<QList<QPointF>> positions(bucketCount);
        const QList<QGlyphRun> runs = line.glyphRuns();
    // Several runs (fallback fonts) make one bucket per run and column.
    for (const QGlyphRun &run : runs) {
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
            m_buckets.append(Bucket{b * BucketWidth, part});
        }
    }
}

void TextLine::Paint(QPainter &painter, QPoint origin, const QRect &clip) const
{
    // The glyph positions are relative to the line's top-left, with the
    // baseline at the ascent.
    const int from = clip.left() - origin.x() - m_margin;
    const int to = clip.right() - origin.x() + m_margin;
    painter.setPen(Qt::black);
    for (const Bucket &bucket : m_buckets) {
        if (bucket.left + BucketWidth <= from || bucket.left > to)
            continue;
        painter.drawGlyphRun(QPointF(origin), bucket.glyphs);
    }
}

TextSurface::TextSurface(TForm *form)
    : QObject(form), m_form(form), m_font(QFontDatabase::systemFont(QFontDatabase::GeneralFont))
{
}

TextSurface::~TextSurface() = default;

int TextSurface::SetBkMode(int mode)
{
    return std::exchange(m_bkMode, mode);
}

void TextSurface::Release()
{
    m_form = nullptr;
    m_shown.clear();
    m_next.clear();
}

std::shared_ptr<const TextLine> TextSurface::lineFor(const QByteArray &text)
{
    // The same text keeps its shaped glyphs from one draw to the next.
    for (const QList<Drawn> *list : {&m_next, &m_shown}) {
        for (const Drawn &drawn : *list) {
            if (drawn.line->Bytes() == text)
                return drawn.line;
        }
    }
    return std::make_shared<const TextLine>(text, m_font);
}

bool TextSurface::TextOut(int x, int y, const QByteArray &text)
{
    if (!m_form)
        return false;
    if (!m_nextStarted) {
        m_next = m_shown;
        m_nextStarted = true;
    }
    if (!text.isEmpty())
        m_next.append(Drawn{lineFor(text), QPoint(x, y)});
    scheduleCommit();
    return true;
}

void TextSurface::Erase()
{
    if (!m_form)
        return;
    m_next.clear();
    m_nextStarted = true;
    scheduleCommit();
}

void TextSurface::scheduleCommit()
{
    // Everything drawn within one event (a timer tick: repaint, then text)
    // reaches the screen as one change: the form commits when its handler
    // returns, anything else is committed on the next pass of the loop.
    if (m_commitPosted || m_form->InHandler())
        return;
    m_commitPosted = true;
    QMetaObject::invokeMethod(this, &TextSurface::Commit, Qt::QueuedConnection);
}

bool TextSurface::isOneStepLeft(const QList<Drawn> &before, const QList<Drawn> &after) const
{
    return m_bkMode == TRANSPARENT && before.size() == 1 && after.size() == 1
        && before[0].line == after[0].line && after[0].at == before[0].at - QPoint(1, 0);
}

void TextSurface::Commit()
{
    m_commitPosted = false;
    if (!m_form || !m_nextStarted)
        return;
    m_nextStarted = false;
    const QList<Drawn> before = std::exchange(m_shown, m_next);
    m_next.clear();

    QRegion changed;
    for (const Drawn &drawn : before)
        changed += drawn.Rect();
    for (const Drawn &drawn : std::as_const(m_shown))
        changed += drawn.Rect();
    changed &= m_form->rect();
    if (changed.isEmpty())
        return;

    QRect strip;
    if (isOneStepLeft(before, m_shown)) {
        // Inside the uniform area the old pixels moved one column left are
        // exactly the new ones; only the column that scrolls in is painted.
        // Only the line's own strip moves, so that column follows the line
        // instead of being the same one every tick: a shared-memory backing
        // store then never waits for the X server to finish with it.
        strip = m_form->UniformRect() & changed.boundingRect();
        changed -= strip;
    }
    m_form->ShowChange(strip, -1, changed);
}

void TextSurface::Paint(QPainter &painter, const QRegion &region) const
{
    const QRect clip = region.boundingRect();
    for (const Drawn &drawn : m_shown) {
        const QRect rect = drawn.Rect();
        if (!region.intersects(rect))
            continue;
        if (m_bkMode == OPAQUE)
            painter.fillRect(drawn.line->Cell().translated(drawn.at) & clip, Qt::white);
        painter.setFont(m_font);
        drawn.line->Paint(painter, drawn.at, clip);
    }
}

} // namespace plat
