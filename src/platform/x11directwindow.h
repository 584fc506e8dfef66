#pragma once

#include "presenter.h"

#include <QAbstractNativeEventFilter>
#include <QRegion>
#include <QSize>

#include <cstdint>
#include <memory>

class QWidget;
struct xcb_connection_t;

namespace plat::x11 {

// Shows a widget's pixels through a child X window of its own, fed from a
// pixmap in the X server. Moving pixels sideways and answering exposes are
// then copies inside the server, and only the pixels that really change are
// rendered here and sent: a scrolling line costs one narrow column per step
// instead of a pass through Qt's repaint machinery. Qt's own painting of the
// widget goes on below the child, unseen.
class DirectWindow : public Presenter, public QAbstractNativeEventFilter
{
public:
    // Null unless the program runs on X11 and the widget's native window has
    // a pixel layout that Qt's 32-bit RGB images match (true colour, 24 bits).
    static std::unique_ptr<DirectWindow> Create(QWidget *widget, PaintFunction paint);
    ~DirectWindow() override;
    DirectWindow(const DirectWindow &) = delete;
    DirectWindow &operator=(const DirectWindow &) = delete;

    void Scroll(const QRect &area, int dx) override;
    void Repaint(const QRegion &region) override;
    void Flush() override;
    // The widget's paint event (an update, an expose) paints the region anew.
    void PaintEvent(const QRegion &region) override;
    // Follows the widget's size; everything is painted anew.
    void Resize(QSize size) override;

    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *result) override;

private:
    DirectWindow(xcb_connection_t *connection, std::uint32_t parent, QSize size, PaintFunction paint);
    void createPixmap();
    void putImage(const QRect &rect);

    xcb_connection_t *m_connection;
    std::uint32_t m_window = 0;
    std::uint32_t m_pixmap = 0;
    std::uint32_t m_gc = 0;
    QSize m_size;
    PaintFunction m_paint;
    QRegion m_dirty;
};

} // namespace plat::x11
