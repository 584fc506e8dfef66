// The refresh's load and walk (LoadNews) on generated RSS 2.0 feeds of
// 1,000, 10,000 and 60,000 items, next to libxml2's bare parse of the same
// bytes, in bytes per second. 60,000 items come near the most a refresh
// takes: about 900,000 nodes of the load's 1,000,000, and 24 MB of the
// download's 32 MiB. The load reads a file, so each feed is written
// once to a temporary file; the bare parse works on the same bytes in memory.
//
//     build/bench/feed_bench --benchmark_min_time=2
//
// Compare BM_LoadAndWalk/N with BM_BareParse/N: the load and walk should keep
// at least half the bare parse's speed.
#include "Unit1Walk.h"
#include "stringlist.h"
#include "testsupport.h"
#include "xmldocument.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <libxml/parser.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>

namespace {

// A plausible news feed: every item has a title, a link and a description;
// every fourth description is a CDATA section with markup inside, every
// seventh title carries character references, as real feeds do.
QByteArray makeFeed(int items)
{
    QByteArray feed;
    feed.reserve(qsizetype(items) * 420 + 1024);
    feed += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<rss version=\"2.0\">\n"
            "  <channel>\n"
            "    <title>Harbour Town Courier</title>\n"
            "    <link>http://news.example.org/</link>\n"
            "    <description>Local news, weather and sport</description>\n"
            "    <language>en-gb</language>\n";
    for (int i = 0; i < items; ++i) {
        const QByteArray n = QByteArray::number(i);
        feed += "    <item>\n      <title>";
        if (i % 7 == 0)
            feed += "Council &amp; harbour board agree on quay &#8212; story " + n;
        else
            feed += "Council approves harbour budget after long debate, story " + n;
        feed += "</title>\n      <link>http://news.example.org/2024/05/harbour-budget-" + n
            + ".html</link>\n      <description>";
        if (i % 4 == 0)
            feed += "<![CDATA[<p>The vote ends a year of hearings; work on the new quay starts in "
                    "spring and should take <b>two years</b>. Story " + n + ".</p>]]>";
        else
            feed += "The vote ends a year of hearings; work on the new quay starts in spring and "
                    "should take two years. Traders welcomed the decision. Story " + n + ".";
        feed += "</description>\n      <pubDate>Tue, 14 May 2024 08:30:00 GMT</pubDate>\n    </item>\n";
    }
    feed += "  </channel>\n</rss>\n";
    return feed;
}

struct Feed
{
    QByteArray bytes;
    QString path;
};

// Feeds are made and written on first use and kept for the whole run.
const Feed &feedOf(int items)
{
    static QTemporaryDir dir;
    static std::map<int, Feed> feeds;
    if (!dir.isValid()) {
        std::fprintf(stderr, "cannot create a temporary folder\n");
        std::exit(1);
    }
    auto it = feeds.find(items);
    if (it != feeds.end())
        return it->second;
    Feed feed{makeFeed(items), dir.filePath(QStringLiteral("feed-%1.xml").arg(items))};
    if (!WriteScratchFile(feed.path, feed.bytes)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(feed.path));
        std::exit(1);
    }
    return feeds.emplace(items, std::move(feed)).first->second;
}

void BM_BareParse(benchmark::State &state)
{
    const Feed &feed = feedOf(int(state.range(0)));
    xmlInitParser();
    for (auto _ : state) {
        xmlDoc *doc = xmlReadMemory(feed.bytes.constData(), int(feed.bytes.size()), nullptr, nullptr,
                                    XML_PARSE_NONET);
        if (!doc) {
            state.SkipWithError("libxml2 rejected the generated feed");
            break;
        }
        xmlFreeDoc(doc);
    }
    state.SetBytesProcessed(state.iterations() * feed.bytes.size());
}

void BM_LoadAndWalk(benchmark::State &state)
{
    const Feed &feed = feedOf(int(state.range(0)));
    const QByteArray lastLine = "Council approves harbour budget after long debate, story "
        + QByteArray::number(state.range(0) - 1);
    for (auto _ : state) {
        // A fresh document each time, as every refresh loads anew; freeing
        // the tree is part of the cost.
        auto doc = std::make_unique<plat::XMLDocument>();
        plat::StringList news;
        try {
            LoadNews(*doc, feed.path, news);
        } catch (const plat::Exception &e) {
            state.SkipWithError(e.what());
            break;
        }
        if (news.Count() != 2 || !news[0].startsWith(lastLine)) {
            state.SkipWithError("the walk did not end on the last item");
            break;
        }
        benchmark::DoNotOptimize(news);
    }
    state.SetBytesProcessed(state.iterations() * feed.bytes.size());
}

void feedSizes(benchmark::internal::Benchmark *b)
{
    b->Arg(1000)->Arg(10000)->Arg(60000)->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_BareParse)->Apply(feedSizes);
BENCHMARK(BM_LoadAndWalk)->Apply(feedSizes);

} // namespace

BENCHMARK_MAIN();
