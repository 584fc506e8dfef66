#include "barfixture.h"
#include "testsupport.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QPaintEvent>
#include <QPainter>
#include <QScopeGuard>
#include <QScreen>
#include <QTest>

namespace {

void tick(int times = 1)
{
    for (int i = 0; i < times; ++i)
        Form1->Timer1Timer(Form1->Timer1);
}

void setNews(std::initializer_list<QByteArray> lines)
{
    Form1->News->Items.Clear();
    for (const QByteArray &line : lines)
        Form1->News->Items.Add(line);
}

// Ticks until TickerX has been reset; returns how many ticks the pass took.
int ticksToWrap(int limit = 100000)
{
    for (int ticks = 1; ticks <= limit; ++ticks) {
        const std::int32_t before = TickerX;
        tick();
        if (TickerX > before)
            return ticks;
    }
    return -1;
}

} // namespace

using Ticker = BarFixture;

TEST_F(Ticker, PassesRunFromTheRightEdgeToTenPixelsPerByteLeft)
{
    installLanguageFiles();
    createForms();
    const int width = plat::TScreen::Width();
    setNews({"abc", "link never shown"});

    ASSERT_EQ(TickerX, width);
    tick();
    EXPECT_EQ(TickerX, width - 1); // the first tick drew at the right edge
    // The first pass has one tick more than the later ones.
    EXPECT_EQ(1 + ticksToWrap(), width + 30 + 1);
    EXPECT_EQ(TickerX, width - 1);
    EXPECT_EQ(ticksToWrap(), width + 30);
    EXPECT_EQ(ticksToWrap(), width + 30);
}

TEST_F(Ticker, TextReplacedMidPassWrapsAtItsOwnLength)
{
    installLanguageFiles();
    createForms();
    const int width = plat::TScreen::Width();
    setNews({"a longer line", ""});
    tick(width + 60);
    ASSERT_EQ(TickerX, -60);

    // Regression: a line shrunk below its end mid-pass once never came back.
    setNews({"short", ""});
    tick();
    EXPECT_EQ(TickerX, width - 1);

    // A longer text carries on from the current position.
    tick(width);
    setNews({"a much much longer line", ""});
    EXPECT_EQ(ticksToWrap(), 230);
}

TEST_F(Ticker, EmptyLineAndEmptyListDrawNothingAndWrapAtZero)
{
    installLanguageFiles();
    createForms();
    const int width = plat::TScreen::Width();
    for (bool emptyList : {false, true}) {
        SCOPED_TRACE(emptyList ? "empty list" : "empty entry");
        TickerX = width;
        if (emptyList)
            setNews({});
        else
            setNews({"", "link"});
        EXPECT_EQ(ticksToWrap(), width + 1); // drew at width, ..., 0
        EXPECT_EQ(TickerX, width - 1);
    }
    EXPECT_TRUE(errors.isEmpty());
}

TEST_F(Ticker, NothingIsDrawnAfterTheBarClosed)
{
    installLanguageFiles();
    createForms();
    setNews({"abc", ""});
    // The close handler, without ending this test process's application.
    plat::TCloseAction action = plat::caHide;
    Form1->FormClose(Form1, action);
    EXPECT_FALSE(TickerDC->TextOut(0, 1, "abc"));
    tick(); // a late tick neither draws nor fails
    EXPECT_TRUE(errors.isEmpty());
}

// The bar as a plain rendering would draw it: face, raised bevel, then the
// line at (x, 1) in black (or the ink given).
class TickerPixels : public BarFixture
{
protected:
    QImage expected(int x, const QByteArray &line, QColor ink = Qt::black) const
    {
        return expectedText(x, plat::TextLine::Printable(line), ink);
    }

    QImage expectedText(qreal x, const QString &text, QColor ink = Qt::black) const
    {
        QImage image(Form1->size(), QImage::Format_RGB32);
        QPainter painter(&image);
        const QPalette &palette = qApp->palette();
        const int w = image.width(), h = image.height();
        painter.fillRect(image.rect(), palette.color(QPalette::Button));
        painter.fillRect(0, 0, w - 1, 1, palette.color(QPalette::Light));
        painter.fillRect(0, 0, 1, h - 1, palette.color(QPalette::Light));
        painter.fillRect(w - 1, 0, 1, h, palette.color(QPalette::Dark));
        painter.fillRect(0, h - 1, w, 1, palette.color(QPalette::Dark));
        painter.setFont(TickerDC->Font());
        painter.setPen(ink);
        painter.drawText(QPointF(x, 1 + QFontMetrics(TickerDC->Font()).ascent()), text);
        return image;
    }

    static QImage onScreen()
    {
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
        return QGuiApplication::primaryScreen()->grabWindow(Form1->winId()).toImage().convertToFormat(QImage::Format_RGB32);
    }

