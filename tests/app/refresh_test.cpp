#include "barfixture.h"
#include "privatefile.h"
#include "loopbackserver.h"
#include "testsupport.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <chrono>
#include <functional>
#include <iostream>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace std::chrono_literals;
using testsupport::CannedResponse;
using testsupport::LoopbackServer;

namespace {

// News lines and error box texts as standard strings, which failure messages show readably.
using Lines = std::vector<std::string>;

const std::string Updating = "Updating information...";
const std::string CannotConnect = "Unable to connect to the Internet, make sure you are connected!";
// The box after a failed download: the message above and, on a line of its own, the cause.
std::string cannotConnectBecause(const std::string &cause)
{
    return CannotConnect + "\r\n" + cause;
}
const std::string NotFoundBox = cannotConnectBecause("The server answered 404 Not Found.");
// As the error box shows them: a message gets a full stop unless it ends in one or in "!".
const std::string NotSingleText = "Element does not contain a single text node.";
const std::string NoItems = "No news items were found in the feed.";

// An RSS 2.0 document, one element per line: the channel's own title is on
// line 4, so channel content starts on line 5.
QByteArray rss(const QByteArray &channelContent, const QByteArray &encoding = "UTF-8")
{
    return "<?xml version=\"1.0\" encoding=\"" + encoding + "\"?>\n"
           "<rss version=\"2.0\">\n"
           "<channel>\n"
           "<title>Channel</title>\n"
           + channelContent
           + "</channel>\n"
             "</rss>\n";
}

QByteArray item(const QByteArray &title, const QByteArray &description, const QByteArray &link)
{
    return "<item>\n  <title>" + title + "</title>\n  <description>" + description + "</description>\n  <link>" + link
           + "</link>\n</item>\n";
}

// The descriptors of this process open on a file in the feed file folder,
// as /proc/self/fd/N (which stat() follows to the file, named or not).
QStringList openFeedFiles()
{
    QStringList open;
    const QString prefix = FeedFileFolder() + QLatin1Char('/');
    for (const QString &fd : QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
        const QString link = QStringLiteral("/proc/self/fd/") + fd;
        char target[4096];
        const ssize_t length = ::readlink(QFile::encodeName(link).constData(), target, sizeof target);
        if (length > 0 && QFile::decodeName(QByteArray(target, length)).startsWith(prefix))
            open << link;
    }
    return open;
}

// Whether the folder's file system makes files without a name (O_TMPFILE).
bool makesNamelessFiles(const QString &folder)
{
    const int fd = ::open(QFile::encodeName(folder).constData(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

Lines news()
{
    Lines lines;
    for (int i = 0; i < Form1->News->Items.Count(); ++i)
        lines.push_back(Form1->News->Items[i].toStdString());
    return lines;
}

} // namespace

// Names the feed folder that a test process shares with the one that started it.
const char *const SharedFeedFolderVariable = "TIVRA_TEST_SHARED_FEED_FOLDER";

// The bar with a loopback feed server. The temporary feed files go to a
// runtime folder of the test's own, unless the test was started to share one.
class RefreshFixture : public BarFixture
{
protected:
    void SetUp() override
    {
        BarFixture::SetUp();
        if (HasFatalFailure())
            return;
        m_sharedFolder = qEnvironmentVariableIsSet(SharedFeedFolderVariable);
        // Processes share a folder only to try named files side by side.
        plat::PrivateFile::SetNamelessAllowed(!m_sharedFolder);
        const QString folder = m_sharedFolder ? qEnvironmentVariable(SharedFeedFolderVariable) : m_runtimeDir.path();
        m_savedRuntimeDir = qgetenv("XDG_RUNTIME_DIR");
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(folder));
        ASSERT_EQ(FeedFileFolder(), folder);
        installLanguageFiles();
        createForms();
        server.start();
    }

    void TearDown() override
    {
        server.stop();
        plat::PrivateFile::SetNamelessAllowed(true);
        BarFixture::TearDown();
        qputenv("XDG_RUNTIME_DIR", m_savedRuntimeDir);
    }

    // Chooses refresh and returns while it runs (or at once, when it is ignored).
    void startRefresh(const QString &url)
    {
        Form2->Edit1->setText(url);
        Form1->xxx1->trigger();
        if (RefreshUnderWay() && !FeedFilePath().isEmpty())
            m_feedFiles << FeedFilePath();
    }

    static bool waitForRefreshEnd() { return QTest::qWaitFor([] { return !RefreshUnderWay(); }, 60000); }

    void refresh(const QString &url)
    {
        startRefresh(url);
        EXPECT_TRUE(waitForRefreshEnd());
    }

    // Refreshes from url and runs probe once while the download is under way.
    // Serve url slowly.
    void refreshProbing(const QString &url, const std::function<void()> &probe)
    {
        // The probe runs once the server has the request: the slow answer
        // then still has most of its pauses ahead.
        const QByteArray path = QUrl(url).path().toUtf8();
        bool probed = false;
        QTimer timer;
        QObject::connect(&timer, &QTimer::timeout, [&] {
            if (probed || server.hits(path) == 0)
                return;
            probed = true;
            EXPECT_TRUE(RefreshUnderWay());
            probe();
        });
        timer.start(5);
        refresh(url);
        EXPECT_TRUE(probed) << "the download ended before the probe ran";
    }

    Lines errorBoxes() const
    {
        Lines texts;
        for (const QString &text : errors)
            texts.push_back(text.toStdString());
        return texts;
    }

    static CannedResponse slowly(const QByteArray &feed) { return CannedResponse::slow(feed, 4, 250ms); }

    // What every refresh leaves behind, whatever its outcome.
    void expectCleanedUp() const
    {
        EXPECT_FALSE(RefreshUnderWay());
        EXPECT_TRUE(FeedFilePath().isEmpty());
        for (const QString &file : m_feedFiles) {
            EXPECT_TRUE(file.startsWith(FeedFileFolder() + QStringLiteral("/temp.varuvoveraze.")));
            EXPECT_TRUE(file.endsWith(QStringLiteral(".xml")));
            EXPECT_FALSE(QFileInfo::exists(file)) << file.toStdString();
        }
        EXPECT_EQ(openFeedFiles(), QStringList());
        if (!m_sharedFolder) {
            EXPECT_EQ(QDir(FeedFileFolder()).entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot),
                      QStringList());
        }
        EXPECT_EQ(plat::TScreen::Cursor(), plat::crDefault);
        EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
        // The feed's tree and the parser library are gone until the next refresh.
        EXPECT_FALSE(plat::XMLDocument::ParserLoaded());
    }

    LoopbackServer server;

private:
    QTemporaryDir m_runtimeDir;
    QByteArray m_savedRuntimeDir;
    bool m_sharedFolder = false;
    QStringList m_feedFiles; // every temporary feed file seen
};

// ---------------------------------------------------------------------------
// How the download ends, on the first refresh of a run.

namespace {

// Small to send, large once decoded: 4 KiB of one letter compress to a few dozen bytes.
const QByteArray DownloadFeed = rss(item("Title", QByteArray(4096, 'x'), "http://example.com/a"));
const Lines DownloadFeedNews{"Title - " + std::string(4096, 'x'), "http://example.com/a"};

// Where the refresh is pointed.
enum class Address {
    Server,     // the loopback server's "/feed"
    ClosedPort, // a port that nothing listens on
    LocalFile,  // a file:// address of a good feed on this machine
    Ftp,        // the server's "/feed" as an ftp:// address
    Empty,
    WithSpace,  // the server's "/a feed"
    TooLong,    // the server's "/feed" and a query longer than any address a download takes, pasted
};

struct DownloadCase
{
    const char *name;
    void (*serve)(LoopbackServer &server); // sets up the route "/feed"
    // The second line of the box, "" for a success; "{folder}" stands for the feed file folder.
    std::string cause;
    Address address = Address::Server;
    std::chrono::milliseconds stallTimeout{0}; // 0: keep the default
    qint64 maxBytesOverFeed = 1 << 20;         // the size limit, relative to the decoded feed's size
    std::chrono::milliseconds totalTimeout{0}; // 0: keep the default
    rlim_t fileSizeLimit = RLIM_INFINITY;      // the file size limit (ulimit -f) meanwhile
};

// The feed as the final answer with another status than 200.
void answerFeedWith(LoopbackServer &server, int status)
{
    CannedResponse answer = CannedResponse::ok(DownloadFeed);
    answer.status = status;
    server.setRoute("/feed", answer);
}

void PrintTo(const DownloadCase &c, std::ostream *os)
{
    *os << c.name;
}

const std::string Succeeds;
const std::string OverTheSizeLimit = "The feed is larger than " + std::to_string(DownloadFeed.size() - 1) + " bytes.";

const std::vector<DownloadCase> DownloadCases{
    {"Success", [](LoopbackServer &s) { s.setRoute("/feed", CannedResponse::ok(DownloadFeed)); }, Succeeds},
    {"GzipEncoded", [](LoopbackServer &s) { s.setRoute("/feed", CannedResponse::gzipped(DownloadFeed)); }, Succeeds},
    {"RedirectToAnotherPath",
     [](LoopbackServer &s) {
         s.setRoute("/feed", CannedResponse::redirect(s.url("/moved").toLatin1()));
         s.setRoute("/moved", CannedResponse::ok(DownloadFeed));
     },
     Succeeds},
    {"NotFound", [](LoopbackServer &) {}, "The server answered 404 Not Found."},
    {"ServerError", [](LoopbackServer &s) { s.setRoute("/feed", CannedResponse::error(500)); },
     "The server answered 500 Internal Server Error."},
    // 401 is one of the statuses that do not count as a transfer error by themselves.
    {"Unauthorized", [](LoopbackServer &s) { s.setRoute("/feed", CannedResponse::error(401)); },
     "The server answered 401 Unauthorized."},
    {"UnregisteredStatus", [](LoopbackServer &s) { answerFeedWith(s, 599); }, "The server answered 599."},
    {"ConnectionRefused", [](LoopbackServer &) {}, "The server could not be reached.", Address::ClosedPort},
    {"LocalFileAddress", [](LoopbackServer &) {}, "The feed address is not an http or https address.",
     Address::LocalFile},
    {"FtpAddress", [](LoopbackServer &) {}, "The feed address is not an http or https address.", Address::Ftp},
    {"EmptyAddress", [](LoopbackServer &) {}, "The feed address is empty.", Address::Empty},
    {"AddressWithASpace", [](LoopbackServer &) {}, "The feed address is not a valid web address.",
     Address::WithSpace},
    {"AddressTooLong", [](LoopbackServer &) {}, "The feed address is longer than 64 KiB.", Address::TooLong},
    {"Stalled", [](LoopbackServer &s) { s.setRoute("/feed", CannedResponse::stalling(DownloadFeed, 100)); },
     "The server sent nothing for 1 second.", Address::Server, 1s},
    {"RedirectToLocalFile",
     [](LoopbackServer &s) { s.setRoute("/feed", CannedResponse::redirect("file:///etc/passwd")); },
     "The server redirected to an address that is not http or https."},
    {"NotHttp", [](LoopbackServer &s) { s.setRoute("/feed", CannedResponse::rawBytes(DownloadFeed)); },
     "The server's answer is not valid HTTP."},
    {"BrokenBrotli",
     [](LoopbackServer &s) {
         CannedResponse answer = CannedResponse::ok("\x06\xff");
         answer.headers.emplaceBack("Content-Encoding", "br");
         s.setRoute("/feed", answer);
     },
     "The server sent the feed in a broken or unknown content encoding."},
    {"BodyAtSizeLimit", [](LoopbackServer &s) { s.setRoute("/feed", CannedResponse::ok(DownloadFeed)); }, Succeeds,
     Address::Server, 0ms, 0},
    {"BodyOverSizeLimit", [](LoopbackServer &s) { s.setRoute("/feed", CannedResponse::ok(DownloadFeed)); },
     OverTheSizeLimit, Address::Server, 0ms, -1},
    // Sent without a length: only the bytes counted on arrival can stop it.
    {"UnannouncedBodyOverSizeLimit",
     [](LoopbackServer &s) {
         CannedResponse response = CannedResponse::ok(DownloadFeed);
         response.sendLength = false;
         s.setRoute("/feed", response);
     },
     OverTheSizeLimit, Address::Server, 0ms, -1},
    {"GzipOverSizeLimitOnceDecoded",
     [](LoopbackServer &s) { s.setRoute("/feed", CannedResponse::gzipped(DownloadFeed)); }, OverTheSizeLimit,
     Address::Server, 0ms, -1},
    // Bytes keep coming, never stalling, past the overall limit.
    {"SlowDripOverOverallLimit",
     [](LoopbackServer &s) { s.setRoute("/feed", CannedResponse::slow(DownloadFeed, 100, 50ms)); },
     "The download took longer than 1 second.", Address::Server, 0ms, 1 << 20, 1s},
    {"RedirectWithoutLocation", [](LoopbackServer &s) { answerFeedWith(s, 302); }, "The server answered 302 Found."},
    {"NotModified", [](LoopbackServer &s) { answerFeedWith(s, 304); }, "The server answered 304 Not Modified."},
    {"NonAuthoritative", [](LoopbackServer &s) { answerFeedWith(s, 203); }, Succeeds},
    // The folder takes no more than 1 KiB of the feed: the file size limit,
    // which any user may set, stands in for a full file system.
    {"NoRoomInTheFolder", [](LoopbackServer &s) { s.setRoute("/feed", CannedResponse::ok(DownloadFeed)); },
     "The folder {folder} has no room for the feed.", Address::Server, 0ms, 1 << 20, 0ms, 1024},
};

// The limit on the size of files this process and its children write, for
// as long as it lives.
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        EXPECT_EQ(::getrlimit(RLIMIT_FSIZE, &m_saved), 0);
        struct rlimit limit = m_saved;
        limit.rlim_cur = std::min(bytes, m_saved.rlim_max);
        EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    }
    ~FileSizeLimit() { ::setrlimit(RLIMIT_FSIZE, &m_saved); }
    Q_DISABLE_COPY_MOVE(FileSizeLimit)

private:
    struct rlimit m_saved;
};

} // namespace

