// urlfetch: fetches one http or https URL into one file with libcurl. Programs
// run it for each download rather than keep libcurl and its TLS, Kerberos and
// LDAP libraries resident in their own long-running process.
//
//     urlfetch [--connect-timeout-ms=N] [--stall-timeout-ms=N] [--total-timeout-ms=N]
//              [--max-bytes=N] [--user-agent=TEXT]  < ADDRESS  > FILE
//
// The URL comes on standard input, never on the command line, which every
// user of the machine can read (with whatever password it holds and
// whichever feed it names). The body goes to standard output, which must be
// a regular file that the caller opened (the descriptor of a file it made):
// the helper opens no file by name at all, so nothing another user put at
// some path can receive it.
// That file is truncated first and written from its start. Only a final
// answer of 2xx is a success. The exit status says how it went, and a
// failure also leaves one line on stderr; limits left out keep their
// defaults (all of it in urlfetch.h).

#include "urlfetch.h"

#include <curl/curl.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <csignal>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace {

using Exit = urlfetch::Outcome;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

struct Options
{
    urlfetch::Limits limits;
    std::string userAgent;
};

bool parsePositive(std::string_view text, long long &value)
{
    const char *end = text.data() + text.size();
    const auto result = std::from_chars(text.data(), end, value);
    return result.ec == std::errc() && result.ptr == end && value > 0;
}

