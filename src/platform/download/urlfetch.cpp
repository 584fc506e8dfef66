// urlfetch: fetches one http or https URL into one file with libcurl. Programs
// run it for each download rather than keep libcurl and its TLS, Kerberos and
// LDAP libraries resident in their own long-running process.
//
//     urlfetch [--connect-timeout-ms=N] [--stall-timeout-ms=N] [--total-timeout-ms=N]
//              [--max-bytes=N] [--user-agent=TEXT] -- URL  > FILE
//
// The body goes to standard output, which must be a regular file that the
// caller opened (the descriptor of a file it made): the helper opens no file
// by name at all, so nothing another user put at some path can receive it.
// That file is truncated first and written from its start. Only a final
// answer of 2xx is a success. The exit status says how it went
// (downloaderror.h); a failure also leaves one line on stderr. Limits left
// out keep their defaults (downloadlimits.h).

#include "urlfetch.h"

#include "downloadlimits.h"

#include <curl/curl.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace {

using urlfetch::Exit;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

struct Options
{
    plat::DownloadLimits limits;
    std::string userAgent;
    const char *url = nullptr;
};

bool parsePositive(std::string_view text, long long &value)
{
    const char *end = text.data() + text.size();
    const auto result = std::from_chars(text.data(), end, value);
    return result.ec == std::errc() && result.ptr == end && value > 0;
}

// Options come as --name=value and only before "--"; the URL follows it, so it
// is never read as an option, whatever it starts with.
bool parseArguments(int argc, char **argv, Options &options)
{
    int i = 1;
    for (; i < argc && std::string_view(argv[i]) != "--"; ++i) {
        const std::string_view argument = argv[i];
        const auto equals = argument.find('=');
        if (!argument.starts_with("--") || equals == std::string_view::npos)
            return false;
        const std::string_view name = argument.substr(2, equals - 2);
        const std::string_view value = argument.substr(equals + 1);
        long long number = 0;
        if (name == urlfetch::UserAgentOption)
            options.userAgent = value;
        else if (!parsePositive(value, number))
            return false;
        else if (name == urlfetch::ConnectTimeoutOption)
            options.limits.connectTimeout = milliseconds(number);
        else if (name == urlfetch::StallTimeoutOption)
            options.limits.stallTimeout = milliseconds(number);
        else if (name == urlfetch::TotalTimeoutOption)
            options.limits.totalTimeout = milliseconds(number);
        else if (name == urlfetch::MaxBytesOption)
            options.limits.maxBytes = number;
        else
            return false;
    }
    if (argc - i != 2) // "--", URL
        return false;
    options.url = argv[i + 1];
    return true;
}

struct EasyDeleter
{
    void operator()(CURL *curl) const { curl_easy_cleanup(curl); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;

// What libcurl's callbacks share during the transfer.
struct Transfer
{
    int fd = -1;
    long long received = 0; // bytes after decoding
    long long maxBytes = 0;
    bool tooLarge = false;
    int writeError = 0; // errno of the failed write or close
    milliseconds stallTimeout{};
    curl_off_t lastReceived = -1;
    Clock::time_point lastProgress = Clock::now();
    bool stalled = false;
    // The Content-Length of the response being read, once one has come.
    std::optional<std::string> contentLength;
    bool conflictingLengths = false;
};

size_t writeBody(char *data, size_t size, size_t count, void *userData)
{
    auto &transfer = *static_cast<Transfer *>(userData);
    const size_t bytes = size * count;
    // CURLOPT_MAXFILESIZE only sees an announced length, and that one before
    // decoding; a small gzip body can grow far beyond it.
    if (static_cast<long long>(bytes) > transfer.maxBytes - transfer.received) {
        transfer.tooLarge = true;
        return 0;
    }
    for (size_t written = 0; written < bytes;) {
        const ssize_t n = ::write(transfer.fd, data + written, bytes - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            transfer.writeError = errno;
            return 0;
        }
        written += size_t(n);
    }
    transfer.received += static_cast<long long>(bytes);
    return bytes;
}

// libcurl calls this often while data flows and about once a second while
// none does, which bounds how late a stall is noticed.
int checkProgress(void *userData, curl_off_t, curl_off_t received, curl_off_t, curl_off_t)
{
    auto &transfer = *static_cast<Transfer *>(userData);
    // Not CURLOPT_LOW_SPEED_TIME: that one averages over the last few seconds,
    // so a burst before a stall postpones it.
    const auto now = Clock::now();
    if (received != transfer.lastReceived) {
        transfer.lastReceived = received;
        transfer.lastProgress = now;
    } else if (now - transfer.lastProgress >= transfer.stallTimeout) {
        transfer.stalled = true;
        return 1;
    }
    return 0;
}

std::string_view trimmed(std::string_view text)
{
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

bool startsWithNoCase(std::string_view text, std::string_view prefix)
{
    if (text.size() < prefix.size())
        return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i])
            return false;
    }
    return true;
}

