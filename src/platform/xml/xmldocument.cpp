#include "xmldocument.h"

#include <QFile>
#include <QScopeGuard>

#include <algorithm>
#include <climits>
#include <cstring>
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

// Bounds on what one document may build, whatever its size up to the
// download cap: the tree's memory grows with its nodes, and libxml2 (2.9)
// spends time quadratic in an element's attributes and namespace
// declarations. Real feeds stay far below: a 1.6 MB podcast feed holds
// about 70,000 nodes, and an element rarely carries more than a dozen
// attributes or namespaces.
constexpr long MaxNodes = 1'000'000;
constexpr int MaxAttributes = 256;
constexpr int MaxNamespaces = 256;
// The parser reads the file's bytes in pieces of this size; between two
// pieces the bounds above are checked even inside one long start tag.
constexpr int ReadPiece = 4096;

// The first fatal problem of one parse, reached from libxml2's callbacks
// through the parser context's _private pointer. libxml2 parses entity text
// in contexts of its own that share this, so the document's context is kept
// here for the position in the file.
struct ParseFailure
{
    xmlParserCtxt *document = nullptr;
    const QByteArray *source = nullptr; // the file's bytes
    qsizetype read = 0;                 // how many of them the parser has read
    long nodes = 0;                     // nodes the tree holds so far
    const std::atomic<bool> *cancel = nullptr;
    bool cancelled = false;
    bool failed = false;
    QString reason;
    int line = 0;
    QString srcText;
    // Where the parser stood when it failed, turned into a line of the file
    // once the tree is gone (sourcePosition() decodes the file up to there).
    long consumed = -1;
    QByteArray encoding;
    // A converter reports bad bytes while it fills the buffer, ahead of the
    // parser; the parser then stops where the decoded text ends, and that
    // is the place to show.
    QString conversionError;
    // libxml2's own tree builders, which the counting handlers pass on to.
    startElementNsSAX2Func startElement = nullptr;
    charactersSAXFunc characters = nullptr;
    charactersSAXFunc ignorableWhitespace = nullptr;
    cdataBlockSAXFunc cdataBlock = nullptr;
    commentSAXFunc comment = nullptr;
    processingInstructionSAXFunc processingInstruction = nullptr;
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
std::optional<SourcePosition> sourcePosition(long consumed, const char *encoding, const QByteArray &source)
{
    if (consumed < 0 || consumed > source.size())
        return std::nullopt;
    // The rest of the faulty line lies within a few kilobytes past that.
    constexpr qsizetype LineLookAhead = 4096;
    const QString before = decode(source.left(consumed), encoding);
    const QString whole = decode(source.left(consumed + LineLookAhead), encoding);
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
        const xmlParserCtxt *document = failure->document;
        const xmlParserInput *input = documentInput(document);
        failure->failed = true;
        failure->reason = (failure->conversionError.isEmpty() ? reason : failure->conversionError).trimmed();
        failure->line = input ? input->line : 0;
        failure->srcText = bufferedLine(document);
        // Inside an external entity the bytes are not the file's.
        failure->consumed = document->inputNr > 1 ? -1 : xmlByteConsumed(const_cast<xmlParserCtxt *>(document));
        const xmlParserInput *current = document->input;
        if (current && current->buf && current->buf->encoder)
            failure->encoding = current->buf->encoder->name;
        failure->conversionError.clear();
    }
    // What libxml2 itself does after a fatal error: stop building the tree
    // and hand back no document.
    for (xmlParserCtxt *stopped : {ctxt, failure->document}) {
        stopped->wellFormed = 0;
        stopped->disableSAX = 1;
    }
}

// The faulty line of the file, once the tree no longer takes up memory.
void locate(ParseFailure &failure)
{
    if (failure.consumed < 0 || !failure.source)
        return;
    const char *encoding = failure.encoding.isEmpty() ? nullptr : failure.encoding.constData();
    if (const auto found = sourcePosition(failure.consumed, encoding, *failure.source)) {
        failure.line = found->line;
        failure.srcText = found->text;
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
    // libxml2 reports a text node past its size limit as a failed allocation,
    // and drops the text.
    return error.level == XML_ERR_FATAL || error.code == XML_WAR_UNDECLARED_ENTITY
        || error.code == XML_ERR_NO_MEMORY || namespaceError;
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
// The nodes of a list of siblings and all below them, attributes counted
// as in startElementCounted().
long subtreeNodes(const xmlNode *first)
{
    long count = 0;
    for (const xmlNode *top = first; top; top = top->next) {
        const xmlNode *node = top;
        for (;;) {
            ++count;
            if (node->type == XML_ELEMENT_NODE) {
                for (const xmlAttr *attribute = node->properties; attribute; attribute = attribute->next)
                    count += 2;
                if (node->children) {
                    node = node->children;
                    continue;
                }
            }
            while (node != top && !node->next)
                node = node->parent;
            if (node == top)
                break;
            node = node->next;
        }
    }
    return count;
}

bool addNodes(void *userData, long count);

// xmlSAX2GetEntity would fetch an external entity's text before anyone could
// object, so references to external entities in content are refused first.
// An internal entity's nodes are built once and copied for every further
// reference, out of sight of the counting handlers: they are counted here.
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
        if (entity && entity->children && !addNodes(userData, subtreeNodes(entity->children)))
            return nullptr;
    }
    return xmlSAX2GetEntity(userData, name);
}

