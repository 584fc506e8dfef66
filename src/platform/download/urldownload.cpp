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
#include <QProcess>
#include <QTimer>

#include <sys/stat.h>
#include <unistd.h>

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

// How a user other than root and this one could replace or change what lies
// at path: as its owner, or through its mode; empty when no other user can. A
// folder with the sticky bit (such as /tmp) lets others add entries there but
// not replace ours.
QString howOthersCanChange(const QString &path, bool isFolder)
{
    struct stat status{};
    if (::stat(QFile::encodeName(path).constData(), &status) != 0)
        return path + QStringLiteral(" cannot be examined");
    if (status.st_uid != 0 && status.st_uid != ::geteuid())
        return path + QStringLiteral(" belongs to user %1").arg(status.st_uid);
    const bool othersMayWrite = status.st_mode & (S_IWGRP | S_IWOTH);
    if (othersMayWrite && !(isFolder && (status.st_mode & S_ISVTX)))
        return path + QStringLiteral(" is writable by group or others");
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
    if (status < int(DownloadError::None) || status > int(DownloadError::WriteFailed)
        || status == int(DownloadError::Usage))
        return DownloadError::Other;
    return DownloadError(status);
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
    m_lastError = download();
    if (m_lastError != DownloadError::None)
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
        // Whatever it starts with, the URL comes after "--" and so is never
        // taken for an option.
        QStringLiteral("--"),
        m_url,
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
    helper.setStandardInputFile(QProcess::nullDevice());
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
    });
    helper.start();
    if (!helper.waitForStarted(-1)) {
        qCWarning(lcDownload).noquote() << "cannot start" << program << helper.errorString();
        return DownloadError::Other;
    }
    if (const DownloadError stopped = waitForHelper(helper, generation); stopped != DownloadError::None)
        return stopped;

    const DownloadError error = translate(helper);
    if (error != DownloadError::None)
        qCInfo(lcDownload).noquote() << m_url << QString::fromLocal8Bit(helper.readAllStandardError()).trimmed();
    return error;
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
