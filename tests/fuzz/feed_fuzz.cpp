// libFuzzer target: arbitrary bytes as a downloaded feed file, through the
// refresh's own load and walk. A refused document is an answer, not a fault:
// only crashes, sanitizer reports, hangs and broken promises of the walk are.
#include "Unit1Walk.h"
#include "exceptions.h"
#include "stringlist.h"
#include "xmldocument.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include <unistd.h>

namespace {

QString FeedPath;

// The load reads a file, as the refresh does after its download: one file
// per fuzzing process, rewritten for every input and removed at exit.
void removeFeedFile()
{
    if (!FeedPath.isEmpty())
        ::unlink(QFile::encodeName(FeedPath).constData());
}

bool writeFeed(const uint8_t *data, size_t size)
{
    FILE *file = std::fopen(QFile::encodeName(FeedPath).constData(), "wb");
    if (!file)
        return false;
    const bool written = size == 0 || std::fwrite(data, 1, size, file) == size;
    return std::fclose(file) == 0 && written;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    QByteArray pattern = QFile::encodeName(QDir::tempPath() + QStringLiteral("/feed-fuzz-XXXXXX.xml"));
    const int fd = ::mkstemps(pattern.data(), 4);
    if (fd < 0) {
        std::perror("mkstemps");
        std::exit(1);
    }
    ::close(fd);
    FeedPath = QFile::decodeName(pattern);
    std::atexit(removeFeedFile);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (!writeFeed(data, size)) {
        std::perror("cannot write the feed file");
        std::abort();
    }
    // The bar keeps one document for the whole run and loads each refresh
    // into it, discarding the last one; so does the fuzzer.
    static plat::XMLDocument doc;
    plat::StringList news;
    try {
        LoadNews(doc, FeedPath, news);
    } catch (const plat::Exception &) {
        return 0;
    }
    // A walk that ends without an error leaves exactly the last node's two lines.
    if (news.Count() != 2) {
        std::fprintf(stderr, "the walk left %d lines in the news list\n", news.Count());
        std::abort();
    }
    return 0;
}