// Options come as --name=value; nothing else is taken, so that an address
// given there by mistake is refused rather than shown to everyone.
bool parseArguments(int argc, char **argv, Options &options)
{
    for (int i = 1; i < argc; ++i) {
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
    return true;
}

// The address as it came on standard input, up to its end and without one
// final newline; false when it is longer than the helper takes.
bool readAddress(std::string &address)
{
    char piece[4096];
    for (;;) {
        const ssize_t n = ::read(STDIN_FILENO, piece, sizeof piece);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        address.append(piece, size_t(n));
        if (address.size() > urlfetch::MaxAddressBytes + 1)
            return false;
    }
    if (address.ends_with('\n'))
        address.pop_back();
    return address.size() <= urlfetch::MaxAddressBytes;
}

struct UrlDeleter
{
    void operator()(CURLU *url) const { curl_url_cleanup(url); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;

// The address parsed as libcurl reads it ("example.org/feed" taken for
// http), refused here, before any connection, when it is no URL at all or
// names a scheme other than http or https; the transfer then uses this very
// parse.
Exit parseAddress(const std::string &address, UrlHandle &url, std::string &message)
{
    url.reset(curl_url());
    if (!url || address.find('\0') != std::string::npos
        || curl_url_set(url.get(), CURLUPART_URL, address.c_str(), CURLU_GUESS_SCHEME | CURLU_NON_SUPPORT_SCHEME)
            != CURLUE_OK) {
        message = address.empty() ? "no address" : "the address is no URL";
        return Exit::BadAddress;
    }
    char *scheme = nullptr;
    if (curl_url_get(url.get(), CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK)
        return Exit::BadAddress;
    const std::string name = scheme;
    curl_free(scheme);
    if (name != "http" && name != "https") {
        message = "scheme " + name.substr(0, 32) + " refused";
        return Exit::BadScheme;
    }
    return Exit::None;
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
    milliseconds totalTimeout{};
    // Whether a connection to the server was made, read once the transfer is over.
    bool connected = false;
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

CURLcode configure(CURL *curl, CURLU *url, const Options &options, const std::string &userAgent,
                   Transfer &transfer, char *errorText)
{
    CURLcode code = CURLE_OK;
    const auto set = [&](CURLoption option, auto value) {
        if (code == CURLE_OK)
            code = curl_easy_setopt(curl, option, value);
    };
    set(CURLOPT_ERRORBUFFER, errorText);
    set(CURLOPT_CURLU, url);
    // Also for redirects, so that no server can point us at a local file.
    set(CURLOPT_PROTOCOLS_STR, "http,https");
    set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    set(CURLOPT_FOLLOWLOCATION, 1L);
    set(CURLOPT_MAXREDIRS, long(urlfetch::MaxRedirects));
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

// Why a write failed, as the helper reports it: for want of room (a full
// file system, a quota, the file size limit of ulimit -f) or otherwise.
Exit writeFailure(int error)
{
    return error == ENOSPC || error == EDQUOT || error == EFBIG ? Exit::NoSpace : Exit::WriteFailed;
}

// The one place where libcurl's codes become exit statuses; message says why.
Exit translate(CURLcode code, const Transfer &transfer, long httpStatus, const char *errorText,
               std::string &message)
{
    message = *errorText ? errorText : curl_easy_strerror(code);
    if (transfer.stalled) {
        message = "no data for " + std::to_string(transfer.stallTimeout.count()) + " ms";
        return Exit::Stalled;
    }
    if (transfer.conflictingLengths) {
        message = "conflicting Content-Length headers";
        return Exit::BadReply;
    }
    if (transfer.tooLarge) {
        message = "body over " + std::to_string(transfer.maxBytes) + " bytes";
        return Exit::TooLarge;
    }
    if (transfer.writeError) {
        message = std::strerror(transfer.writeError);
        return writeFailure(transfer.writeError);
    }
    const bool redirected = httpStatus >= 300 && httpStatus <= 399;
    switch (code) {
    case CURLE_OK:
        // CURLOPT_FAILONERROR lets a few codes slip through, 401 and 407 among
        // them, and every final answer below 400 ends "well" for libcurl: a
        // 304, or a redirect without a Location to follow.
        message = urlfetch::HttpStatusReport + std::to_string(httpStatus);
        return httpStatus >= 200 && httpStatus <= 299 ? Exit::None : Exit::HttpStatus;
    case CURLE_HTTP_RETURNED_ERROR:
        message = urlfetch::HttpStatusReport + std::to_string(httpStatus);
        return Exit::HttpStatus;
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
        return Exit::HostUnknown;
    case CURLE_COULDNT_CONNECT:
        return Exit::CannotConnect;
    case CURLE_OPERATION_TIMEDOUT:
        // libcurl's one code for both limits; its clocks may end a transfer a
        // little before our own would, so whether it connected tells them apart.
        return transfer.connected ? Exit::TimedOut : Exit::ConnectTimedOut;
    case CURLE_PARTIAL_FILE:
    case CURLE_GOT_NOTHING:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
        return Exit::CutShort;
    case CURLE_FILESIZE_EXCEEDED:
        return Exit::TooLarge;
    // The address's own scheme was checked before; what libcurl still
    // refuses is a redirect's, or an answer with no HTTP status line at all,
    // which libcurl takes for HTTP/0.9.
    case CURLE_UNSUPPORTED_PROTOCOL:
        return redirected ? Exit::BadRedirect : Exit::BadReply;
    case CURLE_URL_MALFORMAT: // a redirect's Location
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
        return Exit::BadReply;
    case CURLE_TOO_MANY_REDIRECTS:
        return Exit::TooManyRedirects;
    case CURLE_BAD_CONTENT_ENCODING:
    // Our callbacks' own failures were told above: a write error now is a
    // decoder's (libcurl's brotli and zstd decoders report it so).
    case CURLE_WRITE_ERROR:
        return Exit::BadEncoding;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_USE_SSL_FAILED:
        return Exit::SecureConnectionFailed;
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

Exit fetch(const Options &options, CURLU *url, std::string &message)
{
    Transfer transfer;
    transfer.maxBytes = options.limits.maxBytes;
    transfer.stallTimeout = options.limits.stallTimeout;
    transfer.totalTimeout = options.limits.totalTimeout;
    transfer.fd = STDOUT_FILENO;
    if (!prepareOutput(transfer.fd)) {
        const int error = errno;
        message = std::string("standard output: ") + std::strerror(error);
        return writeFailure(error);
    }

    // Some hosts turn away requests that carry no user agent at all.
    std::string userAgent = options.userAgent;
    if (!userAgent.empty())
        userAgent += ' ';
    userAgent += std::string("libcurl/") + curl_version_info(CURLVERSION_NOW)->version;

    const EasyHandle curl(curl_easy_init());
    char errorText[CURL_ERROR_SIZE] = "";
    CURLcode code = curl ? configure(curl.get(), url, options, userAgent, transfer, errorText) : CURLE_FAILED_INIT;
    if (code == CURLE_OK)
        code = curl_easy_perform(curl.get());
    // A full disk or a network file system may only tell at close.
    if (::close(transfer.fd) != 0 && !transfer.writeError && errno != EINTR)
        transfer.writeError = errno;
    long httpStatus = 0;
    if (curl) {
        curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &httpStatus);
        curl_off_t connectTime = 0;
        transfer.connected = curl_easy_getinfo(curl.get(), CURLINFO_CONNECT_TIME_T, &connectTime) == CURLE_OK
                             && connectTime > 0;
    }
    return translate(code, transfer, httpStatus, errorText, message);
}

} // namespace

int main(int argc, char **argv)
{
    // Past a file size limit (ulimit -f) a write then fails, which says
    // why, instead of the signal ending the helper without a word.
    std::signal(SIGXFSZ, SIG_IGN);
    Options options;
    if (!parseArguments(argc, argv, options)) {
        std::fprintf(stderr, "usage: urlfetch [--%s=N] [--%s=N] [--%s=N] [--%s=N] [--%s=TEXT] < ADDRESS > FILE\n",
                     urlfetch::ConnectTimeoutOption, urlfetch::StallTimeoutOption, urlfetch::TotalTimeoutOption,
                     urlfetch::MaxBytesOption, urlfetch::UserAgentOption);
        return int(Exit::Usage);
    }
    std::string message;
    std::string address;
    UrlHandle url;
    Exit status = Exit::BadAddress;
    if (!readAddress(address))
        message = "address over " + std::to_string(urlfetch::MaxAddressBytes) + " bytes";
    else if (status = parseAddress(address, url, message); status == Exit::None)
        status = fetch(options, url.get(), message);
    if (status != Exit::None)
        std::fprintf(stderr, "%s%s\n", urlfetch::ReportPrefix, message.c_str());
    return int(status);
}
