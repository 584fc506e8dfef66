// Where a parse error sits in the file: the line, its number and its text.
// Private to the XML layer.
#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

struct _xmlParserCtxt;
struct _xmlParserInput;

namespace plat {

// The document's own input: inside an entity's replacement text libxml2
// counts the lines of that text, but the reader wants the place in the file.
const _xmlParserInput *documentInput(const _xmlParserCtxt *ctxt);

// The line around the parser's position, taken from its decoded (UTF-8)
// buffer so that a feed in another encoding still quotes readable text.
// libxml2 drops the start of that buffer as it goes, so this is the fallback
// of sourcePosition() below.
QString bufferedLine(const _xmlParserCtxt *ctxt);

struct SourcePosition
{
    int line = 0;
    QString text;
};

// The faulty line and its number, found from how many of the file's bytes
// the parser had consumed, decoded with the converter the parser used
// (encoding; none: UTF-8). Lines end at LF, CR or CR LF, as XML reads them.
std::optional<SourcePosition> sourcePosition(long consumed, const char *encoding, const QByteArray &source);

} // namespace plat
