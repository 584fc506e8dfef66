#include "textsurface.h"

#include "presenter.h"

#include <QFontDatabase>
#include <QPainter>
#include <QRegion>

namespace plat {

TextSurface::TextSurface(QObject *owner)
    : QObject(owner), m_font(QFontDatabase::systemFont(QFontDatabase::GeneralFont))
{
    // Room for what a tick draws, so that drawing reuses it.
    m_shown.reserve(4);
    m_next.reserve(4);
}

TextSurface::~TextSurface() = default;

int TextSurface::SetBkMode(int mode)
{
    return std::exchange(m_bkMode, mode);
}

QColor TextSurface::SetTextColor(const QColor &color)
{
    const QColor before = m_ink.color();
    if (color == before)
        return before;
    m_ink = QPen(color);
    // Where the lines are is unchanged, only their pixels: no commit, the
    // presenter paints them again.
    if (m_presenter && !m_released) {
        for (const Drawn &drawn : m_shown) {
            const QRect rect = drawn.Rect() & m_client;
            if (!rect.isEmpty())
                m_presenter->RepaintRect(rect);
        }
        m_presenter->Flush();
    }
    return before;
}

void TextSurface::Release()
{
    m_released = true;
    m_presenter = nullptr;
    m_shown.clear();
    m_next.clear();
}

std::shared_ptr<const TextLine> TextSurface::lineFor(const QByteArray &text)
{
    // The same text keeps its shaped glyphs from one draw to the next.
    for (const DrawnList *list : {&m_next, &m_shown}) {
        for (const Drawn &drawn : *list) {
            // The same shared bytes are the same text without comparing a
            // long line byte by byte on every tick.
            const QByteArray &bytes = drawn.line->Bytes();
            if ((bytes.constData() == text.constData() && bytes.size() == text.size()) || bytes == text)
                return drawn.line;
        }
    }
    return std::make_shared<const TextLine>(text, m_font);
}

void TextSurface::SetClientArea(const QRect &client, const QRect &uniform)
{
    m_client = client;
    m_uniform = uniform;
}

bool TextSurface::TextOut(int x, int y, const QByteArray &text)
{
    if (m_released)
        return false;
    if (!m_nextStarted) {
        m_next = m_shown;
        m_nextStarted = true;
    }
    if (!text.isEmpty())
        m_next.push_back(Drawn{lineFor(text), QPoint(x, y)});
    scheduleCommit();
    return true;
}

void TextSurface::Erase()
{
    if (m_released)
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
    if (m_commitPosted || m_held)
        return;
    m_commitPosted = true;
    QMetaObject::invokeMethod(this, [this] {
        m_commitPosted = false;
        showChanges();
    }, Qt::QueuedConnection);
}

bool TextSurface::isOneStepLeft(const DrawnList &before, const DrawnList &after) const
{
    return m_bkMode == TRANSPARENT && before.size() == 1 && after.size() == 1
        && before[0].line == after[0].line && after[0].at == before[0].at - QPoint(1, 0);
}

void TextSurface::Commit()
{
    m_held = false;
    showChanges();
}

void TextSurface::showChanges()
{
    if (m_released || !m_nextStarted)
        return;
    m_nextStarted = false;
    // What was shown stays in m_next until the changes are out; swapping
    // keeps both lists' storage.
    m_shown.swap(m_next);
    const DrawnList &before = m_next;

    if (isOneStepLeft(before, m_shown)) {
        // Inside the uniform area the old pixels moved one column left are
        // exactly the new ones: the presenter moves them, and paints only
        // the column that scrolls in and the edge columns the line crosses.
        // The two bounds differ by one column, so their union is a rect.
        const QRect changed = (before[0].Rect() | m_shown[0].Rect()) & m_client;
        if (!changed.isEmpty() && m_presenter)
            m_presenter->Slide(m_uniform, changed, -1);
        m_next.clear();
        return;
    }

    if (!m_presenter) {
        m_next.clear();
        return; // not on a form (yet): its first paint shows the line as it stands
    }
    // Rectangle by rectangle, where the lines were and are: a line that
    // starts its pass again costs no region arithmetic.
    bool changed = false;
    for (const DrawnList *list : {&before, &std::as_const(m_shown)}) {
        for (const Drawn &drawn : *list) {
            const QRect rect = drawn.Rect() & m_client;
            if (rect.isEmpty())
                continue;
            m_presenter->RepaintRect(rect);
            changed = true;
        }
    }
    m_next.clear();
    if (changed)
        m_presenter->Flush();
}

void TextSurface::Paint(QPainter &painter, const QRegion &region) const
{
    const QRect clip = region.boundingRect();
    for (const Drawn &drawn : m_shown) {
        const QRect rect = drawn.Rect();
        if (!region.intersects(rect))
            continue;
        drawn.line->Paint(painter, drawn.at, clip, m_bkMode == OPAQUE, m_ink);
    }
}

} // namespace plat
