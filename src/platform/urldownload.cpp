#include "urldownload.h"

#include "exceptions.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QScopeGuard>

// Makes CURL the struct that the header forward-declares instead of void.
#define CURL_STRICTER
#include <curl/curl.h>

#include <thread>

namespace plat {
namespace {

// Bumped by AbortAll(); a transfer that started under another value gives up.
std::atomic<unsigned> abortGeneration = 0;

void initCurlOnce()
{
    // curl_easy_init() is not thread safe before curl_global_init() has run;
    // a function-local static runs that exactly once, whichever thread comes first.
    [[maybe_unused]] static const CURLcode code = curl_global_init(CURL_GLOBAL_DEFAULT);
}

struct Request
{
    QByteArray url;
    QByteArray userAgent;
    std::chrono::milliseconds connectTimeout;
    qint64 maxBytes;
};

// What libcurl's callbacks share on the worker thread during one transfer.
struct Transfer
{
    QFile file;
    qint64 received = 0; // bytes after decoding
    qint64 maxBytes = 0;
    bool tooLarge = false;
    bool writeFailed = false;
    const std::atomic<bool> *aborted = nullptr;
    unsigned generation = 0;
    std::chrono::milliseconds stallTimeout{};
    curl_off_t lastReceived = -1;
    std::chrono::steady_clock::time_point lastProgress;
    bool stalled = false;
};

size_t writeBody(char *data, size_t size, size_t count, void *userData)
{
    auto &transfer = *static_cast<Transfer *>(userData);
    const auto bytes = qint64(size * count);
    // CURLOPT_MAXFILESIZE only sees an announced length, and that one before
    // decoding; a small gzip body can grow far beyond it.
    if (bytes > transfer.maxBytes - transfer.received) {
        transfer.tooLarge = true;
        return 0;
    }
    if (transfer.file.write(data, bytes) != bytes) {
        transfer.writeFailed = true;
        return 0;
    }
    transfer.received += bytes;
    return size * count;
}

// libcurl calls this often while data flows and about once a second while
// none does, which bounds how long an abort or a stall takes to notice.
int checkProgress(void *userData, curl_off_t, curl_off_t received, curl_off_t, curl_off_t)
{
    auto &transfer = *static_cast<Transfer *>(userData);
    if (*transfer.aborted || abortGeneration != transfer.generation)
        return 1;
    // Not CURLOPT_LOW_SPEED_TIME: that one averages over the last few seconds,
    // so a burst before a stall postpones it.
    const auto now = std::chrono::steady_clock::now();
    if (received != transfer.lastReceived) {
        transfer.lastReceived = received;
        transfer.lastProgress = now;
    } else if (now - transfer.lastProgress >= transfer.stallTimeout) {
        transfer.stalled = true;
        return 1;
    }
    return 0;
}

QByteArray userAgent()
{
    // Some hosts turn away requests that carry no user agent at all.
    QByteArray agent = QCoreApplication::applicationName().toUtf8();
    const QString version = QCoreApplication::applicationVersion();
    if (!agent.isEmpty() && !version.isEmpty())
        agent += '/' + version.toUtf8();
    agent += QByteArray(" libcurl/") + curl_version_info(CURLVERSION_NOW)->version;
    return agent.trimmed();
}

CURLcode configure(CURL *curl, const Request &request, Transfer &transfer)
{
    CURLcode code = CURLE_OK;
    const auto set = [&](CURLoption option, auto value) {
        if (code == CURLE_OK)
            code = curl_easy_setopt(curl, option, value);
    };
    set(CURLOPT_URL, request.url.constData());
    // Also for redirects, so that no server can point us at a local file.
    set(CURLOPT_PROTOCOLS_STR, "http,https");
    set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    set(CURLOPT_FOLLOWLOCATION, 1L);
    set(CURLOPT_MAXREDIRS, 10L);
    set(CURLOPT_SSL_VERIFYPEER, 1L);
    set(CURLOPT_SSL_VERIFYHOST, 2L);
    set(CURLOPT_FAILONERROR, 1L);
    set(CURLOPT_ACCEPT_ENCODING, ""); // whatever libcurl can decode
    set(CURLOPT_USERAGENT, request.userAgent.constData());
    set(CURLOPT_CONNECTTIMEOUT_MS, long(request.connectTimeout.count()));
    set(CURLOPT_MAXFILESIZE_LARGE, curl_off_t(request.maxBytes));
    // Signals would land on whichever thread; the transfer runs on a worker.
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_WRITEFUNCTION, writeBody);
    set(CURLOPT_WRITEDATA, &transfer);
    set(CURLOPT_XFERINFOFUNCTION, checkProgress);
    set(CURLOPT_XFERINFODATA, &transfer);
    set(CURLOPT_NOPROGRESS, 0L);
    return code;
}

// The transfer runs on a worker thread while this thread keeps dispatching
// its events, so a ticker scrolls on and windows repaint during a download.
CURLcode performDispatching(CURL *curl, std::atomic<bool> &aborted)
{
    if (!QCoreApplication::instance())
        return curl_easy_perform(curl);

    CURLcode code = CURLE_OK;
    std::atomic<bool> finished = false;
    QEventLoop loop;
    {
        std::thread worker([&] {
            code = curl_easy_perform(curl);
            finished = true;
            // Queued: a quit() that came before exec() started would be lost.
            QMetaObject::invokeMethod(&loop, [&loop] { loop.quit(); }, Qt::QueuedConnection);
        });
        const auto joinWorker = qScopeGuard([&] {
            // The loop also ends when the application quits; the transfer
            // must not outlive this call.
            if (!finished)
                aborted = true;
            worker.join();
        });
        loop.exec();
    }
    return code;
}

long responseCode(CURL *curl)
{
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    return status;
}

// The one place where libcurl's codes become ours.
DownloadError translate(CURLcode code, const Transfer &transfer, long httpStatus)
{
    if (transfer.stalled)
        return DownloadError::TimedOut;
    if (transfer.tooLarge)
        return DownloadError::TooLarge;
    if (transfer.writeFailed)
        return DownloadError::WriteFailed;
    switch (code) {
    case CURLE_OK:
        // CURLOPT_FAILONERROR lets a few codes slip through, 401 and 407 among them.
        return httpStatus >= 400 ? DownloadError::HttpStatus : DownloadError::None;
    case CURLE_ABORTED_BY_CALLBACK:
        return DownloadError::Aborted;
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
        return DownloadError::CannotConnect;
    case CURLE_OPERATION_TIMEDOUT:
        return DownloadError::TimedOut;
    case CURLE_FILESIZE_EXCEEDED:
        return DownloadError::TooLarge;
    case CURLE_HTTP_RETURNED_ERROR:
        return DownloadError::HttpStatus;
    case CURLE_UNSUPPORTED_PROTOCOL:
        return DownloadError::BadScheme;
    case CURLE_TOO_MANY_REDIRECTS:
        return DownloadError::TooManyRedirects;
    case CURLE_WRITE_ERROR:
        return DownloadError::WriteFailed;
    default:
        return DownloadError::Other;
    }
}

} // namespace

