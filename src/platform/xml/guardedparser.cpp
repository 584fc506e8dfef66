#include "guardedparser.h"

#include "errorposition.h"
#include "parseerror.h"

#include <QScopeGuard>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "xmllibrary_calls.h" // last: it turns libxml2's names into calls to the loaded library

namespace plat {

namespace {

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

// The state of one parse, reached from libxml2's callbacks through the parser
// context's _private pointer: the file's bytes and how far they are read, the
// nodes counted, libxml2's own tree builders, and the first fatal problem.
// libxml2 parses entity text in contexts of its own that share this, so the
// document's context is kept here for the position in the file.
struct ParseState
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

// Keeps the first fatal problem with where the parser stood, and stops the
// parse.
void fail(xmlParserCtxt *ctxt, const QString &reason)
{
    auto *state = static_cast<ParseState *>(ctxt->_private);
    if (!state->failed) {
        const xmlParserCtxt *document = state->document;
        const xmlParserInput *input = documentInput(document);
        state->failed = true;
        state->reason = (state->conversionError.isEmpty() ? reason : state->conversionError).trimmed();
        state->line = input ? input->line : 0;
        state->srcText = bufferedLine(document);
        // Inside an external entity the bytes are not the file's.
        state->consumed = document->inputNr > 1 ? -1 : xmlByteConsumed(const_cast<xmlParserCtxt *>(document));
        const xmlParserInput *current = document->input;
        if (current && current->buf && current->buf->encoder)
            state->encoding = current->buf->encoder->name;
        state->conversionError.clear();
    }
    // What libxml2 itself does after a fatal error: stop building the tree
    // and hand back no document.
    for (xmlParserCtxt *stopped : {ctxt, state->document}) {
        stopped->wellFormed = 0;
        stopped->disableSAX = 1;
    }
}

// The faulty line of the file, once the tree no longer takes up memory.
void locate(ParseState &state)
{
    if (state.consumed < 0 || !state.source)
        return;
    const char *encoding = state.encoding.isEmpty() ? nullptr : state.encoding.constData();
    if (const auto found = sourcePosition(state.consumed, encoding, *state.source)) {
        state.line = found->line;
        state.srcText = found->text;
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
    auto *state = static_cast<ParseState *>(ctxt->_private);
    if (error->domain != XML_FROM_I18N) {
        if (isFatal(*error))
            fail(ctxt, QString::fromUtf8(error->message));
    } else if (state->conversionError.isEmpty()) {
        state->conversionError = QString::fromUtf8(error->message);
    }
}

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

// The parse that a callback of libxml2's belongs to.
ParseState &stateOf(void *userData)
{
    return *static_cast<ParseState *>(static_cast<xmlParserCtxt *>(userData)->_private);
}

// Counts the nodes that the tree gains; past MaxNodes the document is
// refused. Returns whether the node may be built.
bool addNodes(void *userData, long count)
{
    ParseState &state = stateOf(userData);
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
    ParseState &state = stateOf(ctxt);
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

ParserCtxtPtr newParser(ParseState &state)
{
    initLibXml();
    ParserCtxtPtr ctxt(xmlNewParserCtxt());
    if (!ctxt)
        throw std::bad_alloc();
    state.document = ctxt.get();
    ctxt->_private = &state;
    xmlSAXHandler *sax = ctxt->sax;
    state.startElement = sax->startElementNs;
    state.characters = sax->characters;
    state.ignorableWhitespace = sax->ignorableWhitespace;
    state.cdataBlock = sax->cdataBlock;
    state.comment = sax->comment;
    state.processingInstruction = sax->processingInstruction;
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

} // namespace

// Parses the file's bytes, read in pieces through a callback of ours:
// xmlReadFile would silently un-gzip the file and open it through the
// entity loader.
XmlDocPtr ParseGuarded(const QByteArray &bytes, const std::atomic<bool> *cancel)
{
    ParseState state;
    state.source = &bytes;
    state.cancel = cancel;
    const ParserCtxtPtr ctxt = newParser(state);
    // libxml2 keeps this handler per thread: it is set and restored on the
    // thread that parses, whichever that is.
    void *const previousContext = xmlStructuredErrorContext;
    const xmlStructuredErrorFunc previousHandler = xmlStructuredError;
    xmlSetStructuredErrorFunc(ctxt.get(), onParserError);
    const auto restoreHandler = qScopeGuard([&] { xmlSetStructuredErrorFunc(previousContext, previousHandler); });

    XmlDocPtr doc(xmlCtxtReadIO(ctxt.get(), readPiece, nullptr, ctxt.get(), nullptr, nullptr, ParseOptions));
    if (!state.failed && !state.conversionError.isEmpty())
        fail(ctxt.get(), state.conversionError);
    if (doc && !state.failed && xmlDocGetRootElement(doc.get()))
        return doc;
    doc.reset();
    if (state.cancelled)
        throw EAbort();
    if (!state.failed)
        fail(ctxt.get(), unexplainedReason(ctxt.get()));
    locate(state);
    throw EDOMParseError(state.reason, state.line, state.srcText);
}

} // namespace plat
