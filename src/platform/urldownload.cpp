#include "urldownload.h"

#include "exceptions.h"
#include "urlfetch.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QProcess>
#include <QTimer>

#ifdef Q_OS_LINUX
#include <sys/prctl.h>
#include <csignal>
#include <unistd.h>
#endif

namespace plat {
namespace {

// Quiet unless enabled, e.g. QT_LOGGING_RULES="plat.download.info=true": why
// each download failed, in the helper's words. A missing helper always warns.
Q_LOGGING_CATEGORY(lcDownload, "plat.download", QtWarningMsg)

// Abort() and AbortAll() may come from any thread, so the waiting loop looks
// for them rather than being told.
constexpr std::chrono::milliseconds AbortCheckInterval(50);

// Bumped by AbortAll(); a transfer that started under another value gives up.
std::atomic<unsigned> abortGeneration = 0;

// The running program's file, symbolic links resolved; Qt knows it only once
// the application object exists.
QFileInfo programFile()
{
    if (QCoreApplication::instance())
        return QFileInfo(QCoreApplication::applicationFilePath());
    return QFileInfo(QFile::symLinkTarget(QStringLiteral("/proc/self/exe")));
}

// An installed <prefix>/bin/<program> finds its helper in
// <prefix>/libexec/<program>/; next comes one beside the program; a program
// run from the build tree falls back on the helper built there.
QString findHelper()
{
    const QFileInfo program = programFile();
    const QDir programDir = program.absoluteDir();
    const QString fileName = QString::fromUtf8(URLFETCH_FILE_NAME);
    QStringList candidates{
        programDir.filePath(QString::fromUtf8(URLFETCH_LIBEXEC_FROM_BIN) + QLatin1Char('/') + program.fileName()
                            + QLatin1Char('/') + fileName),
        programDir.filePath(fileName),
    };
    const QString buildDir = QDir(QString::fromUtf8(URLFETCH_BUILD_DIR)).canonicalPath();
    if (!buildDir.isEmpty() && program.canonicalFilePath().startsWith(buildDir + QLatin1Char('/')))
        candidates.append(QString::fromUtf8(URLFETCH_BUILD_FILE));

    for (const QString &candidate : std::as_const(candidates)) {
        const QFileInfo helper(candidate);
        if (helper.isFile() && helper.isExecutable())
            return helper.absoluteFilePath();
    }
    qCWarning(lcDownload) << "no download helper among" << candidates;
    return {};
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
        QStringLiteral("--connect-timeout-ms=%1").arg(m_connectTimeout.count()),
        QStringLiteral("--stall-timeout-ms=%1").arg(m_stallTimeout.count()),
        QStringLiteral("--max-bytes=%1").arg(m_maxFileSize),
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
    if (!waitForHelper(helper, generation))
        return DownloadError::Aborted;

    const DownloadError error = translate(helper);
    if (error != DownloadError::None)
        qCInfo(lcDownload).noquote() << m_url << QString::fromLocal8Bit(helper.readAllStandardError()).trimmed();
    return error;
}

// Waits for the helper while this thread keeps dispatching its events, so a
// ticker scrolls on and windows repaint during a download. False when the
// helper had to be stopped: an abort, or the application quitting.
bool DownLoadURL::waitForHelper(QProcess &helper, unsigned generation)
{
    const auto abortRequested = [&] { return m_aborted || abortGeneration != generation; };
    if (QCoreApplication::instance()) {
        QEventLoop loop;
        QObject::connect(&helper, &QProcess::finished, &loop, &QEventLoop::quit);
        QTimer abortCheck;
        QObject::connect(&abortCheck, &QTimer::timeout, &loop, [&] {
            if (abortRequested())
                loop.quit();
        });
        abortCheck.start(AbortCheckInterval);
        if (helper.state() != QProcess::NotRunning && !abortRequested())
            loop.exec();
    } else {
        while (helper.state() != QProcess::NotRunning && !abortRequested())
            helper.waitForFinished(int(AbortCheckInterval.count()));
    }
    if (helper.state() == QProcess::NotRunning)
        return true;
    // The loop also ends when the application quits; the helper must not
    // outlive this call.
    helper.kill();
    helper.waitForFinished(-1);
    return false;
}

} // namespace plat
