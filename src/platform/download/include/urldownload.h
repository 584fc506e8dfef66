#pragma once

#include "downloadlimits.h"

#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <atomic>
#include <chrono>

QT_FORWARD_DECLARE_CLASS(QProcess)

namespace plat {

// Why the last Execute() failed, for diagnostics and tests: the helper's exit
// status, translated once. The user only ever learns that the download failed.
enum class DownloadError {
    None,
    Aborted,            // Abort(), AbortAll(), or the application quitting meanwhile
    CannotConnect,      // host or proxy not resolved, connection refused
    TimedOut,           // connect time-out, the transfer stalled, or the overall limit passed
    TooLarge,           // body over the size limit
    HttpStatus,         // the final answer was not 2xx
    BadScheme,          // a scheme other than http or https, also as a redirect target
    TooManyRedirects,
    WriteFailed,        // the local file is missing, not a regular file, or could not be written
    Other,              // also: the helper is missing, refused or could not be started
};

// Download action for one URL into one local file, owned by the caller that
// creates it without owner, runs Execute() and frees it. The transfer runs in
// the urlfetch helper program, so libcurl never loads into this process; the
// action owns the helper's process while Execute() runs. The helper is run
// only from its one place relative to this program's folder, and only while
// no other user can write to it.
class DownLoadURL
{
public:
    DownLoadURL();
    ~DownLoadURL();
    Q_DISABLE_COPY_MOVE(DownLoadURL)

    const QString &URL() const { return m_url; }
    void SetURL(const QString &url) { m_url = url; }
    const QString &Filename() const { return m_fileName; }
    void SetFilename(const QString &fileName) { m_fileName = fileName; }

    // Limits, all positive; downloadlimits.h says what each bounds.
    const DownloadLimits &Limits() const { return m_limits; }
    void SetLimits(const DownloadLimits &limits) { m_limits = limits; }
    void SetConnectTimeout(std::chrono::milliseconds timeout) { m_limits.connectTimeout = timeout; }
    void SetStallTimeout(std::chrono::milliseconds timeout) { m_limits.stallTimeout = timeout; }
    void SetTotalTimeout(std::chrono::milliseconds timeout) { m_limits.totalTimeout = timeout; }
    void SetMaxFileSize(qint64 bytes) { m_limits.maxBytes = bytes; }

    // Fetches URL (http or https only, redirects included) into Filename,
    // truncating what was there; only a final answer of 2xx is a success.
    // Filename must already be a regular file that the caller made: the
    // download creates nothing and follows no link, and fails with
    // WriteFailed otherwise. Returns once the transfer has ended; meanwhile
    // the calling thread keeps dispatching its Qt events, so timers and
    // repaints go on. Throws Exception "Error downloading URL: <URL>" on any
    // failure, leaving whatever was written at Filename to the caller.
    void Execute();
    DownloadError LastError() const { return m_lastError; }

    // Ends this action's transfer soon after; Execute() then throws. Callable
    // from any thread, also from an event handler that runs during Execute().
    void Abort() { m_aborted = true; }
    // Ends every transfer running at the time of the call (the program is
    // quitting); later downloads are not affected.
    static void AbortAll();

private:
    DownloadError download();
    QStringList helperArguments() const;
    DownloadError waitForHelper(QProcess &helper, unsigned generation);

    QString m_url;
    QString m_fileName;
    DownloadLimits m_limits;
    std::atomic<bool> m_aborted = false;
    DownloadError m_lastError = DownloadError::None;
};

} // namespace plat
