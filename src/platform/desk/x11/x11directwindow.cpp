#include "x11directwindow.h"

#include "x11reply.h"
#include "x11window.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QWidget>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>

namespace plat::x11 {

namespace {

constexpr uint8_t Depth = 24;
// Steps a slide's tiles hold: drawn again every 20 s at 100 steps a second,
// a few ms of painting each time.
constexpr int Ahead = 2048;
constexpr int MinAhead = 64;
constexpr int MaxPixmapWidth = 32767;
// Columns of a band painted at a time: the client memory it needs stays small.
constexpr int PieceWidth = 512;

const xcb_visualtype_t *findVisual(const xcb_setup_t *setup, xcb_visualid_t id)
{
    for (auto screens = xcb_setup_roots_iterator(setup); screens.rem; xcb_screen_next(&screens)) {
        for (auto depths = xcb_screen_allowed_depths_iterator(screens.data); depths.rem; xcb_depth_next(&depths)) {
            for (auto visuals = xcb_depth_visuals_iterator(depths.data); visuals.rem; xcb_visualtype_next(&visuals)) {
                if (visuals.data->visual_id == id)
                    return visuals.data;
            }
        }
    }
    return nullptr;
}

// Whether the bytes of a QImage::Format_RGB32 image are the window's pixels
// as they stand: 24-bit true colour, 32 bits per pixel, in this host's order.
bool takesRgb32(xcb_connection_t *c, xcb_window_t window)
{
    const xcb_setup_t *setup = xcb_get_setup(c);
    const uint8_t hostOrder = Q_BYTE_ORDER == Q_LITTLE_ENDIAN ? XCB_IMAGE_ORDER_LSB_FIRST : XCB_IMAGE_ORDER_MSB_FIRST;
    if (setup->image_byte_order != hostOrder)
        return false;
    bool packed = false;
    for (auto formats = xcb_setup_pixmap_formats_iterator(setup); formats.rem; xcb_format_next(&formats))
        packed |= formats.data->depth == Depth && formats.data->bits_per_pixel == 32 && formats.data->scanline_pad == 32;

    const auto geometryCookie = xcb_get_geometry(c, window);
    const auto attributesCookie = xcb_get_window_attributes(c, window);
    const Reply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(c, geometryCookie, nullptr));
    const Reply<xcb_get_window_attributes_reply_t> attributes(
        xcb_get_window_attributes_reply(c, attributesCookie, nullptr));
    if (!packed || !geometry || !attributes || geometry->depth != Depth)
        return false;
    const xcb_visualtype_t *visual = findVisual(setup, attributes->visual);
    return visual && visual->_class == XCB_VISUAL_CLASS_TRUE_COLOR && visual->red_mask == 0xff0000
        && visual->green_mask == 0x00ff00 && visual->blue_mask == 0x0000ff;
}

} // namespace

std::unique_ptr<DirectWindow> DirectWindow::Create(QWidget *widget, PaintFunction paint)
{
    xcb_connection_t *c = Connection();
    if (!c || widget->devicePixelRatioF() != 1.0)
        return nullptr;
    const auto parent = xcb_window_t(widget->winId());
    if (!takesRgb32(c, parent))
        return nullptr;
    return std::unique_ptr<DirectWindow>(new DirectWindow(c, parent, widget->size(), std::move(paint)));
}

DirectWindow::DirectWindow(xcb_connection_t *c, uint32_t parent, QSize size, PaintFunction paint)
    : m_connection(c), m_size(size.expandedTo(QSize(1, 1))), m_paint(std::move(paint))
{
    // No background: the server leaves exposed pixels alone until the
    // pixmap's copy arrives, so nothing flashes. No input: pointer and keys
    // go on to the widget's own window.
    m_window = xcb_generate_id(c);
    const uint32_t values[] = {XCB_BACK_PIXMAP_NONE, XCB_EVENT_MASK_EXPOSURE};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, m_window, parent, 0, 0, uint16_t(m_size.width()),
                      uint16_t(m_size.height()), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT,
                      XCB_CW_BACK_PIXMAP | XCB_CW_EVENT_MASK, values);
    createPixmap();
    Repaint(QRect(QPoint(0, 0), m_size));
    xcb_map_window(c, m_window);
    Flush();
    qApp->installNativeEventFilter(this);
}