class DownloadOutcome : public RefreshFixture, public testing::WithParamInterface<DownloadCase>
{
};

TEST_P(DownloadOutcome, ShowsTheLinesOrTheConnectionErrorAndItsCauseAndCleansUp)
{
    const DownloadCase &c = GetParam();
    c.serve(server);
    if (c.stallTimeout > 0ms)
        FeedDownloadLimits.stallTimeout = c.stallTimeout;
    if (c.totalTimeout > 0ms)
        FeedDownloadLimits.totalTimeout = c.totalTimeout;
    FeedDownloadLimits.maxBytes = DownloadFeed.size() + c.maxBytesOverFeed;
    QString url = server.url("/feed");
    if (c.address == Address::ClosedPort) {
        LoopbackServer closed;
        closed.start();
        url = closed.url("/feed");
    } // stopped here: nothing listens on its port any more
    if (c.address == Address::LocalFile) {
        writeFile("local.xml", DownloadFeed);
        url = QStringLiteral("file://") + QDir::current().absoluteFilePath(QStringLiteral("local.xml"));
    }
    if (c.address == Address::Ftp)
        url.replace(QStringLiteral("http:"), QStringLiteral("ftp:"));
    if (c.address == Address::Empty)
        url.clear();
    if (c.address == Address::WithSpace)
        url = server.url("/a feed");
    if (c.address == Address::TooLong)
        url = server.url("/feed?") + QString(3 * 1024 * 1024, QLatin1Char('q'));

    {
        const FileSizeLimit limit(c.fileSizeLimit);
        refresh(url);
    }

    if (c.cause.empty()) {
        EXPECT_EQ(errorBoxes(), Lines{});
        EXPECT_EQ(news(), DownloadFeedNews);
    } else {
        QString cause = QString::fromStdString(c.cause);
        cause.replace(QStringLiteral("{folder}"), FeedFileFolder());
        EXPECT_EQ(errorBoxes(), Lines{cannotConnectBecause(cause.toStdString())});
        EXPECT_EQ(news(), (Lines{Updating, ""}));
    }
    EXPECT_TRUE(Form1->Timer1->Enabled()); // the ticker goes on either way
    if (c.address == Address::Server) {
        EXPECT_EQ(server.hits("/feed"), 1);
    }
    expectCleanedUp();
}

