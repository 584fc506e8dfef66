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
// which another user may have planted. Empty when it is missing or refused.
QString findHelper()
{
    const QString expected = QDir::cleanPath(programFile().absolutePath() + QLatin1Char('/')
                                             + QString::fromUtf8(URLFETCH_FROM_PROGRAM_DIR));
    const QString path = QFileInfo(expected).canonicalFilePath();
    if (path.isEmpty()) {
        qCWarning(lcDownload).noquote() << "no download helper at" << expected;
        return {};
    }
    const QString why = refusal(path);
    if (!why.isEmpty()) {
        qCWarning(lcDownload).noquote() << "download helper" << path << "refused:" << why;
        return {};
    }
    // Run by this exact path: QProcess searches PATH only for a bare name.
    return path;
}

// The one place where the helper's exit status becomes ours.
DownloadError translate(const QProcess &helper)
{
    using urlfetch::Exit;
    if (helper.exitStatus() != QProcess::NormalExit)
        return DownloadError::Other;
    switch (Exit(helper.exitCode())) {
    case Exit::Ok:
        return DownloadError::None;
    case Exit::CannotConnect:
        return DownloadError::CannotConnect;
    case Exit::TimedOut:
        return DownloadError::TimedOut;
    case Exit::TooLarge:
        return DownloadError::TooLarge;
    case Exit::HttpStatus:
        return DownloadError::HttpStatus;
    case Exit::BadScheme:
        return DownloadError::BadScheme;
    case Exit::TooManyRedirects:
        return DownloadError::TooManyRedirects;
    case Exit::WriteFailed:
        return DownloadError::WriteFailed;
    case Exit::Other:
    case Exit::Usage:
        break;
    }
    // Also any status that is not the helper's own, such as the loader's 127.
    return DownloadError::Other;
}

} // namespace

DownLoadURL::DownLoadURL() = default;

DownLoadURL::~DownLoadURL() = default;

void DownLoadURL::AbortAll()
{
    ++abortGeneration;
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
    return {
        QStringLiteral("--connect-timeout-ms=%1").arg(m_limits.connectTimeout.count()),
        QStringLiteral("--stall-timeout-ms=%1").arg(m_limits.stallTimeout.count()),
        QStringLiteral("--total-timeout-ms=%1").arg(m_limits.totalTimeout.count()),
        QStringLiteral("--max-bytes=%1").arg(m_limits.maxBytes),
        QStringLiteral("--user-agent=") + agent,
        // Whatever they start with, the URL and the file name come after "--"
        // and so are never taken for options.
        QStringLiteral("--"),
        m_url,
        m_fileName,
    };
}

DownloadError DownLoadURL::download()
{
    const unsigned generation = abortGeneration;
    const QString program = findHelper();
    if (program.isEmpty())
        return DownloadError::Other;

    QProcess helper;
    helper.setProgram(program);
    helper.setArguments(helperArguments());
    helper.setStandardInputFile(QProcess::nullDevice());
    helper.setStandardOutputFile(QProcess::nullDevice());
#ifdef Q_OS_LINUX
    // Should this program die, its helper goes with it instead of finishing
    // a download that nobody reads.
    const pid_t parent = ::getpid();
    helper.setChildProcessModifier([parent] {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent)
            ::_exit(127);
    });
#endif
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
