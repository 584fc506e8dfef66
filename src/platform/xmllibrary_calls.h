// Included after xmllibrary.h, last, by the XML layer's sources: from here on
// a call such as xmlFreeDoc(doc) goes to the loaded library.
#pragma once

#include "xmllibrary.h"

// Each macro shares its name with the member it reads; the preprocessor does not expand a name
// again within its own replacement, so the member name survives. The pointer is fetched at the
// moment of the call and is null while no Use exists.
#define xmlAddChild (::plat::xmllib::Call().xmlAddChild)
#define xmlBufferAdd (::plat::xmllib::Call().xmlBufferAdd)
#define xmlBufferContent (::plat::xmllib::Call().xmlBufferContent)
#define xmlBufferCreate (::plat::xmllib::Call().xmlBufferCreate)
#define xmlBufferFree (::plat::xmllib::Call().xmlBufferFree)
#define xmlBufferLength (::plat::xmllib::Call().xmlBufferLength)
#define xmlByteConsumed (::plat::xmllib::Call().xmlByteConsumed)
#define xmlCharEncCloseFunc (::plat::xmllib::Call().xmlCharEncCloseFunc)
#define xmlCharEncInFunc (::plat::xmllib::Call().xmlCharEncInFunc)
#define xmlCtxtReadMemory (::plat::xmllib::Call().xmlCtxtReadMemory)
#define xmlDocGetRootElement (::plat::xmllib::Call().xmlDocGetRootElement)
#define xmlFindCharEncodingHandler (::plat::xmllib::Call().xmlFindCharEncodingHandler)
// Freeing a document needs the loaded library too, which is why XMLDocument::close() resets the
// document before it lets go of its Use.
#define xmlFreeDoc (::plat::xmllib::Call().xmlFreeDoc)
#define xmlFreeNode (::plat::xmllib::Call().xmlFreeNode)
#define xmlFreeParserCtxt (::plat::xmllib::Call().xmlFreeParserCtxt)
#define xmlGetDocEntity (::plat::xmllib::Call().xmlGetDocEntity)
#define xmlInitParser (::plat::xmllib::Call().xmlInitParser)
#define xmlNewDocNode (::plat::xmllib::Call().xmlNewDocNode)
#define xmlNewDocText (::plat::xmllib::Call().xmlNewDocText)
#define xmlNewParserCtxt (::plat::xmllib::Call().xmlNewParserCtxt)
#define xmlSAX2EndElementNs (::plat::xmllib::Call().xmlSAX2EndElementNs)
#define xmlSAX2GetEntity (::plat::xmllib::Call().xmlSAX2GetEntity)
#define xmlSetExternalEntityLoader (::plat::xmllib::Call().xmlSetExternalEntityLoader)
#define xmlSetStructuredErrorFunc (::plat::xmllib::Call().xmlSetStructuredErrorFunc)
#define xmlStrEqual (::plat::xmllib::Call().xmlStrEqual)
#define xmlUnlinkNode (::plat::xmllib::Call().xmlUnlinkNode)
// libxml2's headers define xmlStructuredError as a macro that calls this accessor, and likewise
// for the context below. That is how parse() comes to use both when it saves the previous handler,
// without writing either name.
#define __xmlStructuredError (::plat::xmllib::Call().__xmlStructuredError)
#define __xmlStructuredErrorContext (::plat::xmllib::Call().__xmlStructuredErrorContext)