// Nothing outside the document is ever read: no DTD, no external entity, no
// network. A reference to an external general entity in content is refused
// by getEntity() before this. What is left asks from within the DTD: an
// external parameter entity, which a non-validating reader may skip. It is
// skipped, unopened; should it have declared an entity that the document
// uses, that use fails as an undeclared entity.
xmlParserInputPtr refuseExternal(const char *url, const char *, xmlParserCtxtPtr ctxt)
{
    if (isOurs(ctxt) && ctxt->inSubset == 0)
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
ParseFailure &stateOf(void *userData)
{
    return *static_cast<ParseFailure *>(static_cast<xmlParserCtxt *>(userData)->_private);
}

// Counts the nodes that the tree gains; past MaxNodes the document is
// refused. Returns whether the node may be built.
bool addNodes(void *userData, long count)
{
    ParseFailure &state = stateOf(userData);
    state.nodes += count;
    if (state.nodes <= MaxNodes)
        return true;
    fail(static_cast<xmlParserCtxt *>(userData),
         QStringLiteral("Document too large: more than %1 nodes").arg(MaxNodes));
    return false;
}

// Text that follows text joins its node rather than making a new one.
bool extendsText(void *userData)
{
    const xmlNode *parent = static_cast<xmlParserCtxt *>(userData)->node;
    return parent && parent->last && parent->last->type == XML_TEXT_NODE;
}

void startElementCounted(void *userData, const xmlChar *localName, const xmlChar *prefix, const xmlChar *uri,
                         int namespaceCount, const xmlChar **namespaces, int attributeCount, int defaultedCount,
                         const xmlChar **attributes)
{
    if (attributeCount > MaxAttributes) {
        fail(static_cast<xmlParserCtxt *>(userData),
             QStringLiteral("Element has more than %1 attributes").arg(MaxAttributes));
        return;
    }
    // An attribute is a node and its value a text node below it.
    if (addNodes(userData, 1 + 2L * attributeCount))
        stateOf(userData).startElement(userData, localName, prefix, uri, namespaceCount, namespaces,
                                       attributeCount, defaultedCount, attributes);
}

void charactersCounted(void *userData, const xmlChar *text, int length)
{
    if (extendsText(userData) || addNodes(userData, 1))
        stateOf(userData).characters(userData, text, length);
}

void whitespaceCounted(void *userData, const xmlChar *text, int length)
{
    if (extendsText(userData) || addNodes(userData, 1))
        stateOf(userData).ignorableWhitespace(userData, text, length);
}

void cdataCounted(void *userData, const xmlChar *text, int length)
{
    if (addNodes(userData, 1))
        stateOf(userData).cdataBlock(userData, text, length);
}

void commentCounted(void *userData, const xmlChar *text)
{
    if (addNodes(userData, 1))
        stateOf(userData).comment(userData, text);
}

void processingInstructionCounted(void *userData, const xmlChar *target, const xmlChar *data)
{
    if (addNodes(userData, 1))
        stateOf(userData).processingInstruction(userData, target, data);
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
                --stateOf(userData).nodes;
            }
        }
    }
    xmlSAX2EndElementNs(userData, localName, prefix, uri);
}

// One start tag's attributes and namespace declarations are all collected
// before libxml2 checks them pairwise, so they are bounded while they are
// being read: the parser asks for the next piece of the file as it goes.
QString overLimit(const xmlParserCtxt *ctxt)
{
    // libxml2 keeps five entries per attribute, in an array that it at most
    // doubles as it grows: past this size it holds more than MaxAttributes.
    if (ctxt->maxatts > 2 * (5 * MaxAttributes + 5))
        return QStringLiteral("Element has more than %1 attributes").arg(MaxAttributes);
    if (ctxt->nsNr > 2 * MaxNamespaces)
        return QStringLiteral("More than %1 namespace declarations in scope").arg(MaxNamespaces);
    return {};
}

