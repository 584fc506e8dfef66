#include "layerpresenter.h"

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

namespace {

// A bar's line as the scrolling text draws it: every column's colour
// follows from its place on the line, which moves one column left a tick;
// the two end columns (a frame) stay put.
constexpr QSize Size(300, 19);
const QRect Strip = QRect(QPoint(0, 0), Size).adjusted(1, 0, -1, 0);

QRgb lineColour(int column) { return qRgb((column * 37) & 255, (column * 11) & 255, (column >> 3) & 255); }

struct Line
{
    int origin = 0;

    void Paint(QPainter &painter, const QRegion &region) const
    {
        const QRect r = region.boundingRect();
        for (int x = r.left(); x <= r.right(); ++x) {
            const bool edge = x == 0 || x == Size.width() - 1;
            painter.fillRect(QRect(x, 0, 1, Size.height()), edge ? QColor(Qt::black) : QColor(lineColour(x - origin)));
        }
    }
};

QImage buffer(int scale)
{
    QImage image(Size * scale, QImage::Format_RGB32);
    image.fill(Qt::magenta); // what a buffer back from the compositor may hold
    image.setDevicePixelRatio(scale);
    return image;
}

// Frames drawn from the one before, each after some ticks, come out as a
// whole repaint of the line where it is by then; buffers take turns as
// with a compositor.
TEST(FrameChanges, FramesAfterTicksMatchAWholeRepaint)
{
    struct Case
    {
        const char *name;
        int scale;
        std::vector<int> ticksPerFrame;
    } cases[] = {
        {"a frame a tick", 1, {1, 1, 1, 1}},
        {"60 Hz against 100 ticks a second", 1, {2, 1, 2, 2, 1, 2}},
        {"at scale 2", 2, {1, 3, 2}},
        {"a pause longer than the bar is wide", 1, {1, Size.width() + 5, 1}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Line line;
        const auto paint = [&line](QPainter &painter, const QRegion &region) { line.Paint(painter, region); };
        plat::FrameChanges changes;
        QImage buffers[2] = {buffer(c.scale), buffer(c.scale)};
        int shown = -1;
        changes.Draw(buffers[0], QImage(), Size, c.scale, paint);
        shown = 0;
        for (int ticks : c.ticksPerFrame) {
            for (int tick = 0; tick < ticks; ++tick) {
                --line.origin;
                changes.Scroll(Strip, -1);
                changes.Repaint(QRect(0, 0, 1, Size.height())); // the frame's edge, as a drawing may ask
            }
            const int next = 1 - shown;
            const QRegion changed = changes.Draw(buffers[next], buffers[shown], Size, c.scale, paint);
            shown = next;
            QImage expected = buffer(c.scale);
            changes.Draw(expected, QImage(), Size, c.scale, paint);
            ASSERT_EQ(buffers[shown], expected) << "at origin " << line.origin;
            EXPECT_TRUE(changed.contains(Strip)) << "the moved strip is reported changed";
        }
    }
}

TEST(FrameChanges, NothingPendingAfterAFrame)
{
    plat::FrameChanges changes;
    Line line;
    const auto paint = [&line](QPainter &painter, const QRegion &region) { line.Paint(painter, region); };
    EXPECT_TRUE(changes.Pending()) << "a first frame is owed";
    QImage a = buffer(1), b = buffer(1);
    changes.Draw(a, QImage(), Size, 1, paint);
    EXPECT_FALSE(changes.Pending());
    EXPECT_TRUE(changes.Draw(b, a, Size, 1, paint).isEmpty()) << "a frame without changes changes nothing";
    EXPECT_EQ(a, b);
}

} // namespace
