#pragma once

#include "textline.h"

#include <QByteArray>
#include <QFont>
#include <QList>
#include <QObject>
#include <QPoint>
#include <QRect>

#include <memory>

class QPainter;
class QRegion;

namespace plat {

class TForm;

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
        QRect Rect() const { return line->BoundsAt(at); }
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