DirectWindow::~DirectWindow()
{
    if (qApp)
        qApp->removeNativeEventFilter(this);
    if (Connection() != m_connection)
        return; // the connection is gone, and our resources with it
    // The window dies with its parent; if that went first, the error is ours
    // to swallow rather than Qt's to print.
    xcb_discard_reply(m_connection, xcb_destroy_window_checked(m_connection, m_window).sequence);
    xcb_free_pixmap(m_connection, m_pixmap);
    if (m_tiles.pixmap)
        xcb_free_pixmap(m_connection, m_tiles.pixmap);
    xcb_free_gc(m_connection, m_gc);
    xcb_flush(m_connection);
}

void DirectWindow::createPixmap()
{
    if (m_pixmap)
        xcb_free_pixmap(m_connection, m_pixmap);
    m_pixmap = xcb_generate_id(m_connection);
    xcb_create_pixmap(m_connection, Depth, m_pixmap, m_window, uint16_t(m_size.width()), uint16_t(m_size.height()));
    if (!m_gc) {
        // Copies come from the pixmap, which is never obscured: no exposures to report.
        m_gc = xcb_generate_id(m_connection);
        const uint32_t noExposures = 0;
        xcb_create_gc(m_connection, m_gc, m_pixmap, XCB_GC_GRAPHICS_EXPOSURES, &noExposures);
    }
}

void DirectWindow::Resize(QSize size)
{
    size = size.expandedTo(QSize(1, 1));
    if (size == m_size)
        return;
    catchUp(true);
    m_size = size;
    const uint32_t values[] = {uint32_t(size.width()), uint32_t(size.height())};
    xcb_configure_window(m_connection, m_window, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, values);
    createPixmap();
    Repaint(QRect(QPoint(0, 0), m_size));
    Flush();
}

void DirectWindow::Scroll(const QRect &requested, int dx)
{
    catchUp(true);
    const QRect area = requested & QRect(QPoint(0, 0), m_size);
    if (area.isEmpty() || dx == 0)
        return;
    const int kept = area.width() - std::abs(dx);
    if (kept > 0) {
        const int from = dx < 0 ? area.x() - dx : area.x();
        const int to = dx < 0 ? area.x() : area.x() + dx;
        xcb_copy_area(m_connection, m_pixmap, m_pixmap, m_gc, int16_t(from), int16_t(area.y()), int16_t(to),
                      int16_t(area.y()), uint16_t(kept), uint16_t(area.height()));
    }
    markDirty(area);
    const QRect movedIn = dx < 0 ? QRect(area.right() + dx + 1, area.y(), -dx, area.height())
                                 : QRect(area.x(), area.y(), dx, area.height());
    Repaint(movedIn & area);
}

void DirectWindow::Repaint(const QRegion &region)
{
    catchUp(true);
    for (const QRect &rect : region)
        RepaintRect(rect);
}

void DirectWindow::RepaintRect(const QRect &requested)
{
    catchUp(true);
    const QRect rect = requested & QRect(QPoint(0, 0), m_size);
    if (rect.isEmpty())
        return;
    putImage(rect);
    markDirty(rect);
}

void DirectWindow::markDirty(const QRect &rect)
{
    if (m_dirtyCount < m_dirty.size()) {
        m_dirty[m_dirtyCount++] = rect;
        return;
    }
    for (std::size_t i = 1; i < m_dirtyCount; ++i)
        m_dirty[0] |= m_dirty[i];
    m_dirty[0] |= rect;
    m_dirtyCount = 1;
}

