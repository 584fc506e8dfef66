#pragma once

#include <QString>

#include <atomic>

namespace plat {

// The text a reader sees in an HTML fragment, such as a feed item's
// description: tags and comments go, and with them the contents of script
// and style; character references are decoded as HTML decodes them (a
// numeric one to 128-159 as the Windows-1252 character of that code, one to
// 0, a surrogate or past U+10FFFF as U+FFFD); the start and end of block
// elements (p, div, li, td, h1 and the like) and br count as a space; every
// run of spaces, tabs, line feeds, form feeds and carriage returns becomes
// one space, and the text is trimmed. No-break spaces stay. Text without
// markup goes through the same rule. Uses libxml2's HTML parser, loading the
// library for the call when no document holds it.
//
// Time is linear in the fragment and memory a small multiple of it, whatever
// the markup: no tree is built, and the conversion ends early, with the text
// read up to there, at an element with more than 128 attributes, at elements
// nested more than 256 deep (where libxml2's tree ended it too), or once
// cancel (when given) is set.
QString HtmlFragmentToText(const QString &html, const std::atomic<bool> *cancel = nullptr);

} // namespace plat