    // Shows the bar and waits until it stands where it docks, on the screen
    // as in the widget, on two reads in a row: the window manager may resize
    // the bar just shown once more, and a grab taken before that has the
    // wrong size.
    static void showDocked()
    {
        Form1->Show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(Form1, WaitBound));
        QRect previous;
        const bool settled = QTest::qWaitFor(
            [&previous] {
                const QRect docked = Form1->DockedGeometry();
                const bool there = Form1->geometry() == docked && onScreen().size() == docked.size();
                const bool again = there && previous == docked;
                previous = there ? docked : QRect();
                return again;
            },
            WaitBound);
        ASSERT_TRUE(settled) << "the bar stands at " << qPrintable(rectText(Form1->geometry())) << ", shows "
                             << qPrintable(sizeText(onScreen().size())) << " and docks at "
                             << qPrintable(rectText(Form1->DockedGeometry()));
    }

    // Waits until the bar shows the image; returns how many pixels still differ.
    static int waitUntilShown(const QImage &image)
    {
        int differing = -1;
        static_cast<void>(QTest::qWaitFor([&] { return (differing = DifferingPixels(onScreen(), image)) == 0; }, WaitBound));
        return differing;
    }

    static QString rectText(const QRect &r)
    {
        return QStringLiteral("%1,%2 %3").arg(r.x()).arg(r.y()).arg(sizeText(r.size()));
    }

    static QString sizeText(const QSize &size) { return QStringLiteral("%1x%2").arg(size.width()).arg(size.height()); }

    // Generous: the machine may be busy with much else.
    static constexpr int WaitBound = 30000; // ms
};

TEST_F(TickerPixels, EveryTickShowsFaceBevelAndTheLineAtItsPosition)
{
    installLanguageFiles();
    createForms();
    ASSERT_NO_FATAL_FAILURE(showDocked());
    const int width = Form1->width();
    const QByteArray line = "Harbour budget approved – Ünïcode, glyphs & more";
    setNews({line, "http://example.org/"});

    // Across the right edge, the middle, across the left edge (over the
    // bevel), a text change, and the wrap back to the right.
    TickerX = width + 3;
    struct Step
    {
        int ticks;
        QByteArray text;
    } steps[] = {{6, line}, {40, line}, {width / 2, line}, {1, "Another line"}, {width / 2 + 60, "Another line"}, {150, "Another line"}};
    for (const Step &step : steps) {
        setNews({step.text, ""});
        for (int i = 0; i < step.ticks; ++i) {
            const int drawnAt = TickerX;
            tick();
            const QImage shown = onScreen();
            if (i % 7 == 0 || i == step.ticks - 1) {
                if (DifferingPixels(shown, expected(drawnAt, step.text)) != 0 && qEnvironmentVariableIsSet("TICKER_DUMP")) {
                    shown.save("/tmp/shown.png");
                    expected(drawnAt, step.text).save("/tmp/expected.png");
                }
                ASSERT_EQ(DifferingPixels(shown, expected(drawnAt, step.text)), 0) << "at x = " << drawnAt << " width " << width;
            }
        }
    }
}

// A theme switched while the line scrolls: the face, the bevel and the line
// follow the new palette at once, also where the bar had drawn the line ahead
// in the old one. The line takes the palette's button-text colour where it
// reads on the face, else black or white.
TEST_F(TickerPixels, EveryTickFollowsAPaletteChange)
{
    const QPalette original = QApplication::palette();
    const auto restore = qScopeGuard([&] { QApplication::setPalette(original); });
    auto scheme = [&](QColor button, QColor buttonText, QColor light, QColor dark) {
        QPalette palette = original;
        palette.setColor(QPalette::Button, button);
        palette.setColor(QPalette::ButtonText, buttonText);
        palette.setColor(QPalette::Light, light);
        palette.setColor(QPalette::Dark, dark);
        return palette;
    };
    const struct Case
    {
        const char *name;
        QPalette palette;
        QColor ink;
    } cases[] = {
        {"dark", scheme(QColor(0x424245), Qt::white, QColor(0x979797), QColor(0x302f2e)), Qt::white},
        {"own dark blue text", scheme(QColor(0xefefef), QColor(0x00007f), Qt::white, QColor(0x9f9f9f)), QColor(0x00007f)},
        {"black, dim text", scheme(Qt::black, QColor(0x303030), Qt::white, QColor(0x808080)), Qt::white},
        {"light, pale text", scheme(QColor(0xf0f0f0), QColor(0xd0d0d0), Qt::white, QColor(0xa0a0a0)), Qt::black},
        {"default", original, Qt::black},
    };
    installLanguageFiles();
    createForms();
    ASSERT_NO_FATAL_FAILURE(showDocked());
    const QByteArray line = "Harbour budget approved – Ünïcode, glyphs & more";
    setNews({line, ""});
    TickerX = Form1->width() - 300;
    tick(20);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QApplication::setPalette(c.palette);
        for (int i = 0; i < 40; ++i) {
            const int drawnAt = TickerX;
            tick();
            if (i % 13 == 0 || i == 39) {
                ASSERT_EQ(DifferingPixels(onScreen(), expected(drawnAt, line, c.ink)), 0) << "at x = " << drawnAt;
            }
        }
    }
}

