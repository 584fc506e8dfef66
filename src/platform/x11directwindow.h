#pragma once

#include <QAbstractNativeEventFilter>
#include <QRegion>
#include <QSize>

#include <cstdint>
#include <functional>
#include <memory>

class QPainter;
class QWidget;
struct xcb_connection_t;

namespace plat::x11 {

// Shows a widget's pixels through a child X window of its own, fed from a
// pixmap in the X server. Moving pixels sideways and answering exposes are
// then copies inside the server, and only the pixels that really change are
// rendered here and sent: a scrolling line costs one narrow column per step
// instead of a pass through Qt's repaint machinery. Qt's own painting of the
// widget goes on below the child, unseen.
class DirectWindow : public QAbstractNativeEventFilter
{
public:
    // Paints the widget's client pixels within region, in widget coordinates.
    using PaintFunction = std::function<void(QPainter &, const QRegion &)>;

    // Null unless the program runs on X11 and the widget's native window has
    // a pixel layout that Qt's 32-bit RGB images match (true colour, 24 bits).
    static std::unique_ptr<DirectWindow> Create(QWidget *widget, PaintFunction paint);
    ~DirectWindow() override;
    DirectWindow(const DirectWindow &) = delete;
    DirectWindow &operator=(const DirectWindow &) = delete;

    // Follows the widget's size; everything is painted anew.
    void Resize(QSize size);
    // Moves area's pixels dx columns sideways; the columns that move in are
    // painted anew.
    void Scroll(const QRect &area, int dx);
    void Repaint(const QRegion &region);
    // Puts what changed since the last flush on screen.
    void Flush();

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
