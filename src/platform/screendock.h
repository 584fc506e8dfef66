#pragma once

#include <QMetaObject>
#include <QObject>
#include <QRect>

class QWidget;

namespace plat {

// Keeps a top-level window docked to the bottom of the primary screen's work
// area: as wide as that area, a given height in design pixels (96 dpi)
// scaled for the display. It follows the primary screen, its work area and
// its resolution, and puts the window back whenever the window is moved or
// resized or another of the program's windows comes or goes.
class ScreenDock : public QObject
{
    Q_OBJECT

public:
    explicit ScreenDock(QWidget *window);

    void SetDesignHeight(int designPixels) { m_designHeight = designPixels; }
    // Where the window belongs now.
    QRect Geometry() const;
    // Puts the shown window where it belongs, at once.
    void Realign();
    // Tells the window manager what the window is; call once its native
    // window exists.
    void ApplyWindowHints();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void scheduleRealign();
    void followPrimaryScreen();

    QWidget *m_window;
    int m_designHeight = 0;
    bool m_realignPending = false;
    QMetaObject::Connection m_screenConnections[2];
};

} // namespace plat
