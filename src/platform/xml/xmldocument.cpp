/*
 * Loads XML into an in-memory libxml2 tree and hands out its root. File and byte loads both close
 * the old document first, then meet in parseBytes, which pairs the new tree with a hold on the
 * parser library that must outlast it.
 */
#include "xmldocument.h"

#include "guardedparser.h"

#include <QFile>

#include <climits>

#include "xmllibrary_calls.h" // last: it turns libxml2's names into calls to the loaded library

namespace plat {

void XmlDocFree::operator()(_xmlDoc *doc) const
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

// Activating an active document does nothing, so existing node handles stay valid.
void XMLDocument::SetActive(bool active)
{
    if (!active)
        close();
    else if (!m_doc)
        load();
}

void XMLDocument::close()
{
    // Freeing the tree calls into the library, so the tree goes first.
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
    // The bytes are not kept: once closed, this document cannot be reactivated from them.
    SetFileName({});
    parseBytes(bytes);
}

void XMLDocument::parseBytes(const QByteArray &bytes)
{
    // Held locally until parsing succeeds; if ParseGuarded throws, unwinding drops this hold and
    // both members stay null.
    auto library = std::make_unique<xmllib::Use>();
    m_doc = ParseGuarded(bytes, m_cancel);
    m_library = std::move(library);
    // Nodes find their document's options through this.
    m_doc->_private = &m_options;
}

} // namespace plat
