// The parser as the XML layer runs it: bounded in what one document may
// build, and refusing everything outside the document. Private to the XML
// layer.
#pragma once

#include "xmldocument.h"

#include <QByteArray>

#include <atomic>

namespace plat {

// Parses the file's bytes into a document that has a root element; throws EDOMParseError for a document that is not well-formed,
// breaks a bound or asks for anything outside itself; throws EAbort once
// *cancel is set (never, for null).
XmlDocPtr ParseGuarded(const QByteArray &bytes, const std::atomic<bool> *cancel);

} // namespace plat
