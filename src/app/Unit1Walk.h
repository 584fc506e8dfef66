#pragma once

#include "stringlist.h"
#include "xmldocument.h"

#include <QString>

#include <atomic>

// Loads fileName into doc and walks the channel's items, leaving the last
// one's two lines in news: "title - description", then the link. Raises the
// parser's and the document's errors, and an Exception when the document has
// no item to start from. Once *cancel (when given) is set, the load and the
// walk stop soon after and raise EAbort.
void LoadNews(plat::XMLDocument &doc, const QString &fileName, plat::StringList &news,
              const std::atomic<bool> *cancel = nullptr);
// The same walk over a document that is loaded already.
void WalkNews(plat::XMLDocument &doc, plat::StringList &news, const std::atomic<bool> *cancel = nullptr);
