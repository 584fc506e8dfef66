#include "urldownload.h"

#include "exceptions.h"
#include "urlfetch.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QMutex>
#include <QMutexLocker>
#include <QProcess>
#include <QScopeGuard>
#include <QTimer>

#include <grp.h>
#include <pwd.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#ifdef Q_OS_LINUX
#include <sys/prctl.h>
#include <csignal>
#endif

namespace plat {
namespace {

// Quiet unless enabled, e.g. QT_LOGGING_RULES="plat.download.info=true": why
// each download failed, in the helper's words. A missing or refused helper
// always warns.
Q_LOGGING_CATEGORY(lcDownload, "plat.download", QtWarningMsg)

// Abort() and AbortAll() may come from any thread, so the waiting loop looks
// for them rather than being told.
constexpr std::chrono::milliseconds AbortCheckInterval(50);

// Bumped by AbortAll(); a transfer that started under another value gives up.
std::atomic<unsigned> abortGeneration = 0;

// The helper keeps the overall limit itself; this much later the action
// stops a helper that did not, so Execute() never outlasts the limit by more.
constexpr std::chrono::milliseconds HelperGrace = std::chrono::seconds(5);

// The running program's file, symbolic links resolved; Qt knows it only once
// the application object exists.
QFileInfo programFile()
{
    if (QCoreApplication::instance())
        return QFileInfo(QCoreApplication::applicationFilePath());
    return QFileInfo(QFile::symLinkTarget(QStringLiteral("/proc/self/exe")));
}

// The account and group databases are read at most this far: past it a
// group counts as shared, so a huge or endless directory service costs a
// bounded wait and refuses the helper.
constexpr int MaxAccountsScanned = 100000;
constexpr std::size_t MaxRecordBytes = 1 << 20;

// Calls lookup(buffer, size) with a growing buffer while it reports ERANGE;
// returns its last error.
template<class Lookup>
int lookUpRecord(std::vector<char> &buffer, Lookup lookup)
{
    for (buffer.resize(4096);; buffer.resize(buffer.size() * 2)) {
        const int error = lookup(buffer.data(), buffer.size());
        if (error != ERANGE || buffer.size() * 2 > MaxRecordBytes)
            return error;
    }
}

// Who may write as a member of a group: this user, root, or another (named).
struct Membership
{
    bool holdsSelf = false;
    QString other; // why another user may, empty when none can
};

// The members the group lists.
Membership listedMembers(const struct group &record)
{
    Membership membership;
    std::vector<char> buffer;
    int listed = 0;
    for (char **name = record.gr_mem; name && *name; ++name) {
        if (++listed > MaxAccountsScanned)
            return {false, QStringLiteral("it lists too many members to check")};
        struct passwd user{};
        struct passwd *member = nullptr;
        if (lookUpRecord(buffer, [&](char *data, std::size_t size) {
                return ::getpwnam_r(*name, &user, data, size, &member);
            }) != 0 || !member)
            return {false, QStringLiteral("its member %1 is unknown").arg(QString::fromLocal8Bit(*name))};
        if (member->pw_uid != ::geteuid() && member->pw_uid != 0)
            return {false, QStringLiteral("user %1 is in it").arg(QString::fromLocal8Bit(*name))};
        membership.holdsSelf = membership.holdsSelf || member->pw_uid == ::geteuid();
    }
    return membership;
}

// The users whose primary group it is, which the group does not list.
Membership primaryMembers(gid_t gid)
{
    // The account database is one cursor for the whole process.
    static QBasicMutex accountsCursor;
    const QMutexLocker lock(&accountsCursor);
    ::setpwent();
    const auto closeCursor = qScopeGuard([] { ::endpwent(); });
    Membership membership;
    std::vector<char> buffer;
    struct passwd user{};
    struct passwd *entry = nullptr;
    for (int scanned = 0;; ++scanned) {
        if (scanned == MaxAccountsScanned)
            return {false, QStringLiteral("there are too many users to check")};
        const int error = lookUpRecord(buffer, [&](char *data, std::size_t size) {
            return ::getpwent_r(&user, data, size, &entry);
        });
        if (error == ENOENT)
            return membership; // past the last account
        if (error != 0 || !entry)
            return {false, QStringLiteral("the users cannot be read")};
        if (entry->pw_gid != gid)
            continue;
        if (entry->pw_uid != ::geteuid() && entry->pw_uid != 0)
            return {false, QStringLiteral("user %1 is in it").arg(QString::fromLocal8Bit(entry->pw_name))};
        membership.holdsSelf = membership.holdsSelf || entry->pw_uid == ::geteuid();
    }
}

// Why a user other than this one and root may write as a member of the group,
// as the system sees its members; empty when the group holds this user alone. A group that does not
// hold this user counts as another's: a set-group-ID program can hand it to
// anybody.
QString otherMemberOf(gid_t gid)
{
    std::vector<char> buffer;
    struct group record{};
    struct group *found = nullptr;
    if (lookUpRecord(buffer, [&](char *data, std::size_t size) {
            return ::getgrgid_r(gid, &record, data, size, &found);
        }) != 0 || !found)
        return QStringLiteral("it is unknown");
    const Membership listed = listedMembers(record);
    if (!listed.other.isEmpty())
        return listed.other;
    const Membership primary = primaryMembers(gid);
    if (!primary.other.isEmpty())
        return primary.other;
    return listed.holdsSelf || primary.holdsSelf ? QString() : QStringLiteral("this user is not in it");
}

// How a user other than root and this one could replace or change what lies
// at path: as its owner, or through its mode; empty when no other user can. A
// folder with the sticky bit (such as /tmp) lets others add entries there but
// not replace ours. Write access for the group is safe when the group holds
// this user alone: the user's private group, with umask 002.
QString howOthersCanChange(const QString &path, bool isFolder)
{
    struct stat status{};
    if (::stat(QFile::encodeName(path).constData(), &status) != 0)
        return path + QStringLiteral(" cannot be examined");
    if (status.st_uid != 0 && status.st_uid != ::geteuid())
        return path + QStringLiteral(" belongs to user %1").arg(status.st_uid);
    if (isFolder && (status.st_mode & S_ISVTX))
        return {};
    if (status.st_mode & S_IWOTH)
        return path + QStringLiteral(" is writable by others");
    if (status.st_mode & S_IWGRP) {
        if (const QString other = otherMemberOf(status.st_gid); !other.isEmpty())
            return path + QStringLiteral(" is writable by group %1: %2").arg(status.st_gid).arg(other);
    }
    return {};
}

// Why the helper at path, links resolved, must not run; empty when it may.
// Every folder up to the root counts: whoever can rename one of them can put
// another helper in its place.
QString refusal(const QString &path)
{
    const QFileInfo helper(path);
    if (!helper.isFile() || !helper.isExecutable())
        return QStringLiteral("not an executable file");
    if (QString why = howOthersCanChange(path, false); !why.isEmpty())
        return why;
    for (QDir folder = helper.dir();; folder.cdUp()) {
        if (QString why = howOthersCanChange(folder.path(), true); !why.isEmpty())
            return why;
        if (folder.isRoot())
            return {};
    }
}

// The helper lies at one path relative to the program's folder, set by the
// build and the install rules alike (CMakeLists.txt). Nothing else is tried:
// not PATH, not the working directory, not a file beside the program, any of
// which another user may have planted. path is the helper's, links resolved,
// when it may run; else why says why not.
DownloadError findHelper(QString &path, QString &why)
{
    const QString expected = QDir::cleanPath(programFile().absolutePath() + QLatin1Char('/')
                                             + QString::fromUtf8(URLFETCH_FROM_PROGRAM_DIR));
    path = QFileInfo(expected).canonicalFilePath();
    DownloadError found = DownloadError::None;
    if (path.isEmpty()) {
        why = QStringLiteral("%1 is missing").arg(expected);
        found = DownloadError::HelperMissing;
    } else if (const QString refused = refusal(path); !refused.isEmpty()) {
        why = QStringLiteral("%1 is refused: %2").arg(path, refused);
        found = DownloadError::HelperRefused;
    }
    if (found != DownloadError::None)
        qCWarning(lcDownload).noquote() << "download helper" << why;
    return found;
}

// The one place where the helper's exit status becomes ours: the same list,
// less what only this side reports.
DownloadError translate(const QProcess &helper)
{
    if (helper.exitStatus() != QProcess::NormalExit)
        return DownloadError::Other;
    const int status = helper.exitCode();
    if (status < int(DownloadError::None) || status > int(urlfetch::LastExitStatus) || status == int(DownloadError::Usage))
        return DownloadError::Other;
    return DownloadError(status);
}

// The helper says a few lines at most; more is not read.
constexpr qint64 MaxReportBytes = 4096;
constexpr qsizetype MaxHelperSaid = 200;

// The helper's line of report, made safe to show: printable ASCII alone, cut
// short.
QString printable(const QByteArray &line)
{
    QString text;
    for (const char c : line.left(MaxHelperSaid)) {
        if (c >= ' ' && c <= '~')
            text += QLatin1Char(c);
    }
    return text.trimmed();
}

// In the helper's process, between fork and exec: every descriptor but its
// standard three is closed at the exec, so that none that this program
// inherited or opened (a file, a socket, the X connection) reaches the
// helper. Only async-signal-safe calls: close_range() where the kernel has
// it (Linux 5.11), else each descriptor up to the process's limit.
void keepOnlyStandardDescriptors()
{
    if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) == 0)
        return;
    struct rlimit limit;
    const rlim_t last = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY
                            ? std::min<rlim_t>(limit.rlim_cur, 1 << 20)
                            : 1024;
    for (int fd = 3; rlim_t(fd) < last; ++fd) {
        const int flags = ::fcntl(fd, F_GETFD);
        if (flags >= 0)
            ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
    }
}

} // namespace

