#include "exceptions.h"
#include "loopbackserver.h"
#include "testsupport.h"
#include "urldownload.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>

#include <gtest/gtest.h>

#include <functional>
#include <iterator>
#include <ostream>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace std::chrono_literals;
using plat::DownloadError;
using plat::DownLoadURL;
using testsupport::CannedResponse;
using testsupport::LoopbackServer;

namespace plat {
void PrintTo(DownloadError error, std::ostream *out)
{
    static const char *const names[] = {
        "None",        "Other",      "Usage",        "CannotConnect", "HostUnknown", "ConnectTimedOut",
        "Stalled",     "TimedOut",   "CutShort",     "TooLarge",      "HttpStatus",  "BadAddress",
        "BadScheme",   "BadRedirect", "TooManyRedirects", "BadReply", "BadEncoding", "SecureConnectionFailed",
        "NoSpace",     "WriteFailed", "Aborted",     "HelperMissing", "HelperRefused"};
    static_assert(std::size(names) == size_t(DownloadError::HelperRefused) + 1);
    *out << names[int(error)];
}
} // namespace plat

namespace {

const QByteArray feed = "<?xml version=\"1.0\"?>\r\n<rss version=\"2.0\"><channel><item>"
                        "<title>T</title><link>http://example.org/</link></item></channel></rss>\n";

// Every byte value, NUL and lone CR included, so no text-mode step goes unseen.
QByteArray binary(qsizetype size)
{
    QByteArray bytes(size, '\0');
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char(i * 7 % 256);
    return bytes;
}

QByteArray readFile(const QString &fileName)
{
    QFile file(fileName);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Processes this one started and has not reaped yet, zombies included.
QStringList childPids()
{
    const QByteArray self = QByteArray::number(QCoreApplication::applicationPid());
    QStringList children;
    for (const QString &pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        // "pid (name) state ppid ...", where the name may hold spaces and parentheses.
        const QByteArray line = stat.readAll();
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 1 && fields[1] == self)
            children << pid;
    }
    return children;
}

int childProcesses()
{
    return int(childPids().size());
}

class Download : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // The download writes into a file that its caller made.
        ASSERT_TRUE(QFile(target()).open(QIODevice::WriteOnly));
        server.start();
    }

    QString target() const { return dir.filePath(QStringLiteral("temp.feed.xml")); }

    // Runs the download into the file open at fd, by default target() opened
    // for writing, and returns how it ended, checking that a failure carries
    // the one fixed message.
    DownloadError fetch(DownLoadURL &download, const QString &url, int fd = -1)
    {
        QFile file(target());
        if (fd < 0) {
            EXPECT_TRUE(file.open(QIODevice::ReadWrite));
            fd = file.handle();
        }
        download.SetURL(url);
        download.SetFileDescriptor(fd);
        try {
            download.Execute();
        } catch (const plat::Exception &e) {
            EXPECT_EQ(e.Message(), QStringLiteral("Error downloading URL: ") + url);
            EXPECT_NE(download.LastError(), DownloadError::None);
            return download.LastError();
        }
        EXPECT_EQ(download.LastError(), DownloadError::None);
        return DownloadError::None;
    }

    DownloadError fetch(const QString &url)
    {
        DownLoadURL download;
        return fetch(download, url);
    }

    QTemporaryDir dir;
    LoopbackServer server;
};

TEST_F(Download, CopiesWholeResource)
{
    CannedResponse unannounced = CannedResponse::ok(feed);
    unannounced.sendLength = false;
    server.setRoute("/feed", CannedResponse::ok(feed));
    server.setRoute("/empty", CannedResponse::ok({}));
    server.setRoute("/binary", CannedResponse::ok(binary(3 << 20), "application/octet-stream"));
    server.setRoute("/gzip", CannedResponse::gzipped(feed));
    server.setRoute("/unannounced", unannounced);
    server.setRoute("/moved", CannedResponse::redirect("/hop", 301));
    server.setRoute("/hop", CannedResponse::redirect(server.url("/feed").toLatin1()));

    const struct
    {
        QByteArray path;
        QByteArray expected;
    } rows[] = {
        {"/feed", feed},
        {"/empty", {}},
        {"/binary", binary(3 << 20)},
        {"/gzip", feed},
        {"/unannounced", feed},
        {"/moved", feed}, // relative, then absolute Location
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.path.constData());
        // A longer file from an earlier run must not shine through.
        ASSERT_TRUE(WriteScratchFile(target(), QByteArray(4 << 20, 'x')));

        EXPECT_EQ(fetch(server.url(row.path)), DownloadError::None);
        EXPECT_TRUE(QFile::exists(target()));
        EXPECT_EQ(readFile(target()), row.expected);
    }
}