void DownLoadURL::EasyDeleter::operator()(Curl_easy *handle) const
{
    curl_easy_cleanup(handle);
}

DownLoadURL::DownLoadURL()
{
    initCurlOnce();
    m_curl.reset(curl_easy_init());
}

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

DownloadError DownLoadURL::download()
{
    if (!m_curl)
        return DownloadError::Other;
    CURL *curl = m_curl.get();
    curl_easy_reset(curl); // a second Execute() starts from libcurl's defaults

    Transfer transfer;
    transfer.maxBytes = m_maxFileSize;
    transfer.aborted = &m_aborted;
    transfer.generation = abortGeneration;
    transfer.stallTimeout = m_stallTimeout;
    transfer.lastProgress = std::chrono::steady_clock::now();
    transfer.file.setFileName(m_fileName);
    // Opened up front, so that an empty resource still leaves a file behind.
    if (!transfer.file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return DownloadError::WriteFailed;

    const Request request{m_url.toUtf8(), userAgent(), m_connectTimeout, m_maxFileSize};
    CURLcode code = configure(curl, request, transfer);
    if (code == CURLE_OK)
        code = performDispatching(curl, m_aborted);
    if (!transfer.file.flush())
        transfer.writeFailed = true;
    transfer.file.close();
    return translate(code, transfer, responseCode(curl));
}

} // namespace plat