DownLoadURL::DownLoadURL() = default;

DownLoadURL::~DownLoadURL() = default;

void DownLoadURL::AbortAll()
{
    ++abortGeneration;
}

DownloadError DownLoadURL::CheckHelper(QString *why)
{
    QString path;
    QString reason;
    const DownloadError found = findHelper(path, reason);
    if (why)
        *why = reason;
    return found;
}

void DownLoadURL::Execute()
{
    m_failure = {};
    m_failure.error = download();
    if (m_failure.error != DownloadError::None)
        throw Exception(QStringLiteral("Error downloading URL: %1").arg(m_url));
}

QStringList DownLoadURL::helperArguments() const
{
    // The helper adds its libcurl version to the user agent.
    QString agent = QCoreApplication::applicationName();
    const QString version = QCoreApplication::applicationVersion();
    if (!agent.isEmpty() && !version.isEmpty())
        agent += QLatin1Char('/') + version;
    const auto option = [](const char *name, const QString &value) {
        return QStringLiteral("--%1=%2").arg(QLatin1String(name), value);
    };
    return {
        option(urlfetch::ConnectTimeoutOption, QString::number(m_limits.connectTimeout.count())),
        option(urlfetch::StallTimeoutOption, QString::number(m_limits.stallTimeout.count())),
        option(urlfetch::TotalTimeoutOption, QString::number(m_limits.totalTimeout.count())),
        option(urlfetch::MaxBytesOption, QString::number(m_limits.maxBytes)),
        option(urlfetch::UserAgentOption, agent),
    };
}

