#include "xmldocument.h"

#include <QFile>
#include <QScopeGuard>

#include <climits>
#include <new>
#include <optional>
#include <vector>

#include "xmllibrary_calls.h" // last: it turns libxml2's names into calls to the loaded library

namespace plat {

namespace {

// Characters of the faulty line that the error message quotes.
constexpr int QuotedSourceLength = 40;

// NOENT makes the parser expand internal entities into the tree (within its
// own amplification limits); NONET is a second lock behind the refusing
// entity loader. DTDLOAD, DTDVALID and HUGE stay off for good.
constexpr int ParseOptions = XML_PARSE_NONET | XML_PARSE_NOENT;

// The first fatal problem of one parse, reached from libxml2's callbacks
// through the parser context's _private pointer. libxml2 parses entity text
// in contexts of its own that share this, so the document's context is kept
// here for the position in the file.
struct ParseFailure
{
    xmlParserCtxt *document = nullptr;
    const QByteArray *source = nullptr; // the file's bytes
    bool failed = false;
    QString reason;
    int line = 0;
    int column = 0;
    QString srcText;
    // A converter reports bad bytes while it fills the buffer, ahead of the
    // parser; the parser then stops where the decoded text ends, and that
    // is the place to show.
    QString conversionError;
};

struct ParserCtxtFree
{
    void operator()(xmlParserCtxt *ctxt) const { xmlFreeParserCtxt(ctxt); }
};

xmlEntityPtr getEntity(void *userData, const xmlChar *name);

bool isOurs(const xmlParserCtxt *ctxt)
{
    return ctxt && ctxt->sax && ctxt->sax->getEntity == getEntity && ctxt->_private;
}

// The document's own input: inside an entity's replacement text libxml2
// counts the lines of that text, but the reader wants the place in the file.
const xmlParserInput *documentInput(const xmlParserCtxt *ctxt)
{
    return ctxt->inputNr > 0 ? ctxt->inputTab[0] : ctxt->input;
}

// The line around the parser's position, taken from its decoded (UTF-8)
// buffer so that a feed in another encoding still quotes readable text.
// libxml2 drops the start of that buffer as it goes, so this is the fallback
// of sourcePosition() below.
QString bufferedLine(const xmlParserCtxt *ctxt)
{
    const xmlParserInput *input = documentInput(ctxt);
    if (!input || !input->base || !input->cur || input->cur > input->end)
        return {};
    const xmlChar *start = input->cur;
    while (start > input->base && start[-1] != '\n' && start[-1] != '\r')
        --start;
    const xmlChar *end = input->cur;
    while (end < input->end && *end != '\n' && *end != '\r' && *end != '\0')
        ++end;
    return QString::fromUtf8(reinterpret_cast<const char *>(start), end - start);
}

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
        const int before = xmlBufferLength(in);
        if (xmlCharEncInFunc(handler, out, in) < 0 && xmlBufferLength(in) == before)
            break;
        if (xmlBufferLength(in) == before)
            break;
    }
    return QString::fromUtf8(reinterpret_cast<const char *>(xmlBufferContent(out)), xmlBufferLength(out));
}

bool isLineBreak(QChar c)
{
    return c == QLatin1Char('\n') || c == QLatin1Char('\r');
}

struct SourcePosition
{
    int line = 0;
    QString text;
};

// The faulty line and its number, found from how many of the file's bytes
// the parser had consumed. Lines end at LF, CR or CR LF, as XML reads them.
std::optional<SourcePosition> sourcePosition(const xmlParserCtxt *ctxt, const QByteArray &source)
{
    if (ctxt->inputNr > 1) // inside an external entity: its bytes are not the file's
        return std::nullopt;
    const long consumed = xmlByteConsumed(const_cast<xmlParserCtxt *>(ctxt));
    if (consumed < 0 || consumed > source.size())
        return std::nullopt;
    const xmlParserInput *input = ctxt->input;
    const char *encoding = input && input->buf && input->buf->encoder ? input->buf->encoder->name : nullptr;
    const QString before = decode(source.left(consumed), encoding);
    const QString whole = decode(source, encoding);
    if (!whole.startsWith(before))
        return std::nullopt;

    SourcePosition position{1, {}};
    qsizetype lineStart = 0;
    for (qsizetype i = 0; i < before.size(); ++i) {
        if (!isLineBreak(before[i]))
            continue;
        if (before[i] == QLatin1Char('\r') && i + 1 < whole.size() && whole[i + 1] == QLatin1Char('\n'))
            ++i;
        ++position.line;
        lineStart = i + 1;
    }
    qsizetype lineEnd = before.size();
    while (lineEnd < whole.size() && !isLineBreak(whole[lineEnd]))
        ++lineEnd;
    position.text = whole.mid(lineStart, lineEnd - lineStart);
    if (position.text.startsWith(QChar::ByteOrderMark))
        position.text.remove(0, 1);
    return position;
}

