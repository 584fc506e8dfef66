#pragma once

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
    TimedOut,           // connect time-out, or the transfer stalled
    TooLarge,           // body over the size limit
    HttpStatus,         // the server answered with 400 or more
    BadScheme,          // a scheme other than http or https, also as a redirect target
    TooManyRedirects,
    WriteFailed,        // the local file is missing, not a regular file, or could not be written
    Other,              // also: the helper is missing or could not be started
};

// Download action for one URL into one local file, owned by the caller that
// creates it without owner, runs Execute() and frees it. The transfer runs in
// the urlfetch helper program, so libcurl never loads into this process; the
// action owns the helper's process while Execute() runs.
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

    // Limits, all positive: time to establish a connection, time without a
    // single byte arriving before the transfer is abandoned (noticed within
    // about a second), and the most bytes the file may receive after decoding.
    void SetConnectTimeout(std::chrono::milliseconds timeout) { m_connectTimeout = timeout; }
    void SetStallTimeout(std::chrono::milliseconds timeout) { m_stallTimeout = timeout; }
    void SetMaxFileSize(qint64 bytes) { m_maxFileSize = bytes; }

    // Fetches URL (http or https only, redirects included) into Filename,
    // truncating what was there. Filename must already be a regular file that
    // the caller made: the download creates nothing and follows no link, and
    // fails with WriteFailed otherwise. Returns once the transfer has ended; meanwhile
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
    bool waitForHelper(QProcess &helper, unsigned generation);

    QString m_url;
    QString m_fileName;
    std::chrono::milliseconds m_connectTimeout = std::chrono::seconds(15);
    std::chrono::milliseconds m_stallTimeout = std::chrono::seconds(30);
    qint64 m_maxFileSize = qint64(32) * 1024 * 1024;
    std::atomic<bool> m_aborted = false;
    DownloadError m_lastError = DownloadError::None;
};

} // namespace plat