DownloadError DownLoadURL::download()
{
    const unsigned generation = abortGeneration;
    QString program;
    QString why;
    if (const DownloadError found = findHelper(program, why); found != DownloadError::None)
        return found;
    if (m_fd < 0)
        return DownloadError::WriteFailed;

    QProcess helper;
    // Run by this exact path: QProcess searches PATH only for a bare name.
    helper.setProgram(program);
    helper.setArguments(helperArguments());
    helper.setStandardOutputFile(QProcess::nullDevice());
#ifdef Q_OS_LINUX
    const pid_t parent = ::getpid();
#endif
    // The body goes into the caller's file through the helper's standard
    // output, set up here after QProcess set up its own: the helper is
    // handed the file itself, not a name to open.
    const int fd = m_fd;
    helper.setChildProcessModifier([=] {
#ifdef Q_OS_LINUX
        // Should this program die, its helper goes with it instead of
        // finishing a download that nobody reads.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent)
            ::_exit(127);
#endif
        if (::dup2(fd, STDOUT_FILENO) < 0)
            ::_exit(127);
        keepOnlyStandardDescriptors();
    });
    helper.start();
    if (!helper.waitForStarted(-1)) {
        qCWarning(lcDownload).noquote() << "cannot start" << program << helper.errorString();
        return DownloadError::Other;
    }
    // Through a pipe of this process and the helper alone: a command line
    // or an environment is there for every user to read. Past the longest
    // address the helper takes, a byte more tells it that this one is
    // longer; the rest is not sent.
    helper.write(m_url.toUtf8().left(qsizetype(urlfetch::MaxAddressBytes) + 2));
    helper.closeWriteChannel();
    if (const DownloadError stopped = waitForHelper(helper, generation); stopped != DownloadError::None)
        return stopped;

    const DownloadError error = translate(helper);
    if (error != DownloadError::None)
        readReport(helper);
    return error;
}

