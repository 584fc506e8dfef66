#include "htmltext.h"

#include "xmldocument.h"

#include <QScopeGuard>

#include <algorithm>
#include <cstring>
#include <memory>

#include "xmllibrary_calls.h" // last: it turns libxml2's names into calls to the loaded library

namespace plat {

namespace {

// Recovers from whatever markup it is given, reports nothing and never
// fetches anything.
constexpr int HtmlOptions = HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET;

// libxml2 (2.9) compares each attribute of a start tag with every one before
// it, so an element's attributes cost time in their square; real descriptions
// carry a handful. The parser's array holds two entries per attribute and at
// most doubles as it grows: past this size one tag has more than
// MaxAttributes, which the next read of input notices even inside that tag.
constexpr int MaxAttributes = 128;
constexpr int MaxAttributeSlots = 2 * (2 * MaxAttributes + 4);
// libxml2's tree builder stops a parse at this depth of open elements; the
// text goes the same way here, so descriptions read as they always did.
constexpr int MaxDepth = 256;
// The parser reads the fragment in pieces of this size; between two pieces
// the bounds and the cancel flag are checked.
constexpr int ReadPiece = 4096;

bool named(const char *name, const char *const names[])
{
    for (const char *const *candidate = names; *candidate; ++candidate) {
        if (std::strcmp(name, *candidate) == 0)
            return true;
    }
    return false;
}

// Elements whose start and end tags part the words around them.
bool breaksText(const char *name)
{
    static const char *const breaking[] = {
        "address", "article", "aside", "blockquote", "br", "dd", "div", "dl", "dt", "figcaption", "figure",
        "footer", "h1", "h2", "h3", "h4", "h5", "h6", "header", "hr", "li", "main", "nav", "ol", "p", "pre",
        "section", "table", "tbody", "td", "tfoot", "th", "thead", "tr", "ul", nullptr};
    return named(name, breaking);
}

// Elements whose contents are never shown.
bool hidesContents(const char *name)
{
    static const char *const hiding[] = {"script", "style", nullptr};
    return named(name, hiding);
}

bool isCollapsedSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

// One conversion: the parser's events become the visible text as they come,
// with no tree in between, so memory stays a small multiple of the fragment
// whatever its markup. Reached from the callbacks through _private.
struct Conversion
{
    const QByteArray *source = nullptr;
    qsizetype read = 0;
    const std::atomic<bool> *cancel = nullptr;
    QByteArray text;            // spaces already collapsed
    bool pendingSpace = false;  // a run of spaces waits for the next character
    int depth = 0;              // open elements
    int hidden = 0;             // open elements whose contents are not shown
    bool stopped = false;       // past a bound or cancelled: the rest is not read

