#pragma once

#include "textline.h"

#include <QByteArray>
#include <QFont>
#include <QList>
#include <QObject>
#include <QPen>
#include <QPoint>
#include <QRect>

#include <memory>
#include <vector>

class QPainter;
class QRegion;

namespace plat {

class Presenter;

// A drawing surface on a form's client area, handed out by TForm::GetDC and
// owned by the form until released. What is drawn stays until the form's
// next Refresh; the form paints it after its own background.
//
// Drawing is retained rather than immediate: the surface keeps the lines
// drawn and, at each commit, works out what changed on screen. A Refresh
// followed by the same line one pixel further left is shown by scrolling the
// pixels already on screen, so only the newly exposed column is painted.
class TextSurface : public QObject
{
    Q_OBJECT

public:
    enum BkMode { TRANSPARENT = 1, OPAQUE = 2 };

    explicit TextSurface(QObject *owner);
    ~TextSurface() override;

    int SetBkMode(int mode);
    // The colour of the text, black to start with; returns the one before.
    // What is drawn already takes the new colour at once.
    QColor SetTextColor(const QColor &color);
    // Draws 8-bit text (the local encoding) with its top-left corner at (x, y)
    // in the form's client pixels. Returns false on a released surface.
    bool TextOut(int x, int y, const QByteArray &text);
    const QFont &Font() const { return m_font; }

    void Release();
    // Wipes what was drawn.
    void Erase();

    // Called by the form that owns the client area.
    //
    // Where the changes go: the form's way to the screen for its current
    // native window.
    void SetPresenter(Presenter *presenter) { m_presenter = presenter; }
    // The client area, and the part of it whose background is the same in
    // every column: there, moving drawn pixels sideways moves them exactly.
    void SetClientArea(const QRect &client, const QRect &uniform);
    // What is drawn from now on waits for the next Commit rather than for
    // the event loop: a handler's erase and text show as one change.
    void Hold() { m_held = true; }
    // Shows what was drawn since the last commit.
    void Commit();
    void Paint(QPainter &painter, const QRegion &region) const;

private:
    struct Drawn
    {
        std::shared_ptr<const TextLine> line;
        QPoint at;
        QRect Rect() const { return line->BoundsAt(at); }
    };

    // What is drawn: a few lines, kept in storage that a tick reuses.
    using DrawnList = std::vector<Drawn>;

    std::shared_ptr<const TextLine> lineFor(const QByteArray &text);
    void scheduleCommit();
    void showChanges();
    bool isOneStepLeft(const DrawnList &before, const DrawnList &after) const;

    Presenter *m_presenter = nullptr;
    QRect m_client;
    QRect m_uniform;
    QFont m_font;
    int m_bkMode = OPAQUE;
    QPen m_ink = TextLine::BlackInk();
    DrawnList m_shown;
    DrawnList m_next;
    bool m_nextStarted = false;
    bool m_commitPosted = false;
    bool m_held = false;
    bool m_released = false;
};

} // namespace plat