void fail(xmlParserCtxt *ctxt, const QString &reason)
{
    auto *failure = static_cast<ParseFailure *>(ctxt->_private);
    if (!failure->failed) {
        const xmlParserInput *input = documentInput(failure->document);
        const QString why = failure->conversionError.isEmpty() ? reason : failure->conversionError;
        SourcePosition position{input ? input->line : 0, bufferedLine(failure->document)};
        if (failure->source) {
            if (const auto found = sourcePosition(failure->document, *failure->source))
                position = *found;
        }
        *failure = {failure->document, failure->source, true, why.trimmed(), position.line,
                    input ? input->col : 0, position.text, {}};
    }
    // What libxml2 itself does after a fatal error: stop building the tree
    // and hand back no document.
    for (xmlParserCtxt *stopped : {ctxt, failure->document}) {
        stopped->wellFormed = 0;
        stopped->disableSAX = 1;
    }
}

// Besides fatal errors, an undeclared entity (a mere warning once a DTD is
// referenced) and namespace errors such as an undeclared prefix reject the
// document: the tree would otherwise lose text or names silently. A namespace
// name that libxml2 does not take for a URI is only a name, and stays.
bool isFatal(const xmlError &error)
{
    const bool namespaceError = error.domain == XML_FROM_NAMESPACE && error.level == XML_ERR_ERROR
        && error.code != XML_WAR_NS_URI && error.code != XML_WAR_NS_URI_RELATIVE;
    return error.level == XML_ERR_FATAL || error.code == XML_WAR_UNDECLARED_ENTITY || namespaceError;
}

// Also installed as the thread's handler during a parse: encoding converters
// report without a parser context, and would otherwise write to stderr.
void onParserError(void *userData, xmlErrorPtr error)
{
    auto *ctxt = static_cast<xmlParserCtxt *>(userData);
    if (!error || !isOurs(ctxt))
        return;
    auto *failure = static_cast<ParseFailure *>(ctxt->_private);
    if (error->domain != XML_FROM_I18N) {
        if (isFatal(*error))
            fail(ctxt, QString::fromUtf8(error->message));
    } else if (failure->conversionError.isEmpty()) {
        failure->conversionError = QString::fromUtf8(error->message);
    }
}

// xmlSAX2GetEntity would fetch an external entity's text before anyone could
// object, so references to external entities in content are refused first.
xmlEntityPtr getEntity(void *userData, const xmlChar *name)
{
    auto *ctxt = static_cast<xmlParserCtxt *>(userData);
    if (ctxt->inSubset == 0) {
        const xmlEntity *entity = xmlGetDocEntity(ctxt->myDoc, name);
        if (entity
            && (entity->etype == XML_EXTERNAL_GENERAL_PARSED_ENTITY
                || entity->etype == XML_EXTERNAL_GENERAL_UNPARSED_ENTITY)) {
            const QString entityName = QString::fromUtf8(reinterpret_cast<const char *>(name));
            fail(ctxt, QStringLiteral("Reference to external entity '%1' refused").arg(entityName));
            return nullptr;
        }
    }
    return xmlSAX2GetEntity(userData, name);
}

// Nothing outside the document is ever read: no DTD, no external parameter
// entity, no network. Asking for one fails the parse instead of skipping it.
xmlParserInputPtr refuseExternal(const char *url, const char *, xmlParserCtxtPtr ctxt)
{
    if (isOurs(ctxt))
        fail(ctxt, QStringLiteral("External resource refused: %1").arg(QString::fromUtf8(url)));
    return nullptr;
}

// The entity loader is process-wide in libxml2; this program has no use for
// any other. It is installed for every parse, as the library may have been
// unloaded and loaded afresh since the last one.
void initLibXml()
{
    xmlInitParser();
    xmlSetExternalEntityLoader(refuseExternal);
}

bool isBlankText(const xmlNode *node)
{
    if (node->type != XML_TEXT_NODE)
        return false;
    for (const xmlChar *c = node->content; c && *c; ++c) {
        if (*c != ' ' && *c != '\t' && *c != '\n' && *c != '\r')
            return false;
    }
    return true;
}

// Whitespace-only text goes wherever it stands, as in a DOM that does not
// preserve white space. XML_PARSE_NOBLANKS is no substitute: it keeps the
// whitespace that is an element's only content. An element's children are
// complete when it ends, so they are sifted then, while they are still in
// the cache, rather than in a second pass over the finished tree.
void endElementDroppingBlanks(void *userData, const xmlChar *localName, const xmlChar *prefix,
                              const xmlChar *uri)
{
    auto *ctxt = static_cast<xmlParserCtxt *>(userData);
    if (xmlNode *element = ctxt->node) {
        for (xmlNode *child = element->children, *next = nullptr; child; child = next) {
            next = child->next;
            if (isBlankText(child)) {
                xmlUnlinkNode(child);
                xmlFreeNode(child);
            }
        }
    }
    xmlSAX2EndElementNs(userData, localName, prefix, uri);
}

