/*
 * Gives callers a read-and-edit view of a parsed libxml2 tree: node kinds, names, text, and
 * children looked up by name. XMLNode and XMLNodeList work on raw pointers into the tree that
 * XMLDocument frees when it closes, so they must not outlive the active document. Lookups go from
 * FindNode through the name and namespace checks above it, and Nodes falls back to adding the
 * child. Reading can change the tree too, as Text on an empty element does.
 */
#include "xmlnode.h"

#include "xmllibrary_calls.h" // last: it turns libxml2's names into calls to the loaded library

namespace plat {

namespace {

// libxml2 hands out UTF-8; the tree's text is read as 16-bit strings.
QString fromXml(const xmlChar *text)
{
    return QString::fromUtf8(reinterpret_cast<const char *>(text));
}

QByteArray qualifiedName(const xmlNode *node)
{
    const QByteArray local(reinterpret_cast<const char *>(node->name));
    if (node->ns == nullptr || node->ns->prefix == nullptr)
        return local;
    return reinterpret_cast<const char *>(node->ns->prefix) + QByteArray(":") + local;
}

QByteArray nodeName(const xmlNode *node)
{
    switch (node->type) {
    case XML_ELEMENT_NODE: return qualifiedName(node);
    case XML_TEXT_NODE: return "#text";
    case XML_CDATA_SECTION_NODE: return "#cdata-section";
    case XML_COMMENT_NODE: return "#comment";
    default: return reinterpret_cast<const char *>(node->name);
    }
}

QString namespaceURI(const xmlNode *node)
{
    // The type is tested first because libxml2 keeps some other node kinds in structures that have
    // no ns field.
    if (node->type != XML_ELEMENT_NODE || node->ns == nullptr)
        return {};
    return fromXml(node->ns->href);
}

// Compares without building the node's name: the walk asks this for every
// field of every item.
bool nameMatches(const xmlNode *node, const QByteArray &name)
{
    // A bare local name matches under whatever prefix the element has; a prefixed one must match
    // both parts. For "dc:date" against prefix "dc", the colon is at index 2 and the text from
    // index 3 must equal "date".
    if (node->type != XML_ELEMENT_NODE)
        return nodeName(node) == name;
    const char *local = reinterpret_cast<const char *>(node->name);
    if (name == local)
        return true;
    if (node->ns == nullptr || node->ns->prefix == nullptr)
        return false;
    const char *prefix = reinterpret_cast<const char *>(node->ns->prefix);
    const qsizetype prefixLength = qsizetype(qstrlen(prefix));
    // The size test comes first so that indexing at prefixLength stays inside the name.
    return name.size() > prefixLength && name.startsWith(prefix) && name[prefixLength] == ':'
        && name.sliced(prefixLength + 1) == local;
}

const xmlChar *namespaceHref(const xmlNode *node)
{
    // Non-elements and elements without a namespace yield "" and never null, so two of them
    // compare as equal.
    const bool hasNamespace = node->type == XML_ELEMENT_NODE && node->ns && node->ns->href;
    return hasNamespace ? node->ns->href : BAD_CAST "";
}

bool namespaceMatches(const xmlNode *node, const xmlChar *parentHref)
{
    const xmlChar *href = namespaceHref(node);
    // The byte comparison settles the usual case without building two QStrings; names that differ
    // only in letter case still count as equal below.
    if (xmlStrEqual(href, parentHref))
        return true;
    return fromXml(href).compare(fromXml(parentHref), Qt::CaseInsensitive) == 0;
}

// Both tests must pass, so under an item without a namespace a dc:date child is found neither as
// "date" nor as "dc:date".
bool matches(const xmlNode *node, const QByteArray &name, const xmlChar *parentHref)
{
    return nameMatches(node, name) && namespaceMatches(node, parentHref);
}

bool autoCreates(const xmlNode *parent)
{
    const auto *options = parent->doc ? static_cast<const XMLDocOptions *>(parent->doc->_private) : nullptr;
    return options == nullptr || options->testFlag(doNodeAutoCreate);
}

QString elementText(xmlNode *element)
{
    if (element->children == nullptr) {
        // An empty element reads as one empty text node from now on.
        xmlAddChild(element, xmlNewDocText(element->doc, BAD_CAST ""));
        return {};
    }
    QString text;
    // Adjacent text and CDATA pieces are joined, so "a" followed by a CDATA "b" reads "ab"; a
    // comment or child element among them throws.
    for (const xmlNode *child = element->children; child; child = child->next) {
        if (child->type != XML_TEXT_NODE && child->type != XML_CDATA_SECTION_NODE)
            throw EXMLDocError(QStringLiteral("Element does not contain a single text node"));
        text += fromXml(child->content);
    }
    return text;
}

} // namespace

XMLNodeType XMLNode::NodeType() const
{
    if (!m_node)
        return XMLNodeType::Other;
    switch (m_node->type) {
    case XML_ELEMENT_NODE: return XMLNodeType::Element;
    case XML_TEXT_NODE: return XMLNodeType::Text;
    case XML_CDATA_SECTION_NODE: return XMLNodeType::CData;
    case XML_COMMENT_NODE: return XMLNodeType::Comment;
    case XML_PI_NODE: return XMLNodeType::ProcessingInstr;
    default: return XMLNodeType::Other;
    }
}

QString XMLNode::NodeName() const
{
    return m_node ? QString::fromUtf8(nodeName(m_node)) : QString();
}

QString XMLNode::NamespaceURI() const
{
    return m_node ? namespaceURI(m_node) : QString();
}

XMLNodeList XMLNode::ChildNodes() const
{
    // Other kinds of node get a list without a parent: it counts 0, finds nothing, and its Nodes
    // throws.
    return XMLNodeList(m_node && m_node->type == XML_ELEMENT_NODE ? m_node : nullptr);
}

XMLNode XMLNode::NextSibling() const
{
    return XMLNode(m_node ? m_node->next : nullptr);
}

QString XMLNode::Text() const
{
    if (!m_node)
        return {};
    if (m_node->type == XML_ELEMENT_NODE)
        return elementText(m_node);
    return m_node->content ? fromXml(m_node->content) : QString();
}

int XMLNodeList::Count() const
{
    int count = 0;
    // Walks the siblings on each call and counts text and comments too. An empty element goes from
    // 0 to 1 once its Text has been read.
    for (const xmlNode *child = m_parent ? m_parent->children : nullptr; child; child = child->next)
        ++count;
    return count;
}

XMLNode XMLNodeList::First() const
{
    return XMLNode(m_parent ? m_parent->children : nullptr);
}

XMLNode XMLNodeList::FindNode(const QString &name) const
{
    if (!m_parent)
        return {};
    const QByteArray wanted = name.toUtf8();
    const xmlChar *parentHref = namespaceHref(m_parent);
    for (xmlNode *child = m_parent->children; child; child = child->next) {
        if (matches(child, wanted, parentHref))
            return XMLNode(child);
    }
    return {};
}

XMLNode XMLNodeList::Nodes(const QString &name) const
{
    if (const XMLNode found = FindNode(name))
        return found;
    if (!m_parent)
        throw EXMLDocError(QStringLiteral("Cannot add a child to a node of this kind"));
    if (!autoCreates(m_parent))
        throw EXMLDocError(QStringLiteral("Node \"%1\" not found").arg(name));
    // The parent's namespace is in scope at the parent, so the new child can
    // share its declaration.
    xmlNode *child = xmlNewDocNode(m_parent->doc, m_parent->ns, BAD_CAST name.toUtf8().constData(), nullptr);
    // The child carries the parent's namespace, so asking for the same plain name again finds this
    // node instead of adding another.
    return XMLNode(xmlAddChild(m_parent, child));
}

void XMLNodeList::Remove(const XMLNode &node) const
{
    // Only a direct child of this list's parent is removed; anything else is ignored.
    if (!m_parent || !node.m_node || node.m_node->parent != m_parent)
        return;
    // Unlinking must come first, since xmlFreeNode leaves the siblings' and parent's pointers as
    // they are. The whole subtree goes, so no XMLNode that refers into it, the argument included,
    // may be used afterwards.
    xmlUnlinkNode(node.m_node);
    xmlFreeNode(node.m_node);
}

} // namespace plat