TEST_F(Download, EachFailureSaysWhy)
{
    LoopbackServer closed;
    closed.start();
    closed.stop(); // nothing listens on its port any more

    const auto encoded = [](QByteArray encoding, QByteArray body) {
        CannedResponse answer = CannedResponse::ok(std::move(body));
        answer.headers.emplaceBack("Content-Encoding", std::move(encoding));
        return answer;
    };
    CannedResponse cutShort = CannedResponse::ok(feed);
    cutShort.sendLength = false;
    cutShort.headers.emplaceBack("Content-Length", QByteArray::number(feed.size() + 100));
    server.setRoute("/broken", CannedResponse::error(500));
    server.setRoute("/feed", CannedResponse::ok(feed));
    server.setRoute("/to-passwd", CannedResponse::redirect("file:///etc/passwd"));
    server.setRoute("/to-ftp", CannedResponse::redirect("ftp://127.0.0.1/feed"));
    server.setRoute("/http09", CannedResponse::rawBytes(feed));
    server.setRoute("/garbage", CannedResponse::rawBytes("\x01\x02 garbage\r\n\r\n"));
    server.setRoute("/cut-short", cutShort);
    // A whole, empty brotli stream with a byte after its end: libcurl says
    // this in a write error.
    server.setRoute("/brotli", encoded("br", "\x06\xff"));
    server.setRoute("/gzip", encoded("gzip", "\x1f\x8b" + QByteArray(18, '\xff')));
    server.setRoute("/unknown-encoding", encoded("x-unheard-of", feed));

    const struct
    {
        QString url;
        DownloadError expected;
        int httpStatus = 0;
    } rows[] = {
        {server.url("/missing"), DownloadError::HttpStatus, 404},
        {server.url("/broken"), DownloadError::HttpStatus, 500},
        {closed.url("/feed"), DownloadError::CannotConnect},
        {server.url("/to-passwd"), DownloadError::BadRedirect},
        {server.url("/to-ftp"), DownloadError::BadRedirect},
        {QStringLiteral("file:///etc/passwd"), DownloadError::BadScheme},
        {server.url("/feed").replace(QStringLiteral("http:"), QStringLiteral("ftp:")), DownloadError::BadScheme},
        {QString(), DownloadError::BadAddress},
        {server.url("/a feed"), DownloadError::BadAddress},
        {server.url("/") + QString(64 * 1024, u'x'), DownloadError::BadAddress},
        // Regression: both exited as a wrong scheme.
        {server.url("/http09"), DownloadError::BadReply},
        {server.url("/garbage"), DownloadError::BadReply},
        {server.url("/cut-short"), DownloadError::CutShort},
        // Regression: exited as a failed write.
        {server.url("/brotli"), DownloadError::BadEncoding},
        {server.url("/gzip"), DownloadError::BadEncoding},
        {server.url("/unknown-encoding"), DownloadError::BadEncoding},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.url.left(100).toStdString());
        DownLoadURL download;
        EXPECT_EQ(fetch(download, row.url), row.expected);
        EXPECT_EQ(download.LastFailure().httpStatus, row.httpStatus);
        EXPECT_FALSE(readFile(target()).contains("root:"));
    }
}

// A file system that takes no more (here the file size limit, which any
// user may set, in place of a full one) is told apart from other failures.
TEST_F(Download, NoRoomForTheBodySaysSo)
{
    server.setRoute("/feed", CannedResponse::ok(binary(256 * 1024)));
    struct rlimit saved;
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    struct rlimit small = saved;
    small.rlim_cur = 64 * 1024;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const auto restore = qScopeGuard([&] { ::setrlimit(RLIMIT_FSIZE, &saved); });
    EXPECT_EQ(fetch(server.url("/feed")), DownloadError::NoSpace);
}