void DirectWindow::putImage(const QRect &rect)
{
    // Whole pieces the client's height, painted as the client shows them
    // now, of which the columns of rect are sent: the rows around it come
    // out as they already are, and a repaint sets up nothing either.
    preparePiece();
    const int height = m_piece.height();
    for (int left = rect.left(); left <= rect.right(); left += m_piece.width()) {
        const int width = std::min(m_piece.width(), rect.right() + 1 - left);
        m_pieceRegion.translate(left - m_pieceRegionAt, 0);
        m_pieceRegionAt = left;
        m_piecePainter.setTransform(QTransform::fromTranslate(-left, 0));
        m_paint(m_piecePainter, m_pieceRegion);
        const uchar *bits = m_piece.constBits();
        if (width < m_piece.width()) {
            // The server takes rows as wide as the image sent.
            auto *packed = m_packed.data();
            for (int y = 0; y < height; ++y) {
                const auto *row = reinterpret_cast<const uint32_t *>(m_piece.constScanLine(y));
                std::copy(row, row + width, packed + std::size_t(y) * std::size_t(width));
            }
            bits = reinterpret_cast<const uchar *>(packed);
        }
        xcb_put_image(m_connection, XCB_IMAGE_FORMAT_Z_PIXMAP, m_pixmap, m_gc, uint16_t(width), uint16_t(height),
                      int16_t(left), 0, 0, Depth, uint32_t(width) * uint32_t(height) * 4, bits);
    }
}

void DirectWindow::SetLayers(PaintFunction background, PaintFunction layer)
{
    m_background = std::move(background);
    m_layer = std::move(layer);
}

void DirectWindow::Slide(const QRect &uniform, const QRect &requested, int dx)
{
    const QRect client(QPoint(0, 0), m_size);
    const QRect changed = requested & client;
    // The tiles are whole columns of the client, drawn for a slide leftwards.
    const bool tileable = dx < 0 && m_background && m_layer && !uniform.isEmpty() && client.contains(uniform)
        && uniform.top() == 0 && uniform.height() == m_size.height();
    if (tileable) {
        const int steps = -dx;
        const bool ahead = m_tiles.valid && m_tiles.size == m_size && m_tiles.uniform == uniform
            && m_tiles.step + steps <= m_tiles.ahead;
        if (ahead)
            m_tiles.step += steps;
        if (ahead || drawTiles(uniform, steps)) {
            showTiles(changed);
            return;
        }
    }
    Presenter::Slide(uniform, changed, dx);
}

bool DirectWindow::layOutTiles(const QRect &uniform)
{
    if (m_tiles.pixmap && m_tiles.size == m_size && m_tiles.uniform == uniform)
        return true;
    if (m_tiles.pixmap)
        xcb_free_pixmap(m_connection, m_tiles.pixmap);
    m_tiles = Tiles{};
    const int edges = m_size.width() - uniform.width();
    const int ahead = std::min(Ahead, (MaxPixmapWidth - m_size.width()) / (1 + edges));
    if (ahead < MinAhead)
        return false;
    m_tiles.bands.push_back(Band{uniform.left(), uniform.width() + ahead, 0, {}});
    int offset = uniform.width() + ahead;
    for (int column = 0; column < m_size.width(); ++column) {
        if (column < uniform.left() || column > uniform.right()) {
            m_tiles.bands.push_back(Band{column, ahead + 1, offset, {}});
            offset += ahead + 1;
        }
    }
    m_tiles.pixmap = xcb_generate_id(m_connection);
    xcb_create_pixmap(m_connection, Depth, m_tiles.pixmap, m_window, uint16_t(offset), uint16_t(m_size.height()));
    m_tiles.size = m_size;
    m_tiles.uniform = uniform;
    m_tiles.ahead = ahead;
    return true;
}

