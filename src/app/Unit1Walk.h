#pragma once

#include "stringlist.h"
#include "xmldocument.h"

#include <QString>

// Loads fileName into doc and walks the channel's items, leaving the last
// one's two lines in news: "title - description", then the link. Raises the
// parser's and the document's errors, and an Exception when the document has
// no item to start from.
void LoadNews(plat::XMLDocument &doc, const QString &fileName, plat::StringList &news);