// The address, with its password and the feed it names, is on no command
// line and in no environment, where every user of the machine could read it.
TEST_F(Download, AddressStaysOffEveryCommandLine)
{
    const QByteArray password = "pw-5e1f0c";
    const QByteArray path = "/feed-of-9a4d2b";
    server.setRoute(path, CannedResponse::slow(feed, 4, 100ms));
    QUrl url(server.url(path));
    url.setUserInfo(QStringLiteral("user:") + QString::fromLatin1(password));
    const auto exposed = [&] {
        QStringList found;
        for (const QString &pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            for (const char *part : {"cmdline", "environ"}) {
                QFile file(QStringLiteral("/proc/%1/%2").arg(pid, QLatin1String(part)));
                const QByteArray text = file.open(QIODevice::ReadOnly) ? file.read(1 << 20) : QByteArray();
                if (text.contains(password) || text.contains(path))
                    found << file.fileName();
            }
        }
        return found;
    };
    bool probed = false;
    QTimer probe;
    QObject::connect(&probe, &QTimer::timeout, [&] {
        if (probed || server.hits(path) == 0)
            return;
        probed = true;
        EXPECT_EQ(childProcesses(), 1) << "the helper is not running";
        EXPECT_EQ(exposed(), QStringList());
    });
    probe.start(5);
    EXPECT_EQ(fetch(url.toString()), DownloadError::None);
    EXPECT_TRUE(probed) << "the download ended before it was looked at";
    EXPECT_EQ(readFile(target()), feed);
}

// The helper gets its standard three descriptors and no other: nothing this
// program inherited or opened, here a file opened without close-on-exec.
TEST_F(Download, HelperInheritsNoOtherDescriptor)
{
    const QString secret = QFileInfo(dir.filePath(QStringLiteral("inherited"))).absoluteFilePath();
    ASSERT_TRUE(WriteScratchFile(secret, "not the helper's"));
    const int inherited = ::open(QFile::encodeName(secret).constData(), O_RDONLY);
    ASSERT_GE(inherited, 0);
    const auto closeIt = qScopeGuard([&] { ::close(inherited); });
    server.setRoute("/feed", CannedResponse::slow(feed, 4, 100ms));
    // What the helper's descriptors lead to, while it downloads.
    QStringList helperHolds;
    QTimer probe;
    QObject::connect(&probe, &QTimer::timeout, [&] {
        if (!helperHolds.isEmpty() || server.hits("/feed") == 0)
            return;
        for (const QString &pid : childPids()) {
            const QDir fds(QStringLiteral("/proc/%1/fd").arg(pid));
            for (const QString &fd : fds.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot))
                helperHolds << QFile::symLinkTarget(fds.filePath(fd));
        }
    });
    probe.start(5);
    EXPECT_EQ(fetch(server.url("/feed")), DownloadError::None);
    ASSERT_FALSE(helperHolds.isEmpty()) << "the download ended before it was looked at";
    EXPECT_FALSE(helperHolds.contains(secret)) << helperHolds.join(QLatin1Char(' ')).toStdString();
    EXPECT_TRUE(helperHolds.contains(QFileInfo(target()).absoluteFilePath())) << "its output is the caller's file";
}

// Regression guard: an address given to the helper on its command line is
// refused before anything is fetched.
TEST_F(Download, HelperRefusesAnAddressOnItsCommandLine)
{
    server.setRoute("/feed", CannedResponse::ok(feed));
    QProcess helper;
    helper.setStandardOutputFile(target());
    helper.start(QStringLiteral(URLFETCH_BUILT), {QStringLiteral("--"), server.url("/feed")});
    helper.closeWriteChannel();
    ASSERT_TRUE(helper.waitForFinished(30000));
    EXPECT_EQ(DownloadError(helper.exitCode()), DownloadError::Usage);
    EXPECT_EQ(server.hits("/feed"), 0);
}