// What the helper said on its way out: the status code of an answer that
// was not 2xx, and its own words.
void DownLoadURL::readReport(QProcess &helper)
{
    helper.setReadChannel(QProcess::StandardError);
    const QByteArray report = helper.read(MaxReportBytes);
    qCInfo(lcDownload).noquote() << QString::fromLocal8Bit(report).trimmed();
    for (const QByteArray &line : report.split('\n')) {
        if (!line.startsWith(urlfetch::ReportPrefix))
            continue;
        const QByteArray why = line.mid(qstrlen(urlfetch::ReportPrefix));
        m_failure.helperSaid = printable(why);
        if (why.startsWith(urlfetch::HttpStatusReport)) {
            const int status = why.mid(qstrlen(urlfetch::HttpStatusReport)).toInt();
            m_failure.httpStatus = status >= 100 && status <= 999 ? status : 0;
        }
    }
}

// Waits for the helper while this thread keeps dispatching its events, so a
// ticker scrolls on and windows repaint during a download. None once the
// helper has ended by itself; Aborted or TimedOut when it had to be stopped:
// an abort, the application quitting, or the helper outliving its limit.
DownloadError DownLoadURL::waitForHelper(QProcess &helper, unsigned generation)
{
    const QDeadlineTimer deadline(m_limits.totalTimeout + HelperGrace);
    const auto abortRequested = [&] { return m_aborted || abortGeneration != generation; };
    const auto mustStop = [&] { return abortRequested() || deadline.hasExpired(); };
    if (QCoreApplication::instance()) {
        QEventLoop loop;
        QObject::connect(&helper, &QProcess::finished, &loop, &QEventLoop::quit);
        QTimer stopCheck;
        QObject::connect(&stopCheck, &QTimer::timeout, &loop, [&] {
            if (mustStop())
                loop.quit();
        });
        stopCheck.start(AbortCheckInterval);
        if (helper.state() != QProcess::NotRunning && !mustStop())
            loop.exec();
    } else {
        while (helper.state() != QProcess::NotRunning && !mustStop())
            helper.waitForFinished(int(AbortCheckInterval.count()));
    }
    if (helper.state() == QProcess::NotRunning)
        return DownloadError::None;
    // The loop also ends when the application quits; the helper must not
    // outlive this call.
    helper.kill();
    helper.waitForFinished(-1);
    return deadline.hasExpired() && !abortRequested() ? DownloadError::TimedOut : DownloadError::Aborted;
}

} // namespace plat