bool DirectWindow::drawTiles(const QRect &uniform, int steps)
{
    // The part of the strip still ahead moves to the band's start in the
    // server; only what lies beyond it is painted.
    const bool reuse = m_tiles.valid && m_tiles.size == m_size && m_tiles.uniform == uniform;
    const int shift = m_tiles.step + steps;
    if (!layOutTiles(uniform))
        return false;
    preparePiece();
    const Band &strip = m_tiles.bands.front();
    int from = 0;
    if (reuse && shift < strip.width) {
        from = strip.width - shift;
        xcb_copy_area(m_connection, m_tiles.pixmap, m_tiles.pixmap, m_gc, int16_t(strip.offset + shift), 0,
                      int16_t(strip.offset), 0, uint16_t(from), uint16_t(m_size.height()));
    }
    if (!m_tiles.facesTaken)
        takeFaces();
    if (!reuse) {
        m_tiles.inkTop = 0;
        m_tiles.inkBottom = -1;
        m_tiles.wholeNext = true;
    }
    paintBand(strip, from, strip.width, true);
    for (std::size_t i = 1; i < m_tiles.bands.size(); ++i)
        paintBand(m_tiles.bands[i], 0, m_tiles.bands[i].width);
    m_tiles.step = 0;
    m_tiles.valid = true;
    return true;
}

void DirectWindow::preparePiece()
{
    const int height = m_size.height();
    if (m_piece.height() == height)
        return;
    const uint32_t maxBytes = xcb_get_maximum_request_length(m_connection) * 4 - 64;
    const int pieceWidth = std::clamp(int(maxBytes / (4 * uint32_t(height))), 1, PieceWidth);
    if (m_piecePainter.isActive())
        m_piecePainter.end();
    m_piece = QImage(pieceWidth, height, QImage::Format_RGB32);
    m_piecePainter.begin(&m_piece);
    m_packed.resize(std::size_t(pieceWidth) * std::size_t(height));
    m_pieceRegion = QRegion(0, 0, pieceWidth, height);
    m_pieceRegionAt = 0;
}

void DirectWindow::takeFaces()
{
    // Each band's column as the background paints it, once for as long as
    // the tiles' layout lasts: the background changes only with the size or
    // through a paint event, never while the line slides or starts again.
    const int height = m_size.height();
    for (Band &band : m_tiles.bands) {
        // The clip is the piece's first column, set before the move to the band.
        m_piecePainter.resetTransform();
        m_piecePainter.setClipRect(0, 0, 1, height);
        m_piecePainter.setTransform(QTransform::fromTranslate(-band.column, 0));
        m_background(m_piecePainter, QRegion(band.column, 0, 1, height));
        band.face.resize(std::size_t(height));
        for (int y = 0; y < height; ++y)
            band.face[std::size_t(y)] = reinterpret_cast<const uint32_t *>(m_piece.constScanLine(y))[0];
    }
    m_piecePainter.setClipping(false);
    m_tiles.facesTaken = true;
}

void DirectWindow::paintBand(const Band &band, int from, int to, bool findInk)
{
    // Pieces of the whole image's width: the last one reaches past the
    // band's end, into the bands painted after it or off the pixmap. The
    // painter, the region and the faces are made beforehand: drawing the
    // next stretch sets up nothing.
    const int height = m_size.height();
    const int width = m_piece.width();
    for (int left = from; left < to; left += width) {
        for (int y = 0; y < height; ++y) {
            auto *row = reinterpret_cast<uint32_t *>(m_piece.scanLine(y));
            std::fill(row, row + width, band.face[std::size_t(y)]);
        }
        // Over it the layer as it lies that far right of the column now.
        const int x = band.column + left;
        m_pieceRegion.translate(x - m_pieceRegionAt, 0);
        m_pieceRegionAt = x;
        m_piecePainter.setTransform(QTransform::fromTranslate(-x, 0));
        m_layer(m_piecePainter, m_pieceRegion);
        if (findInk)
            findInkRows(band.face);
        xcb_put_image(m_connection, XCB_IMAGE_FORMAT_Z_PIXMAP, m_tiles.pixmap, m_gc, uint16_t(width),
                      uint16_t(height), int16_t(band.offset + left), 0, 0, Depth, uint32_t(m_piece.sizeInBytes()),
                      m_piece.constBits());
    }
}

