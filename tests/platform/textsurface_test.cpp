#include "presenter.h"
#include "textsurface.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

namespace {

// Records what a surface asks of the screen, one change per flush.
class RecordingPresenter : public plat::Presenter
{
public:
    struct Change
    {
        QRect scrolled;
        int dx = 0;
        QRegion repainted;
    };
    QList<Change> changes;

    void Scroll(const QRect &area, int dx) override
    {
        m_pending.scrolled = area;
        m_pending.dx = dx;
    }
    void Repaint(const QRegion &region) override { m_pending.repainted += region; }
    void Flush() override { changes.append(std::exchange(m_pending, Change{})); }
    void PaintEvent(const QRegion &) override {}
    void Resize(QSize) override {}

private:
    Change m_pending;
};

const QRect Client(0, 0, 1920, 19);
const QRect Uniform = Client.adjusted(1, 0, -1, 0); // a 1-pixel bevel at each end
const QByteArray Line = "A line crossing the left edge";

class TextSurfaceTest : public testing::Test
{
protected:
    void SetUp() override
    {
        surface.SetClientArea(Client, Uniform);
        surface.SetPresenter(&presenter);
    }

    // One tick as a form's timer handler draws it: erase, then the line.
    void tick(int x)
    {
        surface.Hold();
        surface.Erase();
        surface.TextOut(x, 1, Line);
        surface.Commit();
    }

    RecordingPresenter presenter;
    plat::TextSurface surface{nullptr};
};

TEST_F(TextSurfaceTest, OnlyOneStepLeftOfATransparentLineScrolls)
{
    struct Case
    {
        const char *name;
        int bkMode;
        int step;
        bool scrolls;
    } cases[] = {
        {"one step left", plat::TextSurface::TRANSPARENT, 1, true},
        {"two steps left", plat::TextSurface::TRANSPARENT, 2, false},
        {"one step right", plat::TextSurface::TRANSPARENT, -1, false},
        {"opaque background", plat::TextSurface::OPAQUE, 1, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        surface.SetBkMode(c.bkMode);
        tick(-5);
        presenter.changes.clear();
        tick(-5 - c.step);

        ASSERT_EQ(presenter.changes.size(), 1);
        const RecordingPresenter::Change &change = presenter.changes[0];
        if (c.scrolls) {
            // The strip moves inside the uniform part; only the bevel columns
            // the line's bounds cross are painted, the moved-in column by the
            // scroll.
            EXPECT_EQ(change.dx, -1);
            EXPECT_EQ(change.scrolled.left(), Uniform.left());
            EXPECT_TRUE(Uniform.contains(change.scrolled));
            EXPECT_TRUE(change.repainted.contains(QPoint(0, 1)));
            for (const QRect &rect : change.repainted) {
                EXPECT_EQ(rect.width(), 1);
                EXPECT_FALSE(Uniform.intersects(rect));
            }
        } else {
            EXPECT_TRUE(change.scrolled.isEmpty());
            EXPECT_EQ(change.repainted.boundingRect().left(), 0);
            EXPECT_GT(change.repainted.boundingRect().width(), 100);
        }
    }
}

// A handler's erase and text reach the screen as one change when the
// handler returns; outside a handler, on the next pass of the event loop.
TEST_F(TextSurfaceTest, DrawingShowsAsOneChangeWhenCommittedOrOnTheNextPass)
{
    surface.Hold();
    surface.Erase();
    surface.TextOut(100, 1, Line);
    QCoreApplication::processEvents();
    EXPECT_TRUE(presenter.changes.isEmpty());
    surface.Commit();
    EXPECT_EQ(presenter.changes.size(), 1);

    surface.Erase();
    surface.TextOut(50, 1, Line);
    EXPECT_EQ(presenter.changes.size(), 1);
    QCoreApplication::processEvents();
    EXPECT_EQ(presenter.changes.size(), 2);

    surface.Release();
    EXPECT_FALSE(surface.TextOut(40, 1, Line));
    QCoreApplication::processEvents();
    EXPECT_EQ(presenter.changes.size(), 2);
}

} // namespace