// A pass longer than any stretch the bar draws ahead: thousands of steps in
// a row, checked now and then and at every step for a while further on.
TEST_F(TickerPixels, EveryTickOfALongPassShowsTheLineAtItsPosition)
{
    installLanguageFiles();
    createForms();
    ASSERT_NO_FATAL_FAILURE(showDocked());
    const QByteArray line = QByteArray("Harbour budget approved after a long debate, Ünïcode & more; ").repeated(40);
    setNews({line, ""});
    TickerX = Form1->width() - 10;
    for (int i = 0; i < 4300; ++i) {
        const int drawnAt = TickerX;
        tick();
        const bool checked = i % 211 == 0 || (i >= 2040 && i < 2060) || (i >= 4090 && i < 4110);
        if (!checked) {
            QCoreApplication::processEvents();
            continue;
        }
        ASSERT_EQ(DifferingPixels(onScreen(), expected(drawnAt, line)), 0) << "at x = " << drawnAt;
    }
}

// Regression: a 3 MB one-word title once crashed the bar, its width past what
// Qt's fixed-point line holds. Far into the pass the bar shows what a plain
// rendering of the visible part shows.
TEST_F(TickerPixels, HugeOneWordTitleShowsItsVisiblePart)
{
    installLanguageFiles();
    createForms();
    ASSERT_NO_FATAL_FAILURE(showDocked());
    const QByteArray line(3145728, 'W');
    setNews({line, ""});
    // 64 glyphs end on a whole pixel, so a plain rendering can start there.
    const QString block(64, QLatin1Char('W'));
    const int step = QFontMetrics(TickerDC->Font()).horizontalAdvance(block);
    ASSERT_EQ(QFontMetricsF(TickerDC->Font()).horizontalAdvance(block), step);
    const QString shownText = block.repeated(2 + Form1->width() / step + 1);

    const int blocks = 30000000 / step;
    TickerX = -blocks * step + 7;
    for (int i = 0; i < 30; ++i) {
        const int drawnAt = TickerX;
        tick();
        if (i % 7 == 0 || i == 29) {
            ASSERT_EQ(DifferingPixels(onScreen(), expectedText(drawnAt + (blocks - 1) * step, shownText)), 0) << "at x = " << drawnAt;
        }
    }
    EXPECT_TRUE(errors.isEmpty());
}

namespace {

// Notes that a widget has painted.
class PaintWatch : public QObject
{
public:
    explicit PaintWatch(QWidget *widget) { widget->installEventFilter(this); }
    bool seen = false;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        seen = seen || event->type() == QEvent::Paint;
        return false;
    }
};

} // namespace

// A window over the bar and gone again: what it covered comes back as the
// line stands, without waiting for a tick.
TEST_F(TickerPixels, UncoveredBarShowsItsLineAgain)
{
    installLanguageFiles();
    createForms();
    ASSERT_NO_FATAL_FAILURE(showDocked());
    const QByteArray line = "Covered for a moment";
    setNews({line, ""});
    TickerX = 400;
    tick(5);
    const QImage before = expected(TickerX + 1, line);
    ASSERT_EQ(waitUntilShown(before), 0);

    QWidget cover(nullptr, Qt::ToolTip);
    cover.setPalette(QPalette(Qt::red));
    cover.setAutoFillBackground(true);
    cover.setGeometry(Form1->geometry().adjusted(100, 0, -100, 0));
    PaintWatch coverPainted(&cover);
    cover.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&cover, WaitBound));
    // Gone only once it has been drawn over the bar: painted, and the
    // painting through to the display (a grab answers after it).
    ASSERT_TRUE(QTest::qWaitFor([&] { return coverPainted.seen; }, WaitBound));
    onScreen();
    cover.hide();

    EXPECT_EQ(waitUntilShown(before), 0);
}

// Steady scrolling moves the pixels already shown: a tick repaints only the
// column that scrolls in and the bevel columns the line crosses.
TEST_F(TickerPixels, SteadyTicksRepaintOnlyNarrowColumns)
{
    installLanguageFiles();
    createForms();
    Form1->Show();
    setNews({"A line crossing the left edge of the bar", ""});
    TickerX = 100;
    tick();
    onScreen();

    class PaintRecorder : public QObject
    {
    public:
        QList<QRect> painted;
        bool eventFilter(QObject *, QEvent *event) override
        {
            if (event->type() == QEvent::Paint) {
                for (const QRect &rect : static_cast<QPaintEvent *>(event)->region())
                    painted += rect;
            }
            return false;
        }
    } recorder;
    Form1->installEventFilter(&recorder);
    for (int i = 0; i < 150; ++i) { // from x = 99 to x = -50: over the left bevel
        tick();
        onScreen();
    }
    Form1->removeEventFilter(&recorder);

    ASSERT_FALSE(recorder.painted.isEmpty());
    for (const QRect &rect : std::as_const(recorder.painted))
        EXPECT_LE(rect.width(), 2) << "painted " << rect.x() << "," << rect.y() << " " << rect.width() << "x" << rect.height();
}