void DirectWindow::findInkRows(const std::vector<uint32_t> &face)
{
    for (int y = 0; y < m_piece.height(); ++y) {
        if (y >= m_tiles.inkTop && y <= m_tiles.inkBottom)
            continue;
        const auto *row = reinterpret_cast<const uint32_t *>(m_piece.constScanLine(y));
        const uint32_t background = face[std::size_t(y)];
        if (std::any_of(row, row + m_piece.width(), [background](uint32_t pixel) { return pixel != background; })) {
            m_tiles.inkTop = m_tiles.inkTop > m_tiles.inkBottom ? y : std::min(m_tiles.inkTop, y);
            m_tiles.inkBottom = std::max(m_tiles.inkBottom, y);
        }
    }
}

void DirectWindow::showTiles(const QRect &changed)
{
    const Band &strip = m_tiles.bands.front();
    // Of the strip, only the rows the line's pixels touch.
    QRect moved = m_tiles.uniform & changed;
    if (!std::exchange(m_tiles.wholeNext, false))
        moved &= QRect(moved.left(), m_tiles.inkTop, moved.width(), m_tiles.inkBottom - m_tiles.inkTop + 1);
    if (!moved.isEmpty()) {
        xcb_copy_area(m_connection, m_tiles.pixmap, m_window, m_gc,
                      int16_t(strip.offset + moved.x() - strip.column + m_tiles.step), int16_t(moved.y()),
                      int16_t(moved.x()), int16_t(moved.y()), uint16_t(moved.width()), uint16_t(moved.height()));
    }
    for (std::size_t i = 1; i < m_tiles.bands.size(); ++i) {
        const Band &edge = m_tiles.bands[i];
        if (edge.column < changed.left() || edge.column > changed.right())
            continue;
        xcb_copy_area(m_connection, m_tiles.pixmap, m_window, m_gc, int16_t(edge.offset + m_tiles.step),
                      int16_t(changed.y()), int16_t(edge.column), int16_t(changed.y()), 1,
                      uint16_t(changed.height()));
    }
    m_pixmapBehind = true;
    xcb_flush(m_connection);
}

void DirectWindow::catchUp(bool dropTiles)
{
    if (m_pixmapBehind) {
        // The tiles hold every pixel of their columns as the window shows them.
        for (std::size_t i = 0; i < m_tiles.bands.size(); ++i) {
            const Band &band = m_tiles.bands[i];
            const int width = i == 0 ? m_tiles.uniform.width() : 1;
            xcb_copy_area(m_connection, m_tiles.pixmap, m_pixmap, m_gc, int16_t(band.offset + m_tiles.step), 0,
                          int16_t(band.column), 0, uint16_t(width), uint16_t(m_tiles.size.height()));
        }
        m_pixmapBehind = false;
    }
    if (dropTiles)
        m_tiles.valid = false;
}

void DirectWindow::PaintEvent(const QRegion &region)
{
    // Whatever asked for it (a new palette, a style) may have changed the
    // background too.
    m_tiles.facesTaken = false;
    Repaint(region);
    Flush();
}

void DirectWindow::Flush()
{
    for (std::size_t i = 0; i < m_dirtyCount; ++i) {
        const QRect &rect = m_dirty[i];
        xcb_copy_area(m_connection, m_pixmap, m_window, m_gc, int16_t(rect.x()), int16_t(rect.y()),
                      int16_t(rect.x()), int16_t(rect.y()), uint16_t(rect.width()), uint16_t(rect.height()));
    }
    m_dirtyCount = 0;
    xcb_flush(m_connection);
}

bool DirectWindow::nativeEventFilter(const QByteArray &eventType, void *message, qintptr *)
{
    if (eventType != "xcb_generic_event_t")
        return false;
    const auto *event = static_cast<const xcb_generic_event_t *>(message);
    if ((event->response_type & 0x7f) != XCB_EXPOSE)
        return false;
    const auto *expose = reinterpret_cast<const xcb_expose_event_t *>(event);
    if (expose->window != m_window)
        return false;
    catchUp(false);
    xcb_copy_area(m_connection, m_pixmap, m_window, m_gc, int16_t(expose->x), int16_t(expose->y),
                  int16_t(expose->x), int16_t(expose->y), expose->width, expose->height);
    if (expose->count == 0)
        xcb_flush(m_connection);
    return true;
}

} // namespace plat::x11
