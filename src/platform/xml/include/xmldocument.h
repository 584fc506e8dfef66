#pragma once

#include "parseerror.h"
#include "xmlnode.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <memory>

struct _xmlDoc;

namespace plat {

namespace xmllib {
class Use;
}

// Frees a libxml2 document through the loaded library.
struct XmlDocFree
{
    void operator()(_xmlDoc *doc) const;
};
using XmlDocPtr = std::unique_ptr<_xmlDoc, XmlDocFree>;

// Owns the libxml2 document loaded from FileName() and with it every node that
// XMLNode handles point to, including the nodes that Nodes() and Text() add:
// those join the in-memory tree only, as the file is never written back.
class XMLDocument
{
public:
    XMLDocument();
    ~XMLDocument();
    Q_DISABLE_COPY_MOVE(XMLDocument)

    const QString &FileName() const { return m_fileName; }
    // Discards any loaded document, so that the next activation reads the
    // file afresh even when the name has not changed.
    void SetFileName(const QString &fileName);

    bool Active() const { return m_doc != nullptr; }
    // Activating reads and parses FileName() synchronously; on failure it
    // throws EDOMParseError and the document stays inactive.
    void SetActive(bool active);
    void LoadFromFile(const QString &fileName);
    // Parses bytes already read (from a file that must not be opened again
    // by name), as activating parses FileName(); FileName() becomes empty.
    void LoadFromXML(const QByteArray &bytes);

    // Once *cancel is set, a load under way stops within a few kilobytes of
    // reading and throws EAbort. Null (the default): never.
    void SetCancelFlag(const std::atomic<bool> *cancel) { m_cancel = cancel; }

    XMLDocOptions Options() const { return m_options; }
    void SetOptions(XMLDocOptions options) { m_options = options; }

    // Throws EXMLDocError when no document is loaded.
    XMLNode DocumentElement() const;

    // The parser is a shared library loaded while some document is active,
    // and unloaded when none is. Loading it throws Exception "Microsoft
    // MSXML is not installed" when it is missing: no DOM can be made.
    static bool ParserLoaded();
    // Tests name a library that does not exist, then go back to libxml2's.
    static void SetParserLibrary(const QString &file);
    static void ResetParserLibrary();

private:
    void load();
    void parseBytes(const QByteArray &bytes);
    void close();

    // Declared first: the document goes before the library it came from.
    std::unique_ptr<xmllib::Use> m_library;
    XmlDocPtr m_doc;
    QString m_fileName;
    XMLDocOptions m_options = doNodeAutoCreate;
    const std::atomic<bool> *m_cancel = nullptr;
};

} // namespace plat
