#pragma once

// libxml2, loaded while a document needs it and unloaded once no document
// does: the ticker parses a feed now and then, and between refreshes the
// parser's code and data need not stay in memory. The XML layer's sources
// include this header, then xmllibrary_calls.h, and call libxml2 by its own
// names as usual.

#include <libxml/HTMLparser.h>
#include <libxml/SAX2.h>
#include <libxml/encoding.h>
#include <libxml/entities.h>
#include <libxml/globals.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>
#include <libxml/xmlstring.h>

#include <QString>

// Every libxml2 function the XML layer calls.
#define PLAT_XML_FUNCTIONS(X)                                                                                         \
    X(htmlCtxtReadIO)                                                                                                  \
    X(htmlFreeParserCtxt)                                                                                              \
    X(htmlNewParserCtxt)                                                                                               \
    X(xmlAddChild)                                                                                                     \
    X(xmlBufferAdd)                                                                                                    \
    X(xmlBufferContent)                                                                                                \
    X(xmlBufferCreate)                                                                                                 \
    X(xmlBufferFree)                                                                                                   \
    X(xmlBufferLength)                                                                                                 \
    X(xmlByteConsumed)                                                                                                 \
    X(xmlCharEncCloseFunc)                                                                                             \
    X(xmlCharEncInFunc)                                                                                                \
    X(xmlCtxtReadIO)                                                                                                   \
    X(xmlDocGetRootElement)                                                                                            \
    X(xmlFindCharEncodingHandler)                                                                                      \
    X(xmlFreeDoc)                                                                                                      \
    X(xmlFreeNode)                                                                                                     \
    X(xmlFreeParserCtxt)                                                                                               \
    X(xmlGetDocEntity)                                                                                                 \
    X(xmlInitParser)                                                                                                   \
    X(xmlNewDocNode)                                                                                                   \
    X(xmlNewDocText)                                                                                                   \
    X(xmlNewParserCtxt)                                                                                                \
    X(xmlSAX2EndElementNs)                                                                                             \
    X(xmlSAX2GetEntity)                                                                                                \
    X(xmlSetExternalEntityLoader)                                                                                      \
    X(xmlSetStructuredErrorFunc)                                                                                       \
    X(xmlStopParser)                                                                                                   \
    X(xmlStrEqual)                                                                                                     \
    X(xmlUnlinkNode)                                                                                                   \
    X(__xmlStructuredError)                                                                                            \
    X(__xmlStructuredErrorContext)

namespace plat::xmllib {

struct Functions
{
#define PLAT_XML_POINTER(name) decltype(&::name) name = nullptr;
    PLAT_XML_FUNCTIONS(PLAT_XML_POINTER)
#undef PLAT_XML_POINTER
};

// The loaded library's functions. Valid only while a Use exists.
const Functions &Call();

// Keeps libxml2 loaded for as long as it lives. Loading it the first time
// throws Exception "Microsoft MSXML is not installed" when the library or
// one of its functions cannot be found: no DOM can be made then.
class Use
{
public:
    Use();
    ~Use();
    Use(const Use &) = delete;
    Use &operator=(const Use &) = delete;
};

// Whether libxml2 is in memory at all, for whatever reason.
bool IsLoaded();
// The shared library to load; tests name one that does not exist, then go
// back to libxml2's.
void SetLibraryFile(const QString &file);
void ResetLibraryFile();

} // namespace plat::xmllib
