#include "Unit1.h"

#include "Unit2.h"
#include "application.h"
#include "exceptions.h"
#include "httpreason.h"
#include "privatefile.h"
#include "urldownload.h"

#include <QDeadlineTimer>
#include <QPointer>
#include <QScopeGuard>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>

plat::DownloadLimits FeedDownloadLimits;

namespace {

const QString FeedFileStem = QStringLiteral("temp.varuvoveraze");
const QString FeedFileSuffix = QStringLiteral(".xml");
constexpr std::chrono::milliseconds AbortRepeatInterval(20);
// How long a worker that was asked to stop may take before the program ends
// without it; it needs a few milliseconds.
constexpr std::chrono::milliseconds WorkerStopLimit(600);
constexpr std::chrono::milliseconds ReleaseMemoryDelay(1000);

// What a refresh says when something on this machine, not the network,
// keeps the feed from being fetched.
QString FeedFileMessage(const QString &why)
{
    return QStringLiteral("Cannot make the temporary feed file: %1").arg(why);
}

QString HelperMessage(const QString &why)
{
    return QStringLiteral("Cannot run the download helper: %1").arg(why);
}

const QString CannotConnectMessage = QStringLiteral("Unable to connect to the Internet, make sure you are connected!");

QString Seconds(std::chrono::milliseconds time)
{
    if (time % std::chrono::seconds(1) != std::chrono::milliseconds(0))
        return QStringLiteral("%1 milliseconds").arg(time.count());
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(time).count();
    return seconds == 1 ? QStringLiteral("1 second") : QStringLiteral("%1 seconds").arg(seconds);
}

QString Bytes(qint64 bytes)
{
    constexpr qint64 KiB = 1024;
    constexpr qint64 MiB = 1024 * KiB;
    if (bytes % MiB == 0)
        return QStringLiteral("%1 MiB").arg(bytes / MiB);
    return bytes % KiB == 0 ? QStringLiteral("%1 KiB").arg(bytes / KiB) : QStringLiteral("%1 bytes").arg(bytes);
}

QString HttpAnswer(int status)
{
    if (status == 0)
        return QStringLiteral("The server's answer was not a success.");
    const QString reason = plat::HttpReasonPhrase(status);
    return reason.isEmpty() ? QStringLiteral("The server answered %1.").arg(status)
                            : QStringLiteral("The server answered %1 %2.").arg(status).arg(reason);
}

// The failed download's cause in plain words, one sentence, for the line
// under the connection message. folder is where the feed was to be written.
QString DownloadFailureLine(const plat::DownloadFailure &failure, const QString &url, const QString &folder)
{
    using plat::DownloadError;
    const plat::DownloadLimits &limits = FeedDownloadLimits;
    switch (failure.error) {
    case DownloadError::HttpStatus:
        return HttpAnswer(failure.httpStatus);
    case DownloadError::CannotConnect:
        return QStringLiteral("The server could not be reached.");
    case DownloadError::HostUnknown:
        return QStringLiteral("The server's name could not be found.");
    case DownloadError::ConnectTimedOut:
        return QStringLiteral("The server did not answer within %1.").arg(Seconds(limits.connectTimeout));
    case DownloadError::Stalled:
        return QStringLiteral("The server sent nothing for %1.").arg(Seconds(limits.stallTimeout));
    case DownloadError::TimedOut:
        return QStringLiteral("The download took longer than %1.").arg(Seconds(limits.totalTimeout));
    case DownloadError::CutShort:
        return QStringLiteral("The connection ended before the whole feed had come.");
    case DownloadError::TooLarge:
        return QStringLiteral("The feed is larger than %1.").arg(Bytes(limits.maxBytes));
    case DownloadError::BadAddress:
        if (url.isEmpty())
            return QStringLiteral("The feed address is empty.");
        if (url.toUtf8().size() > qsizetype(plat::MaxAddressBytes))
            return QStringLiteral("The feed address is longer than %1.").arg(Bytes(qint64(plat::MaxAddressBytes)));
        return QStringLiteral("The feed address is not a valid web address.");
    case DownloadError::BadScheme:
        return QStringLiteral("The feed address is not an http or https address.");
    case DownloadError::BadRedirect:
        return QStringLiteral("The server redirected to an address that is not http or https.");
    case DownloadError::TooManyRedirects:
        return QStringLiteral("The server redirected more than %1 times.").arg(plat::MaxRedirects);
    case DownloadError::BadReply:
        return QStringLiteral("The server's answer is not valid HTTP.");
    case DownloadError::BadEncoding:
        return QStringLiteral("The server sent the feed in a broken or unknown content encoding.");
    case DownloadError::SecureConnectionFailed:
        return QStringLiteral("No secure connection to the server could be made.");
    case DownloadError::NoSpace:
        return QStringLiteral("The folder %1 has no room for the feed.").arg(folder);
    case DownloadError::WriteFailed:
        return QStringLiteral("The feed could not be written in the folder %1.").arg(folder);
    case DownloadError::Aborted:
        return QStringLiteral("The download was stopped.");
    case DownloadError::HelperMissing:
    case DownloadError::HelperRefused:
        return QStringLiteral("The download helper could not be run.");
    case DownloadError::None:
    case DownloadError::Usage:
    case DownloadError::Other:
        break;
    }
    QString said = failure.helperSaid;
    while (said.endsWith(QLatin1Char('.')))
        said.chop(1);
    return said.isEmpty() ? QStringLiteral("The download failed.") : QStringLiteral("The download failed: %1.").arg(said);
}

// One refresh's download, load and walk, done on a worker thread so that the
// ticker keeps its pace and no modal box of the GUI thread holds them back.
// The worker reads and writes only this object; the GUI thread takes it back
// once the thread has ended, or sets cancelled to make it end soon.
struct FeedJob
{
    QString url;
    std::unique_ptr<plat::PrivateFile> file; // the temporary feed file; gone with the job
    // A cause of failure that is not the network's, in the words of the box.
    QString localFailure;
    bool downloaded = false;
    plat::DownloadFailure downloadFailure; // why, when not downloaded
    bool fileFound = false;
    // The walk's lines: those of the last pass that read its three texts, so
    // empty when the walk never got that far.
    plat::StringList lines;
    std::exception_ptr error; // the load's or the walk's
    std::atomic<bool> cancelled = false;

