#pragma once

#include "presenter.h"

#include <QAbstractNativeEventFilter>
#include <QImage>
#include <QPainter>
#include <QRegion>
#include <QSize>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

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
    void RepaintRect(const QRect &rect) override;
    void Flush() override;
    void SetLayers(PaintFunction background, PaintFunction layer) override;
    // A slide to the left is one copy from tiles drawn ahead, plus one per
    // edge column it touches: nothing is painted or set up on the way.
    void Slide(const QRect &uniform, const QRect &changed, int dx) override;
    // The widget's paint event (an update, an expose) paints the region anew.
    void PaintEvent(const QRegion &region) override;
    // Follows the widget's size; everything is painted anew.
    void Resize(QSize size) override;

    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *result) override;

private:
    // Client columns drawn ahead for steps to come: tile column j holds what
    // client column `column` shows j steps after the tiles were drawn, or
    // what it would show there with the background of `column`.
    struct Band
    {
        int column = 0;
        int width = 0;
        int offset = 0; // where the band starts in the tiles' pixmap
        std::vector<std::uint32_t> face; // the background of its column, row by row
    };
    // One pixmap of bands: the uniform strip drawn a few thousand columns
    // past the client's right edge, and each edge column beside it as many
    // steps ahead. A line of any length costs the same: the tiles hold the
    // next stretch of it, drawn again when the line has moved past.
    struct Tiles
    {
        std::uint32_t pixmap = 0;
        QSize size;
        QRect uniform;
        int ahead = 0; // steps the bands hold
        int step = 0;  // steps since they were drawn
        bool valid = false;
        // The strip's rows that hold anything but the background (none when
        // top > bottom): the others never change while the line slides. The
        // first show of new tiles copies every row all the same, over
        // whatever the window showed before.
        int inkTop = 0;
        int inkBottom = -1;
        bool wholeNext = true;
        bool facesTaken = false; // the bands' faces are the background's
        std::vector<Band> bands; // the strip first
    };

    DirectWindow(xcb_connection_t *connection, std::uint32_t parent, QSize size, PaintFunction paint);
    void createPixmap();
    void putImage(const QRect &rect);
    bool drawTiles(const QRect &uniform, int steps);
    bool layOutTiles(const QRect &uniform);
    void preparePiece();
    void takeFaces();
    void paintBand(const Band &band, int from, int to, bool findInk = false);
    void findInkRows(const std::vector<std::uint32_t> &face);
    void showTiles(const QRect &changed);
    // Brings the pixmap up to what the window shows from the tiles, and
    // with dropTiles, forgets them: what comes next is not a slide.
    void catchUp(bool dropTiles);

    xcb_connection_t *m_connection;
    std::uint32_t m_window = 0;
    std::uint32_t m_pixmap = 0;
    std::uint32_t m_gc = 0;
    QSize m_size;
    PaintFunction m_paint;
    PaintFunction m_background;
    PaintFunction m_layer;
    // What the window is yet to be shown from the pixmap: a few rectangles,
    // or one that bounds them all, so that marking them allocates nothing.
    // Copying more than changed is harmless: the pixmap holds the client.
    void markDirty(const QRect &rect);
    std::array<QRect, 4> m_dirty;
    std::size_t m_dirtyCount = 0;
    Tiles m_tiles;
    // The window shows the tiles where the pixmap is behind.
    bool m_pixmapBehind = false;
    // A piece of a band is painted here, kept from one drawing to the next
    // with its painter, and the region of the piece where it now lies.
    QImage m_piece;
    QPainter m_piecePainter;
    QRegion m_pieceRegion;
    int m_pieceRegionAt = 0;
    std::vector<std::uint32_t> m_packed; // a narrower part of the piece, as sent
};

} // namespace plat::x11