QString unexplainedReason(const xmlParserCtxt *ctxt)
{
    const char *message = ctxt->lastError.message;
    return message ? QString::fromUtf8(message) : QStringLiteral("Document is not well-formed");
}

using ParserCtxtPtr = std::unique_ptr<xmlParserCtxt, ParserCtxtFree>;

ParserCtxtPtr newParser(ParseFailure &failure)
{
    initLibXml();
    ParserCtxtPtr ctxt(xmlNewParserCtxt());
    if (!ctxt)
        throw std::bad_alloc();
    failure.document = ctxt.get();
    ctxt->_private = &failure;
    ctxt->sax->getEntity = getEntity;
    ctxt->sax->serror = onParserError;
    ctxt->sax->endElementNs = endElementDroppingBlanks;
    return ctxt;
}

// Parses from memory: xmlReadFile would silently un-gzip the file and open it
// through the entity loader.
xmlDoc *parse(const QByteArray &bytes)
{
    ParseFailure failure;
    failure.source = &bytes;
    const ParserCtxtPtr ctxt = newParser(failure);
    void *const previousContext = xmlStructuredErrorContext;
    const xmlStructuredErrorFunc previousHandler = xmlStructuredError;
    xmlSetStructuredErrorFunc(ctxt.get(), onParserError);
    const auto restoreHandler = qScopeGuard([&] { xmlSetStructuredErrorFunc(previousContext, previousHandler); });

    xmlDoc *doc = xmlCtxtReadMemory(ctxt.get(), bytes.constData(), int(bytes.size()), nullptr, nullptr,
                                    ParseOptions);
    if (!failure.failed && !failure.conversionError.isEmpty())
        fail(ctxt.get(), failure.conversionError);
    if (doc && !failure.failed && xmlDocGetRootElement(doc))
        return doc;
    xmlFreeDoc(doc);
    if (!failure.failed)
        fail(ctxt.get(), unexplainedReason(ctxt.get()));
    throw EDOMParseError(failure.reason, failure.line, failure.column, failure.srcText);
}

QString quotedSource(const QString &srcText)
{
    int length = QuotedSourceLength;
    if (srcText.size() > length && srcText.at(length - 1).isHighSurrogate())
        --length;
    return srcText.left(length);
}

} // namespace

EDOMParseError::EDOMParseError(const QString &reason, int line, int linePos, const QString &srcText)
    // One arg() call, so that a "%1" in the quoted text stays as it is.
    : Exception(QStringLiteral("%1\r\nLine: %2\r\n%3").arg(reason, QString::number(line), quotedSource(srcText))),
      m_reason(reason), m_line(line), m_linePos(linePos), m_srcText(srcText)
{
}

void XMLDocument::DocFree::operator()(_xmlDoc *doc) const
{
    xmlFreeDoc(doc);
}

XMLDocument::XMLDocument() = default;
XMLDocument::~XMLDocument() = default;

void XMLDocument::SetFileName(const QString &fileName)
{
    close();
    m_fileName = fileName;
}

void XMLDocument::SetActive(bool active)
{
    if (!active)
        close();
    else if (!m_doc)
        load();
}

void XMLDocument::close()
{
    m_doc.reset();
    m_library.reset();
}

void XMLDocument::SetParserLibrary(const QString &file)
{
    xmllib::SetLibraryFile(file);
}

bool XMLDocument::ParserLoaded()
{
    return xmllib::IsLoaded();
}

void XMLDocument::LoadFromFile(const QString &fileName)
{
    SetFileName(fileName);
    SetActive(true);
}

XMLNode XMLDocument::DocumentElement() const
{
    if (!m_doc)
        throw EXMLDocError(QStringLiteral("No active document"));
    return XMLNode(xmlDocGetRootElement(m_doc.get()));
}

void XMLDocument::load()
{
    QFile file(m_fileName);
    if (!file.open(QIODevice::ReadOnly))
        throw EDOMParseError(QStringLiteral("Cannot open file %1").arg(m_fileName), 0, 0, {});
    if (file.size() > INT_MAX)
        throw EDOMParseError(QStringLiteral("File too large: %1").arg(m_fileName), 0, 0, {});
    const QByteArray bytes = file.readAll();
    auto library = std::make_unique<xmllib::Use>();
    m_doc.reset(parse(bytes));
    m_library = std::move(library);
    // Nodes find their document's options through this.
    m_doc->_private = this;
}

} // namespace plat