    void run()
    {
        if (!file)
            return;
        if (QString why; plat::DownLoadURL::CheckHelper(&why) != plat::DownloadError::None) {
            localFailure = HelperMessage(why);
            return;
        }
        // The file is written and read through its descriptor only: what
        // another process may since have put at its name is never touched.
        downloaded = DownloadFile(url, file->Descriptor(), &downloadFailure);
        if (!downloaded)
            return;
        try {
            // Nothing reads the feed's tree after the walk: it goes with this
            // scope, and the parser library with it, until the next refresh.
            plat::XMLDocument XMLDoc;
            XMLDoc.SetCancelFlag(&cancelled);
            {
                const std::optional<QByteArray> feed = file->ReadAll(FeedDownloadLimits.maxBytes);
                fileFound = feed.has_value();
                if (!fileFound)
                    return;
                XMLDoc.LoadFromXML(*feed);
            }
            WalkNews(XMLDoc, lines, &cancelled);
        } catch (...) {
            error = std::current_exception();
        }
    }
};

// Ends the program at once, the file removed, where a worker thread does not
// stop when asked: the user asked for the program to end, and it must.
[[noreturn]] void EndWithoutWorker()
{
    plat::PrivateFile::RemoveAll();
    std::fflush(nullptr);
    std::_Exit(0);
}

// A refresh under way: its worker thread and its job. A child of the bar, so
// that closing the program ends the download and removes the file.
class RefreshRun : public QObject
{
public:
    RefreshRun(QObject *parent, std::unique_ptr<FeedJob> job) : QObject(parent), m_job(std::move(job))
    {
        m_thread.reset(QThread::create([job = m_job.get()] { job->run(); }));
        m_thread->setObjectName(QStringLiteral("FeedRefresh"));
        connect(m_thread.get(), &QThread::finished, this, &RefreshRun::finish);
        m_thread->start();
    }