TEST_F(Download, SucceedsOnlyWithTwoHundreds)
{
    const struct
    {
        int status;
        DownloadError expected;
    } rows[] = {
        {101, DownloadError::HttpStatus}, // informational, yet the last answer
        {203, DownloadError::None},
        // No content is still a success; what the empty file holds is the
        // reader's concern.
        {204, DownloadError::None},
        {302, DownloadError::HttpStatus}, // a redirect without a Location
        {300, DownloadError::HttpStatus},
        {304, DownloadError::HttpStatus},
        {399, DownloadError::HttpStatus},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.status);
        // Each answer carries a feed, which only a 2xx may deliver.
        CannedResponse answer = CannedResponse::ok(feed);
        answer.status = row.status;
        server.setRoute("/answer", answer);
        EXPECT_EQ(fetch(server.url("/answer")), row.expected);
    }
}

TEST_F(Download, EndsSlowDripAtOverallLimit)
{
    // A byte every 50 ms never stalls, but takes 10 s in all.
    server.setRoute("/drip", CannedResponse::slow(QByteArray(200, 'x'), 200, 50ms));
    DownLoadURL download;
    download.SetTotalTimeout(1s);
    EXPECT_EQ(fetch(download, server.url("/drip")), DownloadError::TimedOut);
    EXPECT_EQ(childProcesses(), 0) << "the helper outlived its download";
}

// The helper is handed the file, never a name: it writes into a regular file
// only, from its start, and into nothing else it may be given.
TEST_F(Download, WritesOnlyIntoARegularFile)
{
    server.setRoute("/feed", CannedResponse::ok(feed));
    ASSERT_EQ(::mkfifo(QFile::encodeName(dir.filePath(QStringLiteral("fifo"))).constData(), 0600), 0);
    int pipe[2];
    ASSERT_EQ(::pipe(pipe), 0);
    const auto closePipe = qScopeGuard([&] {
        ::close(pipe[0]);
        ::close(pipe[1]);
    });
    const auto open = [this](const char *name, int flags) {
        return ::open(QFile::encodeName(dir.filePath(QString::fromLatin1(name))).constData(), flags);
    };
    const struct
    {
        const char *name;
        int fd;
        DownloadError expected;
    } rows[] = {
        {"a FIFO", open("fifo", O_RDWR | O_NONBLOCK), DownloadError::WriteFailed},
        {"a folder", open(".", O_RDONLY | O_DIRECTORY), DownloadError::WriteFailed},
        {"a device", ::open("/dev/null", O_WRONLY), DownloadError::WriteFailed},
        {"a pipe", pipe[1], DownloadError::WriteFailed},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        DownLoadURL download;
        EXPECT_EQ(fetch(download, server.url("/feed"), row.fd), row.expected);
        if (row.fd >= 0 && row.fd != pipe[1])
            ::close(row.fd);
    }
    // Written from the start, whatever the descriptor's offset was.
    QFile file(target());
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    file.write(QByteArray(100, 'x'));
    file.flush();
    DownLoadURL download;
    EXPECT_EQ(fetch(download, server.url("/feed"), file.handle()), DownloadError::None);
    EXPECT_EQ(readFile(target()), feed);
}

// Two lengths leave the body's end in doubt, so the response is broken; the
// same length twice is only one.
TEST_F(Download, FailsOnConflictingContentLengths)
{
    const auto withLengths = [](const QList<QByteArray> &lengths) {
        CannedResponse answer = CannedResponse::ok(feed);
        answer.sendLength = false;
        for (const QByteArray &length : lengths)
            answer.headers.emplaceBack("Content-Length", length);
        return answer;
    };
    const QByteArray length = QByteArray::number(feed.size());
    server.setRoute("/two", withLengths({length, QByteArray::number(feed.size() - 10)}));
    server.setRoute("/listed", withLengths({length + ", " + QByteArray::number(feed.size() + 10)}));
    server.setRoute("/same", withLengths({length, length}));
    server.setRoute("/moved", CannedResponse::redirect("/same"));

    EXPECT_EQ(fetch(server.url("/two")), DownloadError::BadReply);
    EXPECT_EQ(fetch(server.url("/listed")), DownloadError::BadReply);
    EXPECT_EQ(fetch(server.url("/same")), DownloadError::None);
    EXPECT_EQ(readFile(target()), feed);
    // A redirect's own length is not the final answer's.
    EXPECT_EQ(fetch(server.url("/moved")), DownloadError::None);
}

