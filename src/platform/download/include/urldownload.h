#pragma once

#include "downloaderror.h"
#include "downloadlimits.h"

#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <atomic>
#include <chrono>

QT_FORWARD_DECLARE_CLASS(QProcess)

namespace plat {

// Why a download failed.
struct DownloadFailure
{
    DownloadError error = DownloadError::None;
    int httpStatus = 0; // the final answer's status code after HttpStatus, else 0
    // The helper's own words, for the causes it names no better (Other):
    // printable ASCII, at most a line; empty when it said nothing.
    QString helperSaid;
};

// Download action for one URL into one local file, owned by the caller that
// creates it without owner, runs Execute() and frees it. The file is given as
// an open descriptor, never by name, so nobody can point the download
// elsewhere between the file's making and its use. LastFailure() says why
// the last Execute() failed; DownloadError lists the causes. The transfer
// runs in the urlfetch helper program, so libcurl never loads into this
// process; the action owns the helper's process while Execute() runs, and
// hands it the URL through a pipe, never on its command line. The helper is
// run only from its one place relative to this program's folder, and only
// while no other user can write to it.
class DownLoadURL
{
public:
    DownLoadURL();
    ~DownLoadURL();
    Q_DISABLE_COPY_MOVE(DownLoadURL)

    const QString &URL() const { return m_url; }
    void SetURL(const QString &url) { m_url = url; }
    // A descriptor open for writing on a regular file that the caller made;
    // the action neither closes it nor keeps it past Execute().
    int FileDescriptor() const { return m_fd; }
    void SetFileDescriptor(int fd) { m_fd = fd; }

    // Limits, all positive; downloadlimits.h says what each bounds.
    void SetLimits(const DownloadLimits &limits) { m_limits = limits; }
    void SetStallTimeout(std::chrono::milliseconds timeout) { m_limits.stallTimeout = timeout; }
    void SetTotalTimeout(std::chrono::milliseconds timeout) { m_limits.totalTimeout = timeout; }
    void SetMaxFileSize(qint64 bytes) { m_limits.maxBytes = bytes; }

    // Fetches URL (http or https only, redirects included) into the file at
    // FileDescriptor(), truncating what was there and writing from its start;
    // only a final answer of 2xx is a success. Anything but a regular file
    // fails with WriteFailed. Returns once the transfer has ended; meanwhile
    // the calling thread keeps dispatching its Qt events, so timers and
    // repaints go on. Throws Exception "Error downloading URL: <URL>" on any
    // failure, leaving whatever was written to the caller.
    void Execute();
    const DownloadFailure &LastFailure() const { return m_failure; }
    DownloadError LastError() const { return m_failure.error; }

    // Ends this action's transfer soon after; Execute() then throws. Callable
    // from any thread, also from an event handler that runs during Execute().
    void Abort() { m_aborted = true; }
    // Ends every transfer running at the time of the call (the program is
    // quitting); later downloads are not affected.
    static void AbortAll();

    // Why no download can run now: the helper is missing from its one place
    // (HelperMissing) or refused as another user could change it
    // (HelperRefused), with the path and the reason in *why; None when it
    // may run.
    static DownloadError CheckHelper(QString *why = nullptr);

private:
    DownloadError download();
    QStringList helperArguments() const;
    DownloadError waitForHelper(QProcess &helper, unsigned generation);
    void readReport(QProcess &helper);

    QString m_url;
    int m_fd = -1;
    DownloadLimits m_limits;
    std::atomic<bool> m_aborted = false;
    DownloadFailure m_failure;
};

} // namespace plat
