// libFuzzer target: arbitrary bytes as a ticker line, laid out and drawn at
// positions taken from the input, as scrolling and exposes ask for them.
// Only crashes, sanitizer reports, hangs and broken promises of the layout
// (a bounded window of chunks, extents that stay valid) are faults.
#include "textline.h"

#include <QFontDatabase>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

// Lines grow to long and wide ones by repetition, bounded so that one input
// stays quick to walk end to end.
constexpr qsizetype MaxLineBytes = 1 << 17;

struct Reader
{
    const uint8_t *data;
    size_t size;

    template <typename T>
    T take()
    {
        T value{};
        const size_t n = std::min(sizeof(T), size);
        std::memcpy(&value, data, n);
        data += n;
        size -= n;
        return value;
    }
};

void check(bool promise)
{
    if (!promise)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    static QGuiApplication app(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Header: repetitions (as a power of two), then three origins.
    Reader input{data, size};
    const int doublings = input.take<uint8_t>() % 18;
    const int32_t origins[3] = {input.take<int32_t>(), input.take<int32_t>(), input.take<int32_t>()};
    const QByteArray piece(reinterpret_cast<const char *>(input.data), qsizetype(input.size));
    QByteArray text = piece;
    for (int i = 0; i < doublings && !piece.isEmpty() && text.size() * 2 <= MaxLineBytes; ++i)
        text += text;

    static const QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    const plat::TextLine line(text, font);
    QImage image(256, 20, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    const QRect column(image.width() - 1, 0, 1, image.height());
    for (int32_t x : origins) {
        // Whole window, a step left with only the column moving in, again.
        const QPoint at(x, 1);
        line.Paint(painter, at, image.rect(), x & 1);
        line.Paint(painter, QPoint(x == INT32_MIN ? x : x - 1, 1), column);
        line.Paint(painter, at, image.rect());
        check(line.LaidOutChunks() <= plat::TextLine::MaxChunks);
        check(line.BoundsAt(at).isValid());
    }
    return 0;
}
