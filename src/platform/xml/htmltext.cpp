#include "htmltext.h"

#include "xmldocument.h"

#include <QScopeGuard>

#include <cstring>
#include <memory>

#include "xmllibrary_calls.h" // last: it turns libxml2's names into calls to the loaded library

namespace plat {

namespace {

// Recovers from whatever markup it is given, reports nothing and never
// fetches anything. The implied html and body elements stay: they hold no
// text of their own.
constexpr int HtmlOptions = HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET;

bool named(const xmlNode *node, const char *const names[])
{
    const char *name = reinterpret_cast<const char *>(node->name);
    for (const char *const *candidate = names; *candidate; ++candidate) {
        if (std::strcmp(name, *candidate) == 0)
            return true;
    }
    return false;
}

// Elements whose start and end tags part the words around them.
bool breaksText(const xmlNode *node)
{
    static const char *const breaking[] = {
        "address", "article", "aside", "blockquote", "br", "dd", "div", "dl", "dt", "figcaption", "figure",
        "footer", "h1", "h2", "h3", "h4", "h5", "h6", "header", "hr", "li", "main", "nav", "ol", "p", "pre",
        "section", "table", "tbody", "td", "tfoot", "th", "thead", "tr", "ul", nullptr};
    return node->type == XML_ELEMENT_NODE && named(node, breaking);
}

// Elements whose contents are never shown.
bool hidesContents(const xmlNode *node)
{
    static const char *const hiding[] = {"script", "style", nullptr};
    return node->type == XML_ELEMENT_NODE && named(node, hiding);
}

bool isTextNode(const xmlNode *node)
{
    return node->type == XML_TEXT_NODE || node->type == XML_CDATA_SECTION_NODE;
}

// The tree's text in document order, with a space for each start and end of
// a breaking element. Iterative: a fragment may nest far deeper than the
// stack would allow recursion.
QByteArray visibleText(const xmlDoc *doc)
{
    QByteArray text;
    const xmlNode *node = doc->children;
    while (node) {
        if (breaksText(node))
            text += ' ';
        else if (isTextNode(node) && node->content)
            text += reinterpret_cast<const char *>(node->content);
        if (node->type == XML_ELEMENT_NODE && node->children && !hidesContents(node)) {
            node = node->children;
            continue;
        }
        // Leave this node and every ancestor it ends.
        for (;;) {
            if (breaksText(node))
                text += ' ';
            if (node->next) {
                node = node->next;
                break;
            }
            node = node->parent;
            if (!node || node->type != XML_ELEMENT_NODE) {
                node = nullptr;
                break;
            }
        }
    }
    return text;
}

bool isCollapsedSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

// In UTF-8 these are single bytes that no other character contains.
QByteArray collapseSpaces(const QByteArray &text)
{
    QByteArray result;
    result.reserve(text.size());
    bool pendingSpace = false;
    for (const char c : text) {
        if (isCollapsedSpace(c)) {
            pendingSpace = !result.isEmpty();
            continue;
        }
        if (pendingSpace)
            result += ' ';
        pendingSpace = false;
        result += c;
    }
    return result;
}

void ignoreError(void *, xmlErrorPtr) {}

} // namespace

QString HtmlFragmentToText(const QString &html)
{
    const QByteArray bytes = html.toUtf8();
    if (bytes.isEmpty())
        return {};
    const xmllib::Use library;
    // libxml2 keeps the handler per thread; the options above silence the
    // parser's own reports, this catches what reaches the thread's handler.
    void *const previousContext = xmlStructuredErrorContext;
    const xmlStructuredErrorFunc previousHandler = xmlStructuredError;
    xmlSetStructuredErrorFunc(nullptr, ignoreError);
    const auto restoreHandler = qScopeGuard([&] { xmlSetStructuredErrorFunc(previousContext, previousHandler); });

    const std::unique_ptr<xmlDoc, XmlDocFree> doc(
        htmlReadMemory(bytes.constData(), int(bytes.size()), nullptr, "UTF-8", HtmlOptions));
    if (!doc)
        return {};
    return QString::fromUtf8(collapseSpaces(visibleText(doc.get())));
}

} // namespace plat
