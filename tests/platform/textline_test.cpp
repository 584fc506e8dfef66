#include "textline.h"
#include "testsupport.h"

#include <QFontDatabase>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QTextLayout>

#include <gtest/gtest.h>

#include <limits>

namespace {

constexpr int WindowWidth = 600;
constexpr int WindowHeight = 20;

QFont systemFont()
{
    return QFontDatabase::systemFont(QFontDatabase::GeneralFont);
}

// Qt's fixed-point positions (26.6 in an int) wrap past this many pixels.
constexpr qint64 QtFixedRange = qint64(1) << 25;
// A line this wide reaches well past that, in any font.
constexpr qint64 PastQtFixedRange = QtFixedRange + (QtFixedRange >> 3);

// Advance of a text in 64ths of a pixel, as Qt lays it out.
qint64 advance64(const QString &text)
{
    QTextLayout layout(text, systemFont());
    QTextOption option;
    option.setWrapMode(QTextOption::NoWrap);
    layout.setTextOption(option);
    layout.beginLayout();
    const QTextLine line = layout.createLine();
    layout.endLayout();
    return qRound64(line.horizontalAdvance() * 64);
}

QImage blank()
{
    QImage image(WindowWidth, WindowHeight, QImage::Format_RGB32);
    image.fill(Qt::white);
    return image;
}

QImage drawnByLine(const plat::TextLine &line, QPoint origin)
{
    QImage image = blank();
    QPainter painter(&image);
    line.Paint(painter, origin, image.rect());
    return image;
}

QImage drawnPlainly(QPoint at, const QString &text)
{
    QImage image = blank();
    QPainter painter(&image);
    painter.setFont(systemFont());
    painter.setPen(Qt::black);
    painter.drawText(QPoint(at.x(), at.y() + QFontMetrics(systemFont()).ascent()), text);
    return image;
}

// Repeats of a period, in blocks of 64, that make a line wider than pixels
// in the font at hand.
qsizetype periodsWider(const QString &period, qint64 pixels)
{
    const qint64 block = qMax<qint64>(1, advance64(period.repeated(64)) / 64);
    return qsizetype((pixels / block + 1) * 64);
}

int inkPixels(const QImage &image)
{
    return DifferingPixels(image, blank());
}

// A line made of one period repeated: the plain rendering of any window of it
// starts a whole number of periods in, where 64 periods always end on a
// whole pixel.
struct Periodic
{
    const char *name;
    QByteArray period;
    qsizetype repeats; // at least; a line past Qt's fixed-point range gets more in a narrow font
    bool pastFixedRange = false;
    friend void PrintTo(const Periodic &p, std::ostream *out) { *out << p.name; }
};

class TextLineWindows : public testing::TestWithParam<Periodic>
{
};

// Compares windows of the line, from its start to its end and past the
// width where Qt's own fixed-point positions wrap, with a plain rendering of
// the text around the window.
TEST_P(TextLineWindows, DrawLikeAPlainRenderingOfTheVisiblePart)
{
    const Periodic &p = GetParam();
    const QString period = plat::TextLine::Printable(p.period);
    const qsizetype repeats = p.pastFixedRange ? qMax(p.repeats, periodsWider(period, PastQtFixedRange)) : p.repeats;
    const plat::TextLine line(p.period.repeated(repeats), systemFont());
    const qint64 step = advance64(period.repeated(64)) / 64; // pixels per 64 periods, exact
    ASSERT_EQ(step * 64, advance64(period) * 64) << "64 periods end on a whole pixel";
    const qint64 lastBlock = repeats / 64 - 1;
    const qint64 width = lastBlock * step;
    if (p.pastFixedRange) {
        ASSERT_GT(width, QtFixedRange) << "wider than Qt's fixed-point line";
    }

    for (qint64 block : {qint64(0), qint64(1), lastBlock / 3, lastBlock / 2, lastBlock - 1, lastBlock}) {
        for (int offset : {3, WindowWidth / 2}) {
            // The window shows the line from 64 * block periods in, offset
            // pixels from its left edge.
            const int originX = int(offset - block * step);
            SCOPED_TRACE(testing::Message() << "block " << block << " offset " << offset);
            const qsizetype skipped = qMax<qint64>(0, block - 1) * 64;
            const qsizetype shown = qMin<qsizetype>(repeats - skipped, 64 * 2 + WindowWidth * 64 / qMax<qint64>(1, step) + 8);
            const QImage expected = drawnPlainly(QPoint(int(originX + skipped / 64 * step), 1), period.repeated(shown));
            const QImage shownByLine = drawnByLine(line, QPoint(originX, 1));
            EXPECT_GT(inkPixels(expected), 0);
            ASSERT_EQ(DifferingPixels(shownByLine, expected), 0);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(TextLine, TextLineWindows,
    testing::Values(
        Periodic{"Prose", "Harbour budget approved; quay works start in spring. ", 110000, true},
        Periodic{"OneWord", "W", 3145728, true}, // 3 MiB, as the hostile feed's title
        Periodic{"TwoByteLetters", "\xc3\xa9\xc3\xb8", 20000},          // one word of é and ø
        Periodic{"CombiningMarks", "e\xcc\x81o\xcc\x88", 20000},         // e + acute, o + diaeresis
        Periodic{"Controls", "ab\x01\xc2\x85\xc2\x9f" "cd\t", 20000}),  // C0 and C1 among letters
    [](const testing::TestParamInfo<Periodic> &info) { return std::string(info.param.name); });

TEST(TextLine, ControlsShowAsSpaces)
{
    struct Case
    {
        QByteArray text;
        QString shown;
    } cases[] = {
        {"a\tb\nc\rd", "a b c d"},
        {"\x01\x1f", "  "},
        {"next\xc2\x85line", "next line"},      // U+0085, next line
        {"\xc2\x80\xc2\x9f", "  "},             // first and last C1 control
        {"\xc2\xa0\xc2\x7f", QString::fromUtf8("\xc2\xa0") + QChar(0xfffd) + QChar(0x7f)}, // no-break space and DEL stay
        {"a\xe2\x80\xa8" "b\xe2\x80\xa9", "a b "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text.toHex().constData());
        EXPECT_EQ(plat::TextLine::Printable(c.text), c.shown);
    }
}

// However long the line and wherever it is shown, only a bounded window of
// it is laid out.
TEST(TextLine, LaysOutABoundedWindowWhileScrolling)
{
    struct Case
    {
        const char *name;
        QByteArray text;
    } cases[] = {
        {"prose", QByteArray("Council approves the harbour budget. ").repeated(300000)},
        {"one word", QByteArray(3145728, 'W')},
        {"zero-width", QByteArray("\xe2\x80\x8b").repeated(1000000) + "end"}, // zero-width spaces
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const plat::TextLine line(c.text, systemFont());
        EXPECT_EQ(line.LaidOutChunks(), 0) << "nothing is shaped before it is drawn";
        QImage image = blank();
        QPainter painter(&image);
        // Scrolling: the whole window, then the column that moves in.
        int x = 0;
        for (int tick = 0; tick < 2000; ++tick, x -= 1237) {
            const QRect clip = tick % 100 == 0 ? image.rect() : QRect(WindowWidth - 1, 0, 1, WindowHeight);
            line.Paint(painter, QPoint(x, 1), clip);
            ASSERT_LE(line.LaidOutChunks(), plat::TextLine::MaxChunks) << "at x = " << x;
        }
        // Back to the start, then somewhere far along.
        line.Paint(painter, QPoint(0, 1), image.rect());
        line.Paint(painter, QPoint(-20000000, 1), image.rect());
        EXPECT_LE(line.LaidOutChunks(), plat::TextLine::MaxChunks);
    }
}

// Nothing overflows wherever the line is drawn: a ticker's position wraps
// around the whole int range.
TEST(TextLine, DrawsAtExtremeOrigins)
{
    const qsizetype letters = qMax<qsizetype>(3145728, periodsWider(QStringLiteral("W"), PastQtFixedRange));
    const plat::TextLine line(QByteArray(letters, 'W'), systemFont());
    // Inside the line, past Qt's fixed-point range.
    constexpr int FarIn = -int(QtFixedRange + (PastQtFixedRange - QtFixedRange) / 2);
    constexpr int Min = std::numeric_limits<int>::min();
    constexpr int Max = std::numeric_limits<int>::max();
    const QRect window(0, 0, WindowWidth, WindowHeight);
    struct Case
    {
        QPoint origin;
        bool inked;
    } cases[] = {
        {{FarIn, 1}, true}, {{Min, 1}, false}, {{Max, 1}, false}, {{Min + 7, Min}, false}, {{Max - 3, Max}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.origin.x() << "," << c.origin.y());
        EXPECT_EQ(inkPixels(drawnByLine(line, c.origin)) > 0, c.inked);
        const QRect bounds = line.BoundsAt(c.origin);
        EXPECT_TRUE(bounds.isValid());
        EXPECT_EQ(bounds.intersects(window), c.inked);
    }
}

TEST(TextLine, EmptyLineDrawsNothing)
{
    const plat::TextLine line("", systemFont());
    EXPECT_EQ(inkPixels(drawnByLine(line, QPoint(0, 1))), 0);
    EXPECT_EQ(line.LaidOutChunks(), 0);
}

} // namespace