TEST_F(Download, FollowsAtMostTenRedirects)
{
    // /a0 .. /a10 is ten redirects before the feed, /b0 .. /b11 eleven.
    for (int i = 0; i < 11; ++i) {
        const QByteArray n = QByteArray::number(i);
        server.setRoute("/a" + n, CannedResponse::redirect("/a" + QByteArray::number(i + 1)));
        server.setRoute("/b" + n, CannedResponse::redirect("/b" + QByteArray::number(i + 1)));
    }
    server.setRoute("/a10", CannedResponse::ok(feed));
    server.setRoute("/b11", CannedResponse::ok(feed));

    EXPECT_EQ(fetch(server.url("/a0")), DownloadError::None);
    EXPECT_EQ(readFile(target()), feed);
    EXPECT_EQ(fetch(server.url("/b0")), DownloadError::TooManyRedirects);
    EXPECT_EQ(server.hits("/b11"), 0);
}

TEST_F(Download, AbandonsStalledTransfer)
{
    server.setRoute("/stall", CannedResponse::stalling(feed, 10));
    DownLoadURL download;
    download.SetStallTimeout(500ms);
    EXPECT_EQ(fetch(download, server.url("/stall")), DownloadError::Stalled);
}

TEST_F(Download, RejectsBodyOverSizeLimit)
{
    constexpr qsizetype limit = 64 * 1024;
    CannedResponse unannounced = CannedResponse::ok(binary(limit + 1));
    unannounced.sendLength = false;
    server.setRoute("/announced", CannedResponse::ok(binary(4 * limit)));
    server.setRoute("/unannounced", unannounced);
    // Zeros shrink to a few hundred bytes, far below the limit on the wire.
    server.setRoute("/gzip", CannedResponse::gzipped(QByteArray(4 * limit, '\0')));
    server.setRoute("/exact", CannedResponse::ok(binary(limit)));
    server.setRoute("/exact-gzip", CannedResponse::gzipped(binary(limit)));

    const struct
    {
        QByteArray path;
        DownloadError expected;
    } rows[] = {
        {"/announced", DownloadError::TooLarge},
        {"/unannounced", DownloadError::TooLarge},
        {"/gzip", DownloadError::TooLarge},
        {"/exact", DownloadError::None},
        {"/exact-gzip", DownloadError::None},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.path.constData());
        DownLoadURL download;
        download.SetMaxFileSize(limit);
        EXPECT_EQ(fetch(download, server.url(row.path)), row.expected);
    }
}

TEST_F(Download, DispatchesEventsDuringTransfer)
{
    server.setRoute("/slow", CannedResponse::slow(feed, 4, 100ms));
    int ticks = 0;
    QTimer timer;
    timer.setInterval(10ms);
    QObject::connect(&timer, &QTimer::timeout, [&ticks] { ++ticks; });
    timer.start();

    EXPECT_EQ(fetch(server.url("/slow")), DownloadError::None);
    // Read before control returns to any event loop of the test itself.
    EXPECT_GT(ticks, 0);
    EXPECT_EQ(readFile(target()), feed);
}

TEST_F(Download, AbortEndsStalledTransfer)
{
    server.setRoute("/stall", CannedResponse::stalling(feed, 10));
    server.setRoute("/feed", CannedResponse::ok(feed));

    const struct
    {
        const char *name;
        std::function<void(DownLoadURL &)> abort;
    } rows[] = {
        {"Abort", [](DownLoadURL &download) { download.Abort(); }},
        {"AbortAll", [](DownLoadURL &) { DownLoadURL::AbortAll(); }},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        DownLoadURL download;
        // Short enough to end the test if the abort goes unheard, long enough
        // to tell the two apart.
        download.SetStallTimeout(10s);
        QTimer::singleShot(200ms, [&] { row.abort(download); });
        QElapsedTimer clock;
        clock.start();
        EXPECT_EQ(fetch(download, server.url("/stall")), DownloadError::Aborted);
        // Waiting for the helper to give up by itself would take the 10 s.
        EXPECT_LT(clock.elapsed(), 5000);
        EXPECT_EQ(childProcesses(), 0) << "the helper outlived its download";
    }
}