    // In UTF-8 these spaces are single bytes that no other character contains.
    void append(const char *bytes, int length)
    {
        for (const char *c = bytes, *end = bytes + length; c != end; ++c) {
            if (isCollapsedSpace(*c)) {
                pendingSpace = !text.isEmpty();
                continue;
            }
            if (pendingSpace)
                text += ' ';
            pendingSpace = false;
            text += *c;
        }
    }
    void space() { pendingSpace = !text.isEmpty(); }
};

Conversion &conversionOf(void *userData)
{
    return *static_cast<Conversion *>(static_cast<xmlParserCtxt *>(userData)->_private);
}

void stop(void *userData)
{
    conversionOf(userData).stopped = true;
    xmlStopParser(static_cast<xmlParserCtxt *>(userData));
}

int attributeCount(const xmlChar **attributes)
{
    int count = 0;
    for (const xmlChar **attribute = attributes; attribute && *attribute; attribute += 2)
        ++count;
    return count;
}

void startElement(void *userData, const xmlChar *name, const xmlChar **attributes)
{
    Conversion &conversion = conversionOf(userData);
    if (conversion.stopped)
        return;
    if (conversion.depth > MaxDepth || attributeCount(attributes) > MaxAttributes) {
        stop(userData);
        return;
    }
    ++conversion.depth;
    const char *tag = reinterpret_cast<const char *>(name);
    if (conversion.hidden > 0 || hidesContents(tag))
        ++conversion.hidden;
    else if (breaksText(tag))
        conversion.space();
}

void endElement(void *userData, const xmlChar *name)
{
    Conversion &conversion = conversionOf(userData);
    if (conversion.stopped || conversion.depth == 0)
        return;
    --conversion.depth;
    if (conversion.hidden > 0)
        --conversion.hidden;
    else if (breaksText(reinterpret_cast<const char *>(name)))
        conversion.space();
}

void characters(void *userData, const xmlChar *text, int length)
{
    Conversion &conversion = conversionOf(userData);
    // Text outside every element has no place in a document: libxml2's tree
    // drops it too.
    if (!conversion.stopped && conversion.depth > 0 && conversion.hidden == 0)
        conversion.append(reinterpret_cast<const char *>(text), length);
}

bool overBound(const xmlParserCtxt *ctxt)
{
    const Conversion &conversion = *static_cast<const Conversion *>(ctxt->_private);
    return ctxt->maxatts > MaxAttributeSlots
        || (conversion.cancel && conversion.cancel->load(std::memory_order_relaxed));
}

int readPiece(void *context, char *buffer, int length)
{
    auto *ctxt = static_cast<xmlParserCtxt *>(context);
    Conversion &conversion = conversionOf(ctxt);
    if (!conversion.stopped && overBound(ctxt))
        conversion.stopped = true;
    // An end of input now: the parser goes through what it holds, at most a
    // piece, and ends.
    if (conversion.stopped)
        return -1;
    const qsizetype piece =
        std::min<qsizetype>({length, ReadPiece, conversion.source->size() - conversion.read});
    std::memcpy(buffer, conversion.source->constData() + conversion.read, size_t(piece));
    conversion.read += piece;
    return int(piece);
}

struct ParserCtxtFree
{
    void operator()(xmlParserCtxt *ctxt) const { htmlFreeParserCtxt(ctxt); }
};

void ignoreError(void *, xmlErrorPtr) {}

// Windows-1252's characters for 128-159, which HTML reads a numeric
// reference to such a code as; 0 where that code has none and stays itself.
constexpr char16_t Windows1252[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// What HTML reads a numeric reference to code as, where libxml2 reads it
// otherwise (a C1 control, or nothing at all); 0 where the two agree.
char32_t htmlMeaning(char32_t code)
{
    if (code >= 0x80 && code <= 0x9F)
        return Windows1252[code - 0x80];
    if (code == 0 || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF)
        return 0xFFFD;
    return 0;
}

bool isHexDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

int digitValue(char c)
{
    return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
}

// The fragment with the numeric references that HTML and libxml2 read
// differently written out as the characters HTML reads; the parser decodes
// the rest. Such a character is never markup, so it may stand anywhere a
// reference stood. A reference is "&#" digits or "&#x" hex digits, its ";"
// optional, as both read it.
QByteArray withHtmlNumericReferences(const QByteArray &html)
{
    if (!html.contains("&#"))
        return html;
    QByteArray result;
    result.reserve(html.size());
    const qsizetype size = html.size();
    qsizetype copied = 0;
    for (qsizetype at = html.indexOf("&#"); at >= 0; at = html.indexOf("&#", at + 1)) {
        qsizetype end = at + 2;
        const bool hex = end < size && (html[end] == 'x' || html[end] == 'X');
        if (hex)
            ++end;
        const qsizetype digits = end;
        char32_t code = 0;
        for (; end < size && (hex ? isHexDigit(html[end]) : (html[end] >= '0' && html[end] <= '9')); ++end)
            code = std::min<char32_t>(code * (hex ? 16 : 10) + char32_t(digitValue(html[end])), 0x110000);
        if (end == digits)
            continue;
        const char32_t meaning = htmlMeaning(code);
        if (!meaning)
            continue;
        if (end < size && html[end] == ';')
            ++end;
        result.append(html.constData() + copied, at - copied);
        result += QString::fromUcs4(&meaning, 1).toUtf8();
        copied = end;
        at = end - 1;
    }
    result.append(html.constData() + copied, size - copied);
    return result;
}

} // namespace

QString HtmlFragmentToText(const QString &html, const std::atomic<bool> *cancel)
{
    const QByteArray bytes = withHtmlNumericReferences(html.toUtf8());
    if (bytes.isEmpty())
        return {};
    const xmllib::Use library;
    // libxml2 keeps the handler per thread; the options above silence the
    // parser's own reports, this catches what reaches the thread's handler.
    void *const previousContext = xmlStructuredErrorContext;
    const xmlStructuredErrorFunc previousHandler = xmlStructuredError;
    xmlSetStructuredErrorFunc(nullptr, ignoreError);
    const auto restoreHandler = qScopeGuard([&] { xmlSetStructuredErrorFunc(previousContext, previousHandler); });

    const std::unique_ptr<xmlParserCtxt, ParserCtxtFree> ctxt(htmlNewParserCtxt());
    if (!ctxt)
        return {};
    Conversion conversion;
    conversion.source = &bytes;
    conversion.cancel = cancel;
    ctxt->_private = &conversion;
    // Only the events that carry text or structure; no document is built.
    xmlSAXHandler *sax = ctxt->sax;
    std::memset(sax, 0, sizeof *sax);
    sax->startElement = startElement;
    sax->endElement = endElement;
    sax->characters = characters;
    sax->cdataBlock = characters;
    sax->initialized = 1;
    // A document of the implied elements only: no event builds any more of it.
    const std::unique_ptr<xmlDoc, XmlDocFree> doc(
        htmlCtxtReadIO(ctxt.get(), readPiece, nullptr, ctxt.get(), nullptr, "UTF-8", HtmlOptions));
    return QString::fromUtf8(conversion.text);
}

} // namespace plat
