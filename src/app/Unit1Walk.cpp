#include "Unit1Walk.h"

#include "exceptions.h"
#include "htmltext.h"

#include <optional>

// The feed's items become the news list. Kept free of the forms so that the
// developer tool, the tests and the fuzz target run this very code, and free
// of the GUI thread's services, so that it may run on a worker thread.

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

// The three texts that one pass of the walk reads from a node.
struct NewsFields
{
    QString title;
    QString link;
    QString description;
};

NewsFields ReadFields(const plat::XMLNode &node)
{
    const plat::XMLNodeList fields = node.ChildNodes();
    NewsFields read;
    read.title = fields.Nodes(QStringLiteral("title")).Text();
    read.link = fields.Nodes(QStringLiteral("link")).Text();
    read.description = fields.Nodes(QStringLiteral("description")).Text();
    return read;
}

bool Cancelled(const std::atomic<bool> *cancel)
{
    return cancel && cancel->load(std::memory_order_relaxed);
}

// The description is HTML; the reader sees its text. Titles and links stay
// as the feed has them.
void ShowNews(const NewsFields &fields, plat::StringList &news, const std::atomic<bool> *cancel)
{
    const QString description = plat::HtmlFragmentToText(fields.description, cancel);
    if (Cancelled(cancel))
        throw plat::EAbort();
    news.Clear();
    news.Add(ToAnsi(fields.title + QStringLiteral(" - ") + description));
    news.Add(ToAnsi(fields.link));
}

} // namespace

// Each pass stands for "clear the list, add the node's two lines"; as only
// the last pass's lines can be seen, they are written once, after the last
// pass that succeeded, and the HTML of one description is read, not of all.
// A walked node is not visited again, so it leaves the tree at once: the
// children that the lookups add to it go with it, and a feed of many items
// never holds them all.
void LoadNews(plat::XMLDocument &doc, const QString &fileName, plat::StringList &news,
              const std::atomic<bool> *cancel)
{
    doc.SetCancelFlag(cancel);
    doc.SetFileName(fileName);
    doc.SetActive(true);
    WalkNews(doc, news, cancel);
}

void WalkNews(plat::XMLDocument &doc, plat::StringList &news, const std::atomic<bool> *cancel)
{
    plat::XMLNode node = StartNode(doc);
    if (!node)
        throw plat::Exception(QStringLiteral("No news items were found in the feed"));
    const plat::XMLNodeList walked = doc.DocumentElement().ChildNodes().First().ChildNodes();
    std::optional<NewsFields> last;
    try {
        do {
            if (Cancelled(cancel))
                throw plat::EAbort();
            // Comments and processing instructions among the items carry no news.
            if (node.NodeType() == plat::XMLNodeType::Element)
                last = ReadFields(node);
            const plat::XMLNode next = node.NextSibling();
            walked.Remove(node);
            node = next;
        } while (node);
    } catch (const plat::EAbort &) {
        throw;
    } catch (const plat::Exception &) {
        if (last)
            ShowNews(*last, news, cancel);
        throw;
    }
    if (last)
        ShowNews(*last, news, cancel);
}