int readPiece(void *context, char *buffer, int length)
{
    auto *ctxt = static_cast<xmlParserCtxt *>(context);
    ParseFailure &state = stateOf(ctxt);
    if (!state.failed && state.cancel && state.cancel->load(std::memory_order_relaxed)) {
        state.cancelled = true;
        fail(ctxt, QStringLiteral("Operation aborted"));
    }
    if (!state.failed) {
        if (const QString why = overLimit(ctxt); !why.isEmpty())
            fail(ctxt, why);
    }
    // After a failure the rest of the file is left unread: an end of input
    // now stops the parser at once.
    if (state.failed)
        return -1;
    const qsizetype piece = std::min<qsizetype>({length, ReadPiece, state.source->size() - state.read});
    std::memcpy(buffer, state.source->constData() + state.read, size_t(piece));
    state.read += piece;
    return int(piece);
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
    xmlSAXHandler *sax = ctxt->sax;
    failure.startElement = sax->startElementNs;
    failure.characters = sax->characters;
    failure.ignorableWhitespace = sax->ignorableWhitespace;
    failure.cdataBlock = sax->cdataBlock;
    failure.comment = sax->comment;
    failure.processingInstruction = sax->processingInstruction;
    sax->getEntity = getEntity;
    sax->serror = onParserError;
    sax->startElementNs = startElementCounted;
    sax->characters = charactersCounted;
    sax->ignorableWhitespace = whitespaceCounted;
    sax->cdataBlock = cdataCounted;
    sax->comment = commentCounted;
    sax->processingInstruction = processingInstructionCounted;
    sax->endElementNs = endElementDroppingBlanks;
    return ctxt;
}

// Parses the file's bytes, read in pieces through a callback of ours:
// xmlReadFile would silently un-gzip the file and open it through the
// entity loader.
xmlDoc *parse(const QByteArray &bytes, const std::atomic<bool> *cancel)
{
    ParseFailure failure;
    failure.source = &bytes;
    failure.cancel = cancel;
    const ParserCtxtPtr ctxt = newParser(failure);
    // libxml2 keeps this handler per thread: it is set and restored on the
    // thread that parses, whichever that is.
    void *const previousContext = xmlStructuredErrorContext;
    const xmlStructuredErrorFunc previousHandler = xmlStructuredError;
    xmlSetStructuredErrorFunc(ctxt.get(), onParserError);
    const auto restoreHandler = qScopeGuard([&] { xmlSetStructuredErrorFunc(previousContext, previousHandler); });

    xmlDoc *doc = xmlCtxtReadIO(ctxt.get(), readPiece, nullptr, ctxt.get(), nullptr, nullptr, ParseOptions);
    if (!failure.failed && !failure.conversionError.isEmpty())
        fail(ctxt.get(), failure.conversionError);
    if (doc && !failure.failed && xmlDocGetRootElement(doc))
        return doc;
    xmlFreeDoc(doc);
    if (failure.cancelled)
        throw EAbort();
    if (!failure.failed)
        fail(ctxt.get(), unexplainedReason(ctxt.get()));
    locate(failure);
    throw EDOMParseError(failure.reason, failure.line, failure.srcText);
}

QString quotedSource(const QString &srcText)
{
    int length = QuotedSourceLength;
    if (srcText.size() > length && srcText.at(length - 1).isHighSurrogate())
        --length;
    return srcText.left(length);
}

} // namespace

EDOMParseError::EDOMParseError(const QString &reason, int line, const QString &srcText)
    // One arg() call, so that a "%1" in the quoted text stays as it is.
    : Exception(QStringLiteral("%1\r\nLine: %2\r\n%3").arg(reason, QString::number(line), quotedSource(srcText))),
      m_reason(reason), m_line(line), m_srcText(srcText)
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

void XMLDocument::ResetParserLibrary()
{
    xmllib::ResetLibraryFile();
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
        throw EDOMParseError(QStringLiteral("Cannot open file %1").arg(m_fileName), 0, {});
    if (file.size() > INT_MAX)
        throw EDOMParseError(QStringLiteral("File too large: %1").arg(m_fileName), 0, {});
    parseBytes(file.readAll());
}

void XMLDocument::LoadFromXML(const QByteArray &bytes)
{
    SetFileName({});
    parseBytes(bytes);
}

void XMLDocument::parseBytes(const QByteArray &bytes)
{
    auto library = std::make_unique<xmllib::Use>();
    m_doc.reset(parse(bytes, m_cancel));
    m_library = std::move(library);
    // Nodes find their document's options through this.
    m_doc->_private = this;
}

} // namespace plat
