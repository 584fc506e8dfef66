#include "Unit1Walk.h"

#include "exceptions.h"

// The feed's items become the news list. Kept free of the forms so that the
// developer tool and the fuzz target run this very code.

namespace {

QByteArray ToAnsi(const QString &text)
{
    return text.toLocal8Bit();
}

plat::XMLNode StartNode(const plat::XMLDocument &doc)
{
    const plat::XMLNode first = doc.DocumentElement().ChildNodes().First();
    return first ? first.ChildNodes().FindNode(QStringLiteral("item")) : plat::XMLNode();
}

} // namespace

void LoadNews(plat::XMLDocument &doc, const QString &fileName, plat::StringList &news)
{
    doc.SetFileName(fileName);
    doc.SetActive(true);

    plat::XMLNode node = StartNode(doc);
    if (!node)
        throw plat::Exception(QStringLiteral("No news items were found in the feed"));
    do {
        // Comments and processing instructions among the items carry no news.
        if (node.NodeType() == plat::XMLNodeType::Element) {
            const plat::XMLNodeList fields = node.ChildNodes();
            const QString title = fields.Nodes(QStringLiteral("title")).Text();
            const QString link = fields.Nodes(QStringLiteral("link")).Text();
            const QString description = fields.Nodes(QStringLiteral("description")).Text();
            news.Clear();
            news.Add(ToAnsi(title + QStringLiteral(" - ") + description));
            news.Add(ToAnsi(link));
        }
        node = node.NextSibling();
    } while (node);
}