    // Closed mid-refresh: the download stops at once, the load and the walk
    // within a few kilobytes of reading. The job's file goes with the job.
    ~RefreshRun() override
    {
        if (!m_job)
            return;
        m_job->cancelled = true;
        const QDeadlineTimer giveUp(WorkerStopLimit);
        // Again and again: an abort only reaches the downloads that have
        // started, and the worker may be just about to start its own.
        while (!m_thread->wait(QDeadlineTimer(AbortRepeatInterval))) {
            plat::DownLoadURL::AbortAll();
            if (giveUp.hasExpired())
                EndWithoutWorker();
        }
        plat::TScreen::SetCursor(plat::crDefault);
    }

    const FeedJob &Job() const { return *m_job; }

private:
    void finish();

    std::unique_ptr<FeedJob> m_job;
    std::unique_ptr<QThread> m_thread;
};

QPointer<RefreshRun> CurrentRefresh;

// The refresh's second half, on the GUI thread: its clean-up, the walk's lines
// into the news list, and the failure, which leaves as the handler's would.
void EndRefresh(FeedJob &job)
{
    const auto cleanup = qScopeGuard([&] {
        job.file.reset(); // deletes the temporary feed file
        plat::TScreen::SetCursor(plat::crDefault);
        // Handing the heap's free pages back takes a few milliseconds, in
        // which no tick is drawn (from the worker, ticks would wait for the
        // heap's lock): not now, while the news and any error box come up.
        QTimer::singleShot(ReleaseMemoryDelay, qApp, &plat::TApplication::ReleaseFreeMemory);
    });
    // A pass reads its three texts before it clears the list, so a failing
    // pass leaves the lines of the one before it.
    if (job.lines.Count() > 0) {
        Form1->News->Items = job.lines;
        Form1->AnnounceNews();
    }
    if (!job.localFailure.isEmpty())
        throw plat::Exception(job.localFailure);
    if (!job.downloaded) {
        // The program was closed during the download: nothing to report.
        if (plat::Application && plat::Application->Terminated())
            throw plat::EAbort();
        // The message as it always was, and under it what went wrong.
        throw plat::Exception(CannotConnectMessage + QStringLiteral("\r\n")
                              + DownloadFailureLine(job.downloadFailure, job.url, job.file->Folder()));
    }
    if (!job.fileFound)
        throw plat::Exception(QStringLiteral("Can't locate the *headlines* file?!"));
    if (job.error)
        std::rethrow_exception(job.error);
    Form1->Timer1->SetEnabled(true);
}

void RefreshRun::finish()
{
    m_thread->wait();
    const std::unique_ptr<FeedJob> job = std::move(m_job);
    // The next refresh may start from here on, also from within the error box.
    CurrentRefresh = nullptr;
    deleteLater();
    plat::Application->Guard([&] { EndRefresh(*job); });
}

} // namespace

bool DownloadFile(const QString &URL, int FileDescriptor, plat::DownloadFailure *Failure)
{
    bool result = true;
    const auto action = std::make_unique<plat::DownLoadURL>();
    action->SetURL(URL);
    action->SetFileDescriptor(FileDescriptor);
    action->SetLimits(FeedDownloadLimits);
    try {
        action->Execute();
    } catch (...) {
        result = false;
        if (Failure)
            *Failure = action->LastFailure();
    }
    return result;
}

QString FeedFileFolder()
{
    return plat::PrivateFile::UserFolder();
}

QString FeedFilePath()
{
    if (!CurrentRefresh || !CurrentRefresh->Job().file)
        return {};
    return CurrentRefresh->Job().file->Path();
}

bool RefreshUnderWay()
{
    return !CurrentRefresh.isNull();
}

void TForm1::btnRefreshClick(QObject *)
{
    if (CurrentRefresh)
        return;
    auto job = std::make_unique<FeedJob>();
    job->url = Form2->Edit1->text();
    News->Items.Add("Updating information...");
    News->Items.Add("");
    Timer1->SetEnabled(true);
    // Made afresh for this refresh; when it cannot be made, the refresh ends
    // with a box that says why.
    QString why;
    job->file = plat::PrivateFile::Create(FeedFileStem, FeedFileSuffix, &why);
    if (!job->file)
        job->localFailure = FeedFileMessage(why);
    plat::TScreen::SetCursor(plat::crHourGlass);
    CurrentRefresh = new RefreshRun(this, std::move(job));
}