INSTANTIATE_TEST_SUITE_P(Cases, DownloadOutcome, testing::ValuesIn(DownloadCases),
                         [](const testing::TestParamInfo<DownloadCase> &info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// What a downloaded feed makes of the news list, on the first refresh of a run.

namespace {

struct FeedCase
{
    const char *name;
    QByteArray feed;
    Lines news;             // afterwards
    std::string error{};    // the error box text; empty when none is expected
    int parseErrorLine = 0; // > 0: a parse error on this line...
    QString quotedLine{};   // ...quoting the start of that line
};

void PrintTo(const FeedCase &c, std::ostream *os)
{
    *os << c.name;
}

const Lines Untouched{Updating, ""};
const QByteArray A = item("A title", "A description", "A link");
const QByteArray B = item("B title", "B description", "B link");
const QByteArray C = item("C title", "C description", "C link");
// 50 characters in ISO-8859-1, 86 bytes once in UTF-8; the end tag does not match.
const QByteArray Latin1FaultyLine =
    "<title>" + QByteArray("\xC0\xE9\xE8\xEA\xEB\xEE\xEF\xF4\xF9\xFB\xFC\xE7").repeated(3) + "</item>";

const std::vector<FeedCase> FeedCases{
    {"LastOfThreeItems", rss(A + B + C), {"C title - C description", "C link"}},
    {"NoDescription", rss(A + "<item><title>T</title><link>L</link></item>\n"), {"T - ", "L"}},
    {"NoTitle", rss(A + "<item><description>D</description><link>L</link></item>\n"), {" - D", "L"}},
    {"NoLink", rss(A + "<item><title>T</title><description>D</description></item>\n"), {"T - D", ""}},
    {"EmptyFields", rss(A + item("", "", "")), {" - ", ""}},
    {"OtherElementAfterItems",
     rss(A + B + "<extra><title>X</title><description>Y</description><link>Z</link></extra>\n"), {"X - Y", "Z"}},
    {"OtherElementWithoutFieldsAfterItems", rss(A + B + "<textInput/>\n"), {" - ", ""}},
    {"ChannelFieldsBeforeTheFirstItemAreNotWalked", rss("<link>channel link</link>\n" + A),
     {"A title - A description", "A link"}},
    {"FieldNamesMatchCase",
     rss("<item><Title>Upper</Title><description>D</description><LINK>L</LINK></item>\n"), {" - D", ""}},
    {"ItemNameMatchesCase", rss("<ITEM><title>T</title><description>D</description><link>L</link></ITEM>\n"),
     Untouched, NoItems},
    {"NoItems", rss(""), Untouched, NoItems},
    // CDATA sections read as text, alone or next to plain text.
    {"CdataIsText", rss(A + item("T", "Intro <![CDATA[<b>bold</b> & more]]>", "L")),
     {"T - Intro bold & more", "L"}},
    // The description's markup is entity-encoded HTML, decoded twice.
    {"EntitiesAreDecoded",
     rss(item("Fish &amp; chips &#233;&#x20AC;", "&lt;p&gt;one &amp;amp; two&lt;/p&gt;", "http://e.com/?a=1&amp;b=2")),
     {"Fish & chips \xC3\xA9\xE2\x82\xAC - one & two", "http://e.com/?a=1&b=2"}},
    {"Latin1FeedBecomesUtf8", rss(item("Caf\xE9", "\xE0 la carte", "L"), "ISO-8859-1"),
     {"Caf\xC3\xA9 - \xC3\xA0 la carte", "L"}},
    // The walk reads all three fields before it clears the list.
    {"ElementInFieldKeepsThePreviousItem", rss(A + item("T", "x <b>y</b>", "L") + C),
     {"A title - A description", "A link"}, NotSingleText},
    {"ElementInFieldOfTheFirstItem", rss(item("T", "D", "<a>L</a>") + C), Untouched, NotSingleText},
    {"CommentInField", rss(item("T", "x <!-- y --> z", "L")), Untouched, NotSingleText},
    {"ParseErrorShowsItsLine",
     rss(A + "<item>\n<title>Fish %1 & chips, served with mushy peas</title>\n</item>\n"), Untouched, {}, 11,
     QStringLiteral("<title>Fish %1 & chips, served with mush")},
    // The quoted line is decoded text, cut after 40 characters, not bytes.
    {"ParseErrorQuotesDecodedText", rss("<item>\n" + Latin1FaultyLine + "\n", "ISO-8859-1"), Untouched, {}, 6,
     QString::fromLatin1(Latin1FaultyLine).left(40)},
    // Regression: a feed written on one line (or a long description) was
    // quoted from the middle of its line.
    {"ParseErrorInALongLineQuotesTheLineStart",
     rss("<item><title>" + QByteArray(1000, 'x') + " & </title></item>\n"), Untouched, {}, 5,
     QStringLiteral("<item><title>") + QString(27, u'x')},
    // Regression: lone CRs ended the quoted line but were not counted.
    {"ParseErrorLineCountsLoneCarriageReturns",
     rss(A + "<item>\n<title>Fish & chips</title>\n</item>\n").replace('\n', '\r'), Untouched, {}, 11,
     QStringLiteral("<title>Fish & chips</title>")},
};

} // namespace

class FeedRefresh : public RefreshFixture, public testing::WithParamInterface<FeedCase>
{
};

TEST_P(FeedRefresh, LeavesTheLastWalkedNodeOrTheError)
{
    const FeedCase &c = GetParam();
    server.setRoute("/feed", CannedResponse::ok(c.feed));

    refresh(server.url("/feed"));

    EXPECT_EQ(news(), c.news);
    if (c.parseErrorLine > 0) {
        ASSERT_EQ(errors.size(), 1);
        // reason CR LF "Line: n" CR LF quoted line; the box may add a full stop.
        const QStringList parts = errors.front().split(QStringLiteral("\r\n"));
        ASSERT_EQ(parts.size(), 3) << errors.front().toStdString();
        EXPECT_FALSE(parts[0].isEmpty());
        EXPECT_EQ(parts[1].toStdString(), "Line: " + std::to_string(c.parseErrorLine));
        EXPECT_EQ(parts[2].toStdString(), plat::TApplication::ErrorBoxText(c.quotedLine).toStdString());
    } else if (!c.error.empty()) {
        EXPECT_EQ(errorBoxes(), Lines{c.error});
    } else {
        EXPECT_EQ(errorBoxes(), Lines{});
    }
    EXPECT_TRUE(Form1->Timer1->Enabled());
    expectCleanedUp();
}

INSTANTIATE_TEST_SUITE_P(Cases, FeedRefresh, testing::ValuesIn(FeedCases),
                         [](const testing::TestParamInfo<FeedCase> &info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// The first refresh of a run against later ones, and refreshes that overlap.

using RefreshSequence = RefreshFixture;

TEST_F(RefreshSequence, FirstRefreshShowsUpdatingUntilTheWalk)
{
    ASSERT_TRUE(news().empty());
    ASSERT_FALSE(Form1->Timer1->Enabled());
    server.setRoute("/feed", slowly(rss(A + B)));

    refreshProbing(server.url("/feed"), [] {
        EXPECT_EQ(news(), (Lines{Updating, ""}));
        EXPECT_TRUE(Form1->Timer1->Enabled());
        EXPECT_EQ(plat::TScreen::Cursor(), plat::crHourGlass);
        const QStringList open = openFeedFiles();
        ASSERT_EQ(open.size(), 1);
        const QFileInfo file(open.front());
        EXPECT_TRUE(file.isFile());
        EXPECT_EQ(file.permissions() & ~(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser),
                  QFile::Permissions());
    });

    EXPECT_EQ(news(), (Lines{"B title - B description", "B link"}));
    EXPECT_EQ(errorBoxes(), Lines{});
    expectCleanedUp();
}

TEST_F(RefreshSequence, LaterRefreshKeepsThePreviousLineUntilTheWalk)
{
    server.setRoute("/first", CannedResponse::ok(rss(A + B)));
    refresh(server.url("/first"));
    ASSERT_EQ(news(), (Lines{"B title - B description", "B link"}));

    // The feed changed meanwhile: the second download is what gets walked.
    server.setRoute("/second", slowly(rss(C + A)));
    refreshProbing(server.url("/second"), [] {
        EXPECT_EQ(news(), (Lines{"B title - B description", "B link", Updating, ""}));
        EXPECT_EQ(plat::TScreen::Cursor(), plat::crHourGlass);
    });

    EXPECT_EQ(news(), (Lines{"A title - A description", "A link"}));
    EXPECT_EQ(errorBoxes(), Lines{});
    expectCleanedUp();
}

TEST_F(RefreshSequence, SameAddressServingANewFeedShowsTheNewFeed)
{
    server.setRoute("/feed", CannedResponse::ok(rss(A + B)));
    refresh(server.url("/feed"));
    server.setRoute("/feed", CannedResponse::ok(rss(C)));
    refresh(server.url("/feed"));

    EXPECT_EQ(news(), (Lines{"C title - C description", "C link"}));
    EXPECT_EQ(server.hits("/feed"), 2);
    EXPECT_EQ(errorBoxes(), Lines{});
}

// A screen reader hears of news once per new line: never while the line
// scrolls, for "Updating information...", for a line that comes back or for
// a refresh that failed.
TEST_F(RefreshSequence, EachNewLineIsAnnouncedOnce)
{
    Lines notices;
    auto *reader = Form1->findChild<plat::AccessibleLine *>();
    ASSERT_NE(reader, nullptr);
    QObject::connect(reader, &plat::AccessibleLine::NoticeShown,
                     [&](const QString &text) { notices.push_back(text.toStdString()); });
    server.setRoute("/b", slowly(rss(A + B)));
    server.setRoute("/a", CannedResponse::ok(rss(C + A)));

    refresh(server.url("/b"));
    for (int tick = 0; tick < 300; ++tick)
        Form1->Timer1Timer(Form1->Timer1);
    refresh(server.url("/b"));
    refresh(server.url("/missing"));
    refresh(server.url("/a"));

    EXPECT_EQ(notices, (Lines{"B title - B description", "A title - A description"}));
    EXPECT_EQ(errorBoxes(), Lines{NotFoundBox});
}

TEST_F(RefreshSequence, FailedLaterRefreshKeepsThePreviousLineFirst)
{
    server.setRoute("/feed", CannedResponse::ok(rss(A)));
    refresh(server.url("/feed"));
    refresh(server.url("/gone"));

    EXPECT_EQ(errorBoxes(), Lines{NotFoundBox});
    EXPECT_EQ(news(), (Lines{"A title - A description", "A link", Updating, ""}));
    EXPECT_TRUE(Form1->Timer1->Enabled());
    expectCleanedUp();

    // And a good feed afterwards brings the list back to two lines.
    refresh(server.url("/feed"));
    EXPECT_EQ(news(), (Lines{"A title - A description", "A link"}));
}

TEST_F(RefreshSequence, MissingParserLibraryMeansNoDomAndTheTickerGoesOn)
{
    plat::XMLDocument::SetParserLibrary(QStringLiteral("libxml2-not-installed.so.2"));
    const auto restore = qScopeGuard([] { plat::XMLDocument::ResetParserLibrary(); });
    server.setRoute("/feed", CannedResponse::ok(rss(A)));
    refresh(server.url("/feed"));

    EXPECT_EQ(errorBoxes(), Lines{"Microsoft MSXML is not installed."});
    EXPECT_EQ(news(), (Lines{Updating, ""}));
    EXPECT_TRUE(Form1->Timer1->Enabled());
    expectCleanedUp();
}

TEST_F(RefreshSequence, RefreshChosenDuringADownloadIsIgnored)
{
    server.setRoute("/feed", slowly(rss(A + B)));
    server.setRoute("/other", CannedResponse::ok(rss(C)));

    refreshProbing(server.url("/feed"), [this] {
        Form2->Edit1->setText(server.url("/other"));
        Form1->xxx1->trigger();
        EXPECT_EQ(news(), (Lines{Updating, ""}));
        EXPECT_EQ(plat::TScreen::Cursor(), plat::crHourGlass);
    });

    EXPECT_EQ(server.hits("/feed"), 1);
    EXPECT_EQ(server.hits("/other"), 0);
    EXPECT_EQ(news(), (Lines{"B title - B description", "B link"}));
    EXPECT_EQ(errorBoxes(), Lines{});
    expectCleanedUp();

    // The guard is lifted afterwards: the next choice refreshes again.
    refresh(server.url("/other"));
    EXPECT_EQ(server.hits("/other"), 1);
    EXPECT_EQ(news(), (Lines{"C title - C description", "C link"}));
}

TEST_F(RefreshSequence, RefreshAfterAFailedWalkIsNotBlocked)
{
    // A refresh that raises must not leave the overlap guard set.
    server.setRoute("/bad", CannedResponse::ok(rss(item("T", "<b>x</b>", "L"))));
    server.setRoute("/good", CannedResponse::ok(rss(C)));
    refresh(server.url("/bad"));
    ASSERT_EQ(errorBoxes(), Lines{NotSingleText});
    refresh(server.url("/good"));
    EXPECT_EQ(news(), (Lines{"C title - C description", "C link"}));
    expectCleanedUp();
}

TEST_F(RefreshSequence, ModalBoxDoesNotHoldBackTheEndOfARefresh)
{
    server.setRoute("/feed", slowly(rss(A + B)));
    startRefresh(server.url("/feed"));
    ASSERT_EQ(openFeedFiles().size(), 1);

    // While the about box is open, wait for the refresh to end under it, then close it.
    struct
    {
        bool boxSeen = false;
        bool endedUnderTheBox = false;
        Lines news;
        bool fileLeft = true;
        plat::TCursor cursor = plat::crHourGlass;
    } seen;
    QDeadlineTimer deadline(30000);
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        QWidget *box = QApplication::activeModalWidget();
        if (!box)
            return;
        seen.boxSeen = true;
        if (RefreshUnderWay() && !deadline.hasExpired())
            return;
        seen.endedUnderTheBox = !RefreshUnderWay();
        seen.news = news();
        seen.fileLeft = !openFeedFiles().isEmpty();
        seen.cursor = plat::TScreen::Cursor();
        box->close();
    });
    poll.start(20);
    Form1->about1->trigger(); // returns once the box is closed

    EXPECT_TRUE(seen.boxSeen);
    EXPECT_TRUE(seen.endedUnderTheBox);
    EXPECT_EQ(seen.news, (Lines{"B title - B description", "B link"}));
    EXPECT_FALSE(seen.fileLeft);
    EXPECT_EQ(seen.cursor, plat::crDefault);
    EXPECT_EQ(errorBoxes(), Lines{});
    expectCleanedUp();
}

// Closing the program during a download stops it silently and removes the file.
TEST_F(RefreshSequence, ClosingDuringADownloadEndsSilently)
{
    server.setRoute("/feed", CannedResponse::stalling(rss(A), 10));
    startRefresh(server.url("/feed"));
    ASSERT_EQ(openFeedFiles().size(), 1);

    delete Form1; // what the application does with its forms once its loop has ended
    Form1 = nullptr;

    EXPECT_FALSE(RefreshUnderWay());
    EXPECT_EQ(openFeedFiles(), QStringList());
    EXPECT_EQ(plat::TScreen::Cursor(), plat::crDefault);
    QCoreApplication::processEvents();
    EXPECT_EQ(errorBoxes(), Lines{});
}

// Another user's link, a file of the user's, a directory or a FIFO, at the
// old fixed path beside the executable or at that name in the folder: the
// refresh neither uses nor touches them.
TEST_F(RefreshSequence, WhatLiesAtTheOldPathStaysUntouched)
{
    server.setRoute("/feed", CannedResponse::ok(rss(A)));
    QTemporaryDir elsewhere;
    ASSERT_TRUE(elsewhere.isValid());
    const QString victim = elsewhere.filePath(QStringLiteral("victim"));
    const QByteArray victimText = "the victim's own file\n";
    const QByteArray usersText = "the user's own file\n";
    ASSERT_TRUE(WriteScratchFile(victim, victimText));
    const QStringList places{
        QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("temp.varuvoveraze.xml")),
        QDir(FeedFileFolder()).filePath(QStringLiteral("temp.varuvoveraze.xml")),
    };

    const struct
    {
        const char *name;
        std::function<bool(const QString &)> plant;
        std::function<bool(const QString &)> untouched;
    } kinds[] = {
        {"Symlink", [&](const QString &path) { return QFile::link(victim, path); },
         [&](const QString &path) {
             QFile file(victim);
             return QFileInfo(path).symLinkTarget() == victim && file.open(QIODevice::ReadOnly)
                 && file.readAll() == victimText;
         }},
        {"RegularFile",
         [&](const QString &path) {
             QFile file(path);
             return file.open(QIODevice::NewOnly) && file.write(usersText) == usersText.size();
         },
         [&](const QString &path) {
             QFile file(path);
             return file.open(QIODevice::ReadOnly) && file.readAll() == usersText;
         }},
        {"Directory", [](const QString &path) { return QDir().mkdir(path); },
         [](const QString &path) { return QFileInfo(path).isDir() && QDir(path).isEmpty(); }},
        {"Fifo", [](const QString &path) { return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0; },
         [](const QString &path) {
             struct stat status;
             return ::lstat(QFile::encodeName(path).constData(), &status) == 0 && S_ISFIFO(status.st_mode);
         }},
    };
    for (const auto &kind : kinds) {
        SCOPED_TRACE(kind.name);
        for (const QString &place : places) {
            ASSERT_FALSE(QFileInfo(place).exists() || QFileInfo(place).isSymLink()) << place.toStdString();
            ASSERT_TRUE(kind.plant(place)) << place.toStdString();
        }
        const auto removePlanted = qScopeGuard([&] {
            for (const QString &place : places) {
                if (!QFile::remove(place))
                    QDir().rmdir(place);
            }
        });
        errors.clear();
        Form1->News->Items.Clear();

        refresh(server.url("/feed"));

        EXPECT_EQ(errorBoxes(), Lines{});
        EXPECT_EQ(news(), (Lines{"A title - A description", "A link"}));
        for (const QString &place : places)
            EXPECT_TRUE(kind.untouched(place)) << place.toStdString();
    }
}

// During the download the file has no name where the file system allows
// it, so nobody can find it and no way of ending the program leaves it
// behind; elsewhere it is named in the folder, private to the user.
TEST_F(RefreshSequence, TheFeedFileHasNoNameWhereItNeedsNone)
{
    const bool nameless = makesNamelessFiles(FeedFileFolder());
    if (!nameless)
        std::cout << "note: " << FeedFileFolder().toStdString() << " makes no files without a name\n";
    server.setRoute("/feed", slowly(rss(A)));
    for (const bool allowed : {true, false}) {
        SCOPED_TRACE(allowed ? "nameless files allowed" : "named files only");
        plat::PrivateFile::SetNamelessAllowed(allowed);
        refreshProbing(server.url("/feed"), [&] {
            const QStringList inFolder = QDir(FeedFileFolder()).entryList(QDir::AllEntries | QDir::System | QDir::Hidden
                                                                          | QDir::NoDotAndDotDot);
            ASSERT_EQ(openFeedFiles().size(), 1);
            if (allowed && nameless) {
                EXPECT_EQ(inFolder, QStringList());
                EXPECT_EQ(FeedFilePath(), QString());
                EXPECT_TRUE(QFile::symLinkTarget(openFeedFiles().front()).endsWith(QStringLiteral(" (deleted)")));
            } else {
                ASSERT_EQ(inFolder.size(), 1);
                EXPECT_TRUE(QRegularExpression(QStringLiteral("^temp\\.varuvoveraze\\.[A-Za-z0-9]{6}\\.xml$"))
                                .match(inFolder.front())
                                .hasMatch())
                    << inFolder.front().toStdString();
                EXPECT_EQ(FeedFilePath(), QDir(FeedFileFolder()).filePath(inFolder.front()));
            }
        });
        EXPECT_EQ(news(), (Lines{"A title - A description", "A link"}));
        expectCleanedUp();
    }
}

// Two programs refresh at the same time in the same folder, where files
// have names: each has a file of its own, and both succeed.
TEST_F(RefreshSequence, TwoProcessesRefreshAtOnce)
{
    if (qEnvironmentVariableIsSet(SharedFeedFolderVariable))
        GTEST_SKIP() << "already the second process";
    plat::PrivateFile::SetNamelessAllowed(false);
    QProcess other;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(SharedFeedFolderVariable), FeedFileFolder());
    other.setProcessEnvironment(environment);
    other.setProcessChannelMode(QProcess::ForwardedChannels);
    other.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=RefreshSequence.FirstRefreshShowsUpdatingUntilTheWalk")});
    ASSERT_TRUE(other.waitForStarted());
    const auto entries = [] {
        return QDir(FeedFileFolder()).entryList(QDir::Files | QDir::NoDotAndDotDot).size();
    };
    // The other one's download is under way once its file is there.
    ASSERT_TRUE(QTest::qWaitFor([&] { return entries() == 1 || other.state() == QProcess::NotRunning; }, 60000));
    ASSERT_EQ(entries(), 1) << "the other process ended before its download was seen";

    server.setRoute("/feed", slowly(rss(C)));
    refreshProbing(server.url("/feed"), [&] { EXPECT_EQ(entries(), 2); });

    EXPECT_EQ(news(), (Lines{"C title - C description", "C link"}));
    EXPECT_EQ(errorBoxes(), Lines{});
    // It may have ended while this one refreshed: waitForFinished is false then.
    ASSERT_TRUE(other.state() == QProcess::NotRunning || other.waitForFinished(60000));
    EXPECT_EQ(other.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(other.exitCode(), 0);
    expectCleanedUp();
}

// What another process may do at the file's name while the download runs
// (the test plays it, in the folder it owns): swap in a file of its own,
// put a link to a victim's file or to a huge sparse file there, or delete
// it. The download writes, and the load reads, the file that was made, so
// the refresh walks what the server sent and nothing else is read or
// written.
TEST_F(RefreshSequence, WhatHappensAtTheFilesNameMeanwhileChangesNothing)
{
    plat::PrivateFile::SetNamelessAllowed(false); // only a named file can be got at
    QTemporaryDir elsewhere;
    ASSERT_TRUE(elsewhere.isValid());
    const QString victim = elsewhere.filePath(QStringLiteral("victim"));
    const QByteArray victimText = "<rss><channel><item><title>VICTIM SECRET</title></item></channel></rss>\n";
    const QString sparse = elsewhere.filePath(QStringLiteral("sparse"));
    const QByteArray othersText = "<rss><channel><item><title>THEIRS</title></item></channel></rss>\n";
    {
        QFile file(victim);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(victimText);
        QFile huge(sparse);
        ASSERT_TRUE(huge.open(QIODevice::WriteOnly) && huge.resize(qint64(3) << 30));
    }
    const auto plantFile = [&](const QString &path) {
        QFile file(path);
        return file.open(QIODevice::NewOnly) && file.write(othersText) == othersText.size();
    };
    const struct
    {
        const char *name;
        std::function<bool(const QString &)> attack;
    } attacks[] = {
        {"swapped for another file",
         [&](const QString &path) { return QFile::rename(path, path + ".moved") && plantFile(path); }},
        {"replaced by a link to a private file",
         [&](const QString &path) { return QFile::remove(path) && QFile::link(victim, path); }},
        {"replaced by a link to a huge sparse file",
         [&](const QString &path) { return QFile::remove(path) && QFile::link(sparse, path); }},
        {"deleted", [](const QString &path) { return QFile::remove(path); }},
    };
    server.setRoute("/feed", slowly(rss(A + B)));
    for (const auto &attack : attacks) {
        SCOPED_TRACE(attack.name);
        errors.clear();
        QString path;
        refreshProbing(server.url("/feed"), [&] {
            path = FeedFilePath();
            EXPECT_TRUE(attack.attack(path));
        });
        EXPECT_EQ(news(), (Lines{"B title - B description", "B link"}));
        EXPECT_EQ(errorBoxes(), Lines{});
        QFile file(victim);
        EXPECT_TRUE(file.open(QIODevice::ReadOnly) && file.readAll() == victimText);
        EXPECT_EQ(QFileInfo(sparse).size(), qint64(3) << 30);
        // What another process put at the name is not the refresh's to remove.
        QFile::remove(path);
        QFile::remove(path + ".moved");
        expectCleanedUp();
    }
}

// A temp folder that cannot hold the file safely ends the refresh in a box
// that names it, not in the network's message.
TEST_F(RefreshSequence, AnUnusableTempFolderIsNamedInTheBox)
{
    QTemporaryDir scratch;
    ASSERT_TRUE(scratch.isValid());
    const QString missing = scratch.filePath(QStringLiteral("missing"));
    const QString file = scratch.filePath(QStringLiteral("file"));
    const QString open = scratch.filePath(QStringLiteral("open"));
    const QString others = scratch.filePath(QStringLiteral("others"));
    const QString sticky = scratch.filePath(QStringLiteral("sticky"));
    ASSERT_TRUE(QFile(file).open(QIODevice::WriteOnly));
    for (const QString &folder : {open, others, sticky})
        ASSERT_TRUE(QDir().mkdir(folder));
    ASSERT_EQ(::chmod(QFile::encodeName(open).constData(), 0777), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(sticky).constData(), 01777), 0);
    const bool asRoot = ::geteuid() == 0;
    if (asRoot) {
        ASSERT_EQ(::chown(QFile::encodeName(others).constData(), 65534, 65534), 0);
    }

    const std::string prefix = "Cannot make the temporary feed file: ";
    const struct
    {
        QString folder;
        Lines boxes;
        bool needsRoot = false;
    } rows[] = {
        {missing, {prefix + "the folder " + missing.toStdString() + " does not exist."}},
        {file, {prefix + file.toStdString() + " is not a folder."}},
        {open, {prefix + "the folder " + open.toStdString() + " is writable by other users."}},
        {others, {prefix + "the folder " + others.toStdString() + " belongs to another user."}, true},
        {sticky, {}},
    };
    const QByteArray savedTemp = qgetenv("TMPDIR");
    const auto restore = qScopeGuard([&] { qputenv("TMPDIR", savedTemp); });
    qputenv("XDG_RUNTIME_DIR", "");
    server.setRoute("/feed", CannedResponse::ok(rss(A)));
    for (const auto &row : rows) {
        if (row.needsRoot && !asRoot)
            continue;
        SCOPED_TRACE(row.folder.toStdString());
        qputenv("TMPDIR", QFile::encodeName(row.folder));
        errors.clear();
        refresh(server.url("/feed"));
        EXPECT_EQ(errorBoxes(), row.boxes);
        EXPECT_EQ(server.hits("/feed") > 0, row.boxes.empty());
    }
    EXPECT_TRUE(QDir(sticky).isEmpty());
    EXPECT_TRUE(QDir(open).isEmpty());
}
