#pragma once

#include "exceptions.h"

#include <QFlags>
#include <QString>

struct _xmlNode;

namespace plat {

class XMLNodeList;

// A node operation the tree cannot carry out, such as reading the text of an
// element that holds markup.
class EXMLDocError : public Exception
{
public:
    explicit EXMLDocError(QString message) : Exception(std::move(message)) {}
};

// The options of a document, which its nodes follow.
enum XMLDocOption { doNodeAutoCreate = 0x1 };
Q_DECLARE_FLAGS(XMLDocOptions, XMLDocOption)
Q_DECLARE_OPERATORS_FOR_FLAGS(XMLDocOptions)

// The kinds a caller walking children tells apart; attributes, entity
// references and DTD nodes never show up in a child list here (entities are
// expanded on load), so they fold into Other.
enum class XMLNodeType { Element, Text, CData, Comment, ProcessingInstr, Other };

// Non-owning handle to a node: the XMLDocument that loaded it owns the node,
// and the handle dangles once that document loads again, is made inactive or
// is destroyed. A default-constructed handle is the null node.
class XMLNode
{
public:
    XMLNode() = default;

    bool isNull() const { return m_node == nullptr; }
    explicit operator bool() const { return m_node != nullptr; }
    friend bool operator==(const XMLNode &, const XMLNode &) = default;

    XMLNodeType NodeType() const;
    // DOM names: "prefix:local" for a prefixed element, "#text",
    // "#cdata-section", "#comment", or a processing instruction's target.
    QString NodeName() const;
    QString NamespaceURI() const;

    // All children, of any kind, in document order; empty for non-elements.
    XMLNodeList ChildNodes() const;
    // Null after the last child.
    XMLNode NextSibling() const;

    // An element's text: "" for an empty element (which gains an empty text
    // node), otherwise its text and CDATA children joined in order. Any other
    // child (element, comment, processing instruction) throws EXMLDocError.
    // For the other kinds, the node's own content.
    QString Text() const;

private:
    friend class XMLNodeList;
    friend class XMLDocument;
    explicit XMLNode(_xmlNode *node) : m_node(node) {}

    _xmlNode *m_node = nullptr;
};

// Live view of one node's children, a handle with the same lifetime as
// XMLNode; elements that Nodes() creates join the document's in-memory tree.
class XMLNodeList
{
public:
    int Count() const;
    // Null when the list is empty.
    XMLNode First() const;
    // The first child whose node name or local name is exactly name and whose
    // namespace URI matches the parent's, ignoring case; null when none does.
    XMLNode FindNode(const QString &name) const;
    // FindNode's result; failing that, with doNodeAutoCreate a new empty
    // element of that name in the parent's prefix and namespace, appended to
    // the parent. EXMLDocError without doNodeAutoCreate, or when the parent
    // is no element (a comment or processing instruction has no child list).
    XMLNode Nodes(const QString &name) const;
    // Takes node, with all below it, out of the list and frees it; handles
    // to it dangle from then on. Nothing happens when it is not in the list.
    void Remove(const XMLNode &node) const;

private:
    friend class XMLNode;
    explicit XMLNodeList(_xmlNode *parent) : m_parent(parent) {}

    _xmlNode *m_parent = nullptr;
};

} // namespace plat