// Two different Content-Length values leave the body's end in doubt: the
// response is broken, whichever libcurl would believe. Every value of every
// such header must agree ("5, 5" is one length); each response of a
// redirect chain starts afresh at its status line.
size_t checkHeader(char *data, size_t size, size_t count, void *userData)
{
    auto &transfer = *static_cast<Transfer *>(userData);
    const size_t bytes = size * count;
    const std::string_view line(data, bytes);
    if (startsWithNoCase(line, "http/")) {
        transfer.contentLength.reset();
        return bytes;
    }
    constexpr std::string_view name = "content-length:";
    if (!startsWithNoCase(line, name))
        return bytes;
    std::string_view values = line.substr(name.size());
    while (!values.empty()) {
        const auto comma = values.find(',');
        const std::string_view value = trimmed(values.substr(0, comma));
        values = comma == std::string_view::npos ? std::string_view() : values.substr(comma + 1);
        if (!transfer.contentLength)
            transfer.contentLength = std::string(value);
        else if (*transfer.contentLength != value)
            transfer.conflictingLengths = true;
    }
    return transfer.conflictingLengths ? 0 : bytes;
}

CURLcode configure(CURL *curl, const Options &options, const std::string &userAgent, Transfer &transfer,
                   char *errorText)
{
    CURLcode code = CURLE_OK;
    const auto set = [&](CURLoption option, auto value) {
        if (code == CURLE_OK)
            code = curl_easy_setopt(curl, option, value);
    };
    set(CURLOPT_ERRORBUFFER, errorText);
    set(CURLOPT_URL, options.url);
    // Also for redirects, so that no server can point us at a local file.
    set(CURLOPT_PROTOCOLS_STR, "http,https");
    set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    set(CURLOPT_FOLLOWLOCATION, 1L);
    set(CURLOPT_MAXREDIRS, 10L);
    set(CURLOPT_SSL_VERIFYPEER, 1L);
    set(CURLOPT_SSL_VERIFYHOST, 2L);
    set(CURLOPT_FAILONERROR, 1L);
    set(CURLOPT_ACCEPT_ENCODING, ""); // whatever libcurl can decode
    set(CURLOPT_USERAGENT, userAgent.c_str());
    set(CURLOPT_CONNECTTIMEOUT_MS, long(options.limits.connectTimeout.count()));
    // However steadily a server drips its bytes, the download ends here.
    set(CURLOPT_TIMEOUT_MS, long(options.limits.totalTimeout.count()));
    set(CURLOPT_MAXFILESIZE_LARGE, curl_off_t(options.limits.maxBytes));
    set(CURLOPT_HEADERFUNCTION, checkHeader);
    set(CURLOPT_HEADERDATA, &transfer);
    set(CURLOPT_WRITEFUNCTION, writeBody);
    set(CURLOPT_WRITEDATA, &transfer);
    set(CURLOPT_XFERINFOFUNCTION, checkProgress);
    set(CURLOPT_XFERINFODATA, &transfer);
    set(CURLOPT_NOPROGRESS, 0L);
    return code;
}

