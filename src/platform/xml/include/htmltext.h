#pragma once

#include <QString>

namespace plat {

// The text a reader sees in an HTML fragment, such as a feed item's
// description: tags and comments go, and with them the contents of script
// and style; character references are decoded; the start and end of block
// elements (p, div, li, td, h1 and the like) and br count as a space; every
// run of spaces, tabs, line feeds, form feeds and carriage returns becomes
// one space, and the text is trimmed. No-break spaces stay. Text without
// markup goes through the same rule. Uses libxml2's HTML parser, loading the
// library for the call when no document holds it.
QString HtmlFragmentToText(const QString &html);

} // namespace plat