// The program's exit stops every event loop, the one inside Execute() too.
TEST_F(Download, QuitEndsTransfer)
{
    server.setRoute("/stall", CannedResponse::stalling(feed, 10));
    DownLoadURL download;
    download.SetStallTimeout(10s);
    QTimer::singleShot(200ms, [] { QCoreApplication::exit(0); });
    EXPECT_EQ(fetch(download, server.url("/stall")), DownloadError::Aborted);
    EXPECT_EQ(childProcesses(), 0) << "the helper outlived its download";

    // After exit() no event loop of this thread runs until exec() has run again.
    QTimer::singleShot(0, [] { QCoreApplication::exit(0); });
    QCoreApplication::exec();
}

TEST_F(Download, AbortAllSparesLaterDownloads)
{
    server.setRoute("/feed", CannedResponse::ok(feed));
    DownLoadURL::AbortAll();
    EXPECT_EQ(fetch(server.url("/feed")), DownloadError::None);
    EXPECT_EQ(readFile(target()), feed);
}

// Where the helper may come from. Each row lays out a copy of this test
// program in a folder of its own, with planted helpers around it, and has the
// copy download (runAsDownloader): a planted helper would leave its mark.
class HelperPlacement : public Download
{
protected:
    enum class Fixed { Missing, Ours, Planted };

    void SetUp() override
    {
        Download::SetUp();
        for (const char *folder : {"bin", "path", "work"})
            ASSERT_TRUE(QDir(dir.path()).mkpath(QString::fromLatin1(folder)));
        ASSERT_TRUE(QFile::copy(QCoreApplication::applicationFilePath(), program()));
        for (const char *folder : {"bin", "path", "work"})
            plant(dir.filePath(QStringLiteral("%1/urlfetch").arg(QLatin1String(folder))));
        server.setRoute("/feed", CannedResponse::ok(feed));
    }

    QString program() const { return dir.filePath(QStringLiteral("bin/download_tests")); }
    QString fixedPath() const
    {
        return QDir::cleanPath(dir.filePath(QStringLiteral("bin/") + QStringLiteral(URLFETCH_FROM_PROGRAM_DIR)));
    }
    QString mark() const { return dir.filePath(QStringLiteral("planted-helper-ran")); }

    // An executable that leaves its mark and claims success.
    void plant(const QString &path) const
    {
        ASSERT_TRUE(WriteScratchFile(path, "#!/bin/sh\necho \"$0\" >> '" + QFile::encodeName(mark()) + "'\nexit 0\n"));
        ASSERT_TRUE(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
                                          | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther));
    }

    void placeAtFixedPath(Fixed helper) const
    {
        ASSERT_TRUE(QFileInfo(fixedPath()).dir().mkpath(QStringLiteral(".")));
        if (helper == Fixed::Ours) {
            ASSERT_TRUE(QFile::copy(QStringLiteral(URLFETCH_BUILT), fixedPath()));
        } else if (helper == Fixed::Planted) {
            plant(fixedPath());
        }
    }

    // How the copy's download ended.
    DownloadError runCopy() const
    {
        QProcess copy;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("PATH"),
                           dir.filePath(QStringLiteral("path")) + QLatin1Char(':') + environment.value(QStringLiteral("PATH")));
        copy.setProcessEnvironment(environment);
        copy.setWorkingDirectory(dir.filePath(QStringLiteral("work")));
        copy.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        copy.start(program(), {QStringLiteral("--download"), server.url("/feed"), target()});
        EXPECT_TRUE(copy.waitForFinished(60000));
        EXPECT_EQ(copy.exitStatus(), QProcess::NormalExit);
        return DownloadError(copy.exitCode());
    }
};