// The one place where libcurl's codes become exit statuses; message says why.
Exit translate(CURLcode code, const Transfer &transfer, long httpStatus, const char *errorText,
               std::string &message)
{
    message = *errorText ? errorText : curl_easy_strerror(code);
    if (transfer.stalled) {
        message = "no data for " + std::to_string(transfer.stallTimeout.count()) + " ms";
        return Exit::TimedOut;
    }
    if (transfer.conflictingLengths) {
        message = "conflicting Content-Length headers";
        return Exit::Other;
    }
    if (transfer.tooLarge) {
        message = "body over " + std::to_string(transfer.maxBytes) + " bytes";
        return Exit::TooLarge;
    }
    if (transfer.writeError) {
        message = std::strerror(transfer.writeError);
        return Exit::WriteFailed;
    }
    switch (code) {
    case CURLE_OK:
        // CURLOPT_FAILONERROR lets a few codes slip through, 401 and 407 among
        // them, and every final answer below 400 ends "well" for libcurl: a
        // 304, or a redirect without a Location to follow.
        message = "HTTP status " + std::to_string(httpStatus);
        return httpStatus >= 200 && httpStatus <= 299 ? Exit::None : Exit::HttpStatus;
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
        return Exit::CannotConnect;
    case CURLE_OPERATION_TIMEDOUT:
        return Exit::TimedOut;
    case CURLE_FILESIZE_EXCEEDED:
        return Exit::TooLarge;
    case CURLE_HTTP_RETURNED_ERROR:
        return Exit::HttpStatus;
    case CURLE_UNSUPPORTED_PROTOCOL:
        return Exit::BadScheme;
    case CURLE_TOO_MANY_REDIRECTS:
        return Exit::TooManyRedirects;
    case CURLE_WRITE_ERROR:
        return Exit::WriteFailed;
    default:
        return Exit::Other;
    }
}

// Standard output, made ready for the body: a regular file, emptied, written
// from its start. Anything else (a terminal, a pipe, a FIFO, a device) is
// refused: the body must land in the caller's file and nowhere else.
bool prepareOutput(int fd)
{
    struct stat status = {};
    if (::fstat(fd, &status) != 0)
        return false;
    if (!S_ISREG(status.st_mode)) {
        errno = EINVAL;
        return false;
    }
    return ::ftruncate(fd, 0) == 0 && ::lseek(fd, 0, SEEK_SET) == 0;
}

Exit fetch(const Options &options, std::string &message)
{
    Transfer transfer;
    transfer.maxBytes = options.limits.maxBytes;
    transfer.stallTimeout = options.limits.stallTimeout;
    transfer.fd = STDOUT_FILENO;
    if (!prepareOutput(transfer.fd)) {
        message = std::string("standard output: ") + std::strerror(errno);
        return Exit::WriteFailed;
    }

    // Some hosts turn away requests that carry no user agent at all.
    std::string userAgent = options.userAgent;
    if (!userAgent.empty())
        userAgent += ' ';
    userAgent += std::string("libcurl/") + curl_version_info(CURLVERSION_NOW)->version;

    const EasyHandle curl(curl_easy_init());
    char errorText[CURL_ERROR_SIZE] = "";
    CURLcode code = curl ? configure(curl.get(), options, userAgent, transfer, errorText) : CURLE_FAILED_INIT;
    if (code == CURLE_OK)
        code = curl_easy_perform(curl.get());
    // A full disk or a network file system may only tell at close.
    if (::close(transfer.fd) != 0 && !transfer.writeError && errno != EINTR)
        transfer.writeError = errno;
    long httpStatus = 0;
    if (curl)
        curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &httpStatus);
    return translate(code, transfer, httpStatus, errorText, message);
}

} // namespace

int main(int argc, char **argv)
{
    Options options;
    if (!parseArguments(argc, argv, options)) {
        std::fprintf(stderr, "usage: urlfetch [--%s=N] [--%s=N] [--%s=N] [--%s=N] [--%s=TEXT] -- URL > FILE\n",
                     urlfetch::ConnectTimeoutOption, urlfetch::StallTimeoutOption, urlfetch::TotalTimeoutOption,
                     urlfetch::MaxBytesOption, urlfetch::UserAgentOption);
        return int(Exit::Usage);
    }
    std::string message;
    const Exit status = fetch(options, message);
    if (status != Exit::None)
        std::fprintf(stderr, "urlfetch: %s\n", message.c_str());
    return int(status);
}
