// One tick of the bar (repaint plus the line), as the bar does it and the
// plain way, on a 1920-pixel bar of Qt's offscreen platform, or of the X
// server on $DISPLAY with QT_QPA_PLATFORM=xcb (the bar's own direct window).
// Each reports the heap allocations a tick makes (allocs_per_tick), counted
// in malloc itself: operator new and every library end there.
#include "BarHeight.h"
#include "application.h"
#include "form.h"
#include "textsurface.h"

#include <QCoreApplication>
#include <QFile>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QPainter>

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>

#include <malloc.h>

// The C library's own allocator under the counting one.
extern "C" {
void *__libc_malloc(size_t size);
void *__libc_calloc(size_t count, size_t size);
void *__libc_realloc(void *block, size_t size);
void *__libc_memalign(size_t alignment, size_t size);
}

namespace {
std::atomic<long long> allocations{0};
} // namespace

extern "C" {
void *malloc(size_t size)
{
    allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(size);
}

void *calloc(size_t count, size_t size)
{
    allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_calloc(count, size);
}

void *realloc(void *block, size_t size)
{
    allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_realloc(block, size);
}

void *memalign(size_t alignment, size_t size)
{
    allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_memalign(alignment, size);
}

void *aligned_alloc(size_t alignment, size_t size)
{
    return memalign(alignment, size);
}

int posix_memalign(void **block, size_t alignment, size_t size)
{
    *block = memalign(alignment, size);
    return *block || size == 0 ? 0 : ENOMEM;
}
}

namespace {

const QByteArray Line = "Council approves harbour budget after long debate - The vote ends a year of "
                        "hearings; work on the new quay starts in spring and should take two years.";
constexpr int BarWidth = 1920;

void settle()
{
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
}

// Counts the allocations of the ticks timed from here on: on average, and
// the share of ticks that allocate at all (a bar that draws ahead allocates
// only when it draws the next stretch).
class AllocationCount
{
public:
    explicit AllocationCount(benchmark::State &state) : m_state(state), m_start(allocations.load()) {}
    ~AllocationCount()
    {
        const double ticks = double(std::max<benchmark::IterationCount>(1, m_state.iterations()));
        m_state.counters["allocs_per_tick"] = double(allocations.load() - m_start) / ticks;
        m_state.counters["allocating_ticks_pct"] = 100.0 * double(m_allocatingTicks) / ticks;
    }

    template<class Fn>
    void Tick(Fn &&tick)
    {
        const long long before = allocations.load(std::memory_order_relaxed);
        tick();
        m_allocatingTicks += allocations.load(std::memory_order_relaxed) != before;
    }

private:
    benchmark::State &m_state;
    long long m_start;
    long long m_allocatingTicks = 0;
};

// Ticks before the timing: the bar's first stretch drawn ahead, the caches
// of glyphs and layouts filled.
constexpr int WarmUpTicks = 300;

// The plain way: every tick repaints the whole bar and lays the text out anew.
class PlainBar : public QWidget
{
public:
    int x = BarWidth;
    QByteArray text = Line;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        const QPalette &pal = palette();
        painter.fillRect(rect(), pal.color(QPalette::Button));
        painter.fillRect(0, 0, width() - 1, 1, pal.color(QPalette::Light));
        painter.fillRect(0, 0, 1, height() - 1, pal.color(QPalette::Light));
        painter.fillRect(width() - 1, 0, 1, height(), pal.color(QPalette::Dark));
        painter.fillRect(0, height() - 1, width(), 1, pal.color(QPalette::Dark));
        const QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
        painter.setFont(font);
        painter.setPen(Qt::black);
        painter.drawText(QPoint(x, 1 + QFontMetrics(font).ascent()), QString::fromLocal8Bit(text));
    }
};

void BM_TickPlainRepaint(benchmark::State &state)
{
    PlainBar bar;
    bar.setGeometry(0, 1061, BarWidth, BarHeight);
    bar.show();
    settle();
    AllocationCount count(state);
    for (auto _ : state) {
        count.Tick([&] {
            bar.x = bar.x <= -10 * int(Line.size()) ? BarWidth : bar.x - 1;
            bar.update();
            settle();
        });
    }
}
BENCHMARK(BM_TickPlainRepaint);

// Resident and peak resident memory of this process, in MB.
double statusMegabytes(const char *field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &row : status.readAll().split('\n')) {
        if (row.startsWith(field))
            return row.mid(qstrlen(field)).trimmed().split(' ').value(0).toDouble() / 1024;
    }
    return 0;
}

// The bar as the program makes it: a raised bevel over the whole client area
// and a transparent drawing surface for the line.
struct TickerBar
{
    plat::TForm form;
    plat::TextSurface *dc = nullptr;

    TickerBar()
    {
        auto *bevel = new plat::TBevel(&form);
        bevel->SetStyle(plat::TBevel::bsRaised);
        form.setGeometry(0, 1061, BarWidth, BarHeight);
        // The surface first, as the program's form takes it when created:
        // its native window is then drawn directly where the platform allows.
        dc = form.GetDC();
        dc->SetBkMode(plat::TextSurface::TRANSPARENT);
        form.show();
    }

    // A tick as the bar's timer handler draws it: the form's repaint and the
    // line, shown as one change when the handler returns.
    void Tick(int x, const QByteArray &line)
    {
        dc->Hold();
        form.Refresh();
        dc->TextOut(x, 1, line);
        dc->Commit();
    }
};

// One tick of the bar far into a 10 MB title: the cost stays that of the
// few glyphs near the bar, and the memory that of a small window of them.
void BM_TickBarHugeTitle(benchmark::State &state)
{
    const QByteArray title = QByteArray("Council approves harbour budget after long debate; ").repeated((10 << 20) / 51 + 1).left(10 << 20);
    const double rssBefore = statusMegabytes("VmRSS:");
    TickerBar bar;
    plat::TextSurface *dc = bar.dc;
    int x = -int(state.range(0));
    // The first draw far in measures its way there once, outside the timing.
    bar.form.Refresh();
    dc->TextOut(x, 1, title);
    settle();
    for (int i = 0; i < WarmUpTicks; ++i) {
        bar.Tick(--x, title);
        settle();
    }
    {
        AllocationCount count(state);
        for (auto _ : state) {
            count.Tick([&] {
                bar.Tick(--x, title);
                settle();
            });
        }
    }
    state.counters["rss_growth_MB"] = statusMegabytes("VmRSS:") - rssBefore;
    state.counters["peak_rss_MB"] = statusMegabytes("VmHWM:");
}
BENCHMARK(BM_TickBarHugeTitle)->Arg(1000)->Arg(30000000);

void BM_TickBar(benchmark::State &state)
{
    TickerBar bar;
    int x = BarWidth;
    settle();
    const auto tickOnce = [&] {
        bar.Tick(x, Line);
        x = x <= -10 * int(Line.size()) ? BarWidth : x - 1;
        settle();
    };
    for (int i = 0; i < WarmUpTicks; ++i)
        tickOnce();
    AllocationCount count(state);
    for (auto _ : state)
        count.Tick(tickOnce);
}
BENCHMARK(BM_TickBar);

} // namespace

int main(int argc, char **argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    plat::TApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