TEST_F(HelperPlacement, RunsOnlyOurOwnHelperAtItsFixedPath)
{
    const auto chmod = [this](const char *relative, mode_t mode) {
        return [path = QFile::encodeName(dir.filePath(QString::fromLatin1(relative))), mode] {
            ASSERT_EQ(::chmod(path.constData(), mode), 0);
        };
    };
    const auto chgrp = [this](const char *relative, gid_t group) {
        return [path = QFile::encodeName(dir.filePath(QString::fromLatin1(relative))), group] {
            ASSERT_EQ(::chown(path.constData(), uid_t(-1), group), 0);
        };
    };
    const auto both = [](std::function<void()> first, std::function<void()> second) {
        return [=] { first(), second(); };
    };
    const struct
    {
        const char *name;
        Fixed atFixedPath;
        std::function<void()> change;
        DownloadError expected;
        bool needsRoot = false;
    } rows[] = {
        {"our helper at the fixed path", Fixed::Ours, [] {}, DownloadError::None},
        // Only beside the program, in PATH and in the working directory.
        {"none at the fixed path", Fixed::Missing, [] {}, DownloadError::HelperMissing},
        {"a planted one that anybody may change", Fixed::Planted, chmod("libexec/tivranews/urlfetch", 0777),
         DownloadError::HelperRefused},
        // Root's group holds root alone on Debian; nogroup is the primary
        // group of nobody (and others).
        {"ours, writable by the group of its owner alone", Fixed::Ours,
         both(chgrp("libexec/tivranews/urlfetch", 0), chmod("libexec/tivranews/urlfetch", 0775)),
         DownloadError::None, true},
        {"ours, in a folder writable by the group of its owner alone", Fixed::Ours,
         both(chgrp("libexec/tivranews", 0), chmod("libexec/tivranews", 0775)), DownloadError::None, true},
        {"ours, writable by a group with another member", Fixed::Ours,
         both(chgrp("libexec/tivranews/urlfetch", 65534), chmod("libexec/tivranews/urlfetch", 0775)),
         DownloadError::HelperRefused, true},
        {"ours, in a folder writable by a group with another member", Fixed::Ours,
         both(chgrp("libexec", 65534), chmod("libexec", 0775)), DownloadError::HelperRefused, true},
        {"ours, writable by a group its owner is not in", Fixed::Ours,
         both(chgrp("libexec/tivranews/urlfetch", 100), chmod("libexec/tivranews/urlfetch", 0775)),
         DownloadError::HelperRefused, true},
        {"ours, in a world-writable folder further up", Fixed::Ours, chmod("libexec", 0777), DownloadError::HelperRefused},
        {"ours, in a sticky world-writable folder", Fixed::Ours, chmod("libexec", 01777), DownloadError::None},
        {"ours, owned by another user", Fixed::Ours,
         [this] { ASSERT_EQ(::chown(QFile::encodeName(fixedPath()).constData(), 65534, 65534), 0); },
         DownloadError::HelperRefused, true},
    };
    ASSERT_EQ(QStringLiteral(URLFETCH_FROM_PROGRAM_DIR), QStringLiteral("../libexec/tivranews/urlfetch"));
    for (const auto &row : rows) {
        if (row.needsRoot && ::geteuid() != 0)
            continue; // only root can give a file away
        SCOPED_TRACE(row.name);
        QDir(dir.filePath(QStringLiteral("libexec"))).removeRecursively();
        QFile::remove(target());
        // The caller makes the file; the download only writes into it.
        ASSERT_TRUE(QFile(target()).open(QIODevice::WriteOnly));
        placeAtFixedPath(row.atFixedPath);
        row.change();
        EXPECT_EQ(runCopy(), row.expected);
        EXPECT_EQ(readFile(mark()), QByteArray()) << "a planted helper ran";
        EXPECT_EQ(readFile(target()), row.expected == DownloadError::None ? feed : QByteArray());
    }
}

// The copies of this program that HelperPlacement starts: one download, whose
// outcome becomes the exit status.
int runAsDownloader(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    DownLoadURL download;
    download.SetURL(QString::fromLocal8Bit(argv[2]));
    QFile file(QString::fromLocal8Bit(argv[3]));
    if (file.open(QIODevice::ReadWrite))
        download.SetFileDescriptor(file.handle());
    try {
        download.Execute();
    } catch (const plat::Exception &) {
    }
    return int(download.LastError());
}

} // namespace

int main(int argc, char **argv)
{
    // A proxy from the environment must not see requests meant for the loopback server.
    const QByteArray noProxy = qgetenv("no_proxy");
    qputenv("no_proxy", noProxy.isEmpty() ? "127.0.0.1" : noProxy + ",127.0.0.1");
    if (argc == 4 && qstrcmp(argv[1], "--download") == 0)
        return runAsDownloader(argc, argv);
    QCoreApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
