/*
 * Turns the place where libxml2 stopped into a line that can be shown to the user. One way quotes
 * the line from the parser's own buffer, which is already UTF-8; the other decodes the file's
 * bytes again up to the parser's position and counts line breaks. The second gives no result when
 * the position is unusable or the decoded pieces disagree, and the caller can then keep the first.
 */
#include "errorposition.h"

#include <QScopeGuard>

#include "xmllibrary_calls.h" // last: it turns libxml2's names into calls to the loaded library

namespace plat {

namespace {

// Decodes bytes with the converter the parser used (none: UTF-8), as far as
// they decode.
QString decode(const QByteArray &bytes, const char *encoding)
{
    if (!encoding)
        return QString::fromUtf8(bytes);
    xmlCharEncodingHandler *handler = xmlFindCharEncodingHandler(encoding);
    if (!handler)
        return {};
    xmlBuffer *in = xmlBufferCreate();
    xmlBuffer *out = xmlBufferCreate();
    const auto release = qScopeGuard([&] {
        xmlBufferFree(in);
        xmlBufferFree(out);
        xmlCharEncCloseFunc(handler);
    });
    xmlBufferAdd(in, reinterpret_cast<const xmlChar *>(bytes.constData()), int(bytes.size()));
    // Each call converts what fits into twice the input's size.
    while (xmlBufferLength(in) > 0) {
        // Progress is measured by what is left of the input, not by the result alone: a call that
        // fails after converting something is followed by another, while one that consumes
        // nothing, as with a character cut off at the end, stops the loop.
        const int before = xmlBufferLength(in);
        if (xmlCharEncInFunc(handler, out, in) < 0 && xmlBufferLength(in) == before)
            break;
        if (xmlBufferLength(in) == before)
            break;
    }
    // The string copies the bytes before the guard frees the buffers.
    return QString::fromUtf8(reinterpret_cast<const char *>(xmlBufferContent(out)), xmlBufferLength(out));
}

bool isLineBreak(QChar c)
{
    return c == QLatin1Char('\n') || c == QLatin1Char('\r');
}

} // namespace

const xmlParserInput *documentInput(const xmlParserCtxt *ctxt)
{
    return ctxt->inputNr > 0 ? ctxt->inputTab[0] : ctxt->input;
}

QString bufferedLine(const xmlParserCtxt *ctxt)
{
    const xmlParserInput *input = documentInput(ctxt);
    if (!input || !input->base || !input->cur || input->cur > input->end)
        return {};
    // With the parser standing on a line break, this quotes the line which that break ends.
    const xmlChar *start = input->cur;
    while (start > input->base && start[-1] != '\n' && start[-1] != '\r')
        --start;
    const xmlChar *end = input->cur;
    while (end < input->end && *end != '\n' && *end != '\r' && *end != '\0')
        ++end;
    return QString::fromUtf8(reinterpret_cast<const char *>(start), end - start);
}

std::optional<SourcePosition> sourcePosition(long consumed, const char *encoding, const QByteArray &source)
{
    // A negative count means that the parser's position in the file is not known.
    if (consumed < 0 || consumed > source.size())
        return std::nullopt;
    // The rest of the faulty line lies within a few kilobytes past that.
    constexpr qsizetype LineLookAhead = 4096;
    const QString before = decode(source.left(consumed), encoding);
    const QString whole = decode(source.left(consumed + LineLookAhead), encoding);
    // Fails when the cut at consumed splits a character, for example: the shorter piece then ends
    // in a replacement character where the longer one has the real one.
    if (!whole.startsWith(before))
        return std::nullopt;

    SourcePosition position{1, {}};
    qsizetype lineStart = 0;
    for (qsizetype i = 0; i < before.size(); ++i) {
        if (!isLineBreak(before[i]))
            continue;
        // CR LF is one break: in "a\r\nb" the LF is skipped, the line becomes 2 and its text
        // starts at "b".
        if (before[i] == QLatin1Char('\r') && i + 1 < whole.size() && whole[i + 1] == QLatin1Char('\n'))
            ++i;
        ++position.line;
        lineStart = i + 1;
    }
    qsizetype lineEnd = before.size();
    while (lineEnd < whole.size() && !isLineBreak(whole[lineEnd]))
        ++lineEnd;
    position.text = whole.mid(lineStart, lineEnd - lineStart);
    // A byte order mark that survives decoding is not part of the quoted line.
    if (position.text.startsWith(QChar::ByteOrderMark))
        position.text.remove(0, 1);
    return position;
}

} // namespace plat
