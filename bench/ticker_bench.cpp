// One tick of the bar (repaint plus the line), as the bar does it and the
// plain way, on a 1920-pixel bar of Qt's offscreen platform.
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

#include <cstdlib>

namespace {

const QByteArray Line = "Council approves harbour budget after long debate - The vote ends a year of "
                        "hearings; work on the new quay starts in spring and should take two years.";
constexpr int BarWidth = 1920;

void settle()
{
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
}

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
    for (auto _ : state) {
        bar.x = bar.x <= -10 * int(Line.size()) ? BarWidth : bar.x - 1;
        bar.update();
        settle();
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
        form.show();
        dc = form.GetDC();
        dc->SetBkMode(plat::TextSurface::TRANSPARENT);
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
    for (auto _ : state) {
        bar.form.Refresh();
        dc->TextOut(--x, 1, title);
        settle();
    }
    state.counters["rss_growth_MB"] = statusMegabytes("VmRSS:") - rssBefore;
    state.counters["peak_rss_MB"] = statusMegabytes("VmHWM:");
}
BENCHMARK(BM_TickBarHugeTitle)->Arg(1000)->Arg(30000000);

void BM_TickBar(benchmark::State &state)
{
    TickerBar bar;
    plat::TextSurface *dc = bar.dc;
    int x = BarWidth;
    settle();
    for (auto _ : state) {
        bar.form.Refresh();
        dc->TextOut(x, 1, Line);
        x = x <= -10 * int(Line.size()) ? BarWidth : x - 1;
        settle();
    }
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
