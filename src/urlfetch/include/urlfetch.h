#pragma once

// What lies between the urlfetch helper and the program that runs it, in one
// place for both sides: how a download ended (the helper's exit status), its
// limits and the options that carry them, each written as --<name>=<value>,
// the address, which comes on its standard input so that no other user can
// read it (a command line is public), and the line a failure leaves on its
// standard error. Plain C++, so the helper needs no Qt.
#include <chrono>
#include <cstddef>

namespace urlfetch {

// How a download ended. The helper exits with one of the values up to
// LastExitStatus; the program that ran it reads that status back as the
// same value, and reports the rest itself.
enum class Outcome : int {
    None = 0,
    Other = 1,            // also any status that is none of these, such as the loader's 127
    Usage = 2,            // the helper's command line made no sense
    CannotConnect = 3,    // connection refused, network or host unreachable
    HostUnknown = 4,      // the host's or the proxy's name not resolved
    ConnectTimedOut = 5,  // no connection within the connect time-out
    Stalled = 6,          // no byte arrived for the stall time
    TimedOut = 7,         // the overall limit passed
    CutShort = 8,         // the connection ended before the whole answer had come
    TooLarge = 9,         // body over the size limit, after decoding
    HttpStatus = 10,      // the final answer was not 2xx; the failure's line says which
    BadAddress = 11,      // empty, too long, or no URL at all (spaces, say)
    BadScheme = 12,       // the address's scheme is neither http nor https
    BadRedirect = 13,     // a redirect to an address that is neither http nor https
    TooManyRedirects = 14,
    BadReply = 15,        // no HTTP (HTTP/0.9, garbage), or an answer that contradicts itself
    BadEncoding = 16,     // a compressed body that does not decode, or an unknown encoding
    SecureConnectionFailed = 17, // TLS: the certificate refused, or no common cipher
    NoSpace = 18,         // the file's file system is full, or a quota or the file size limit is reached
    WriteFailed = 19,     // the output is not a regular file, or could not be written
    // Only the program that runs the helper reports these.
    Aborted = 20,         // stopped by the program, or the program quitting meanwhile
    HelperMissing = 21,   // no helper at its one place
    HelperRefused = 22,   // the helper is there, but another user could change it
};

inline constexpr Outcome LastExitStatus = Outcome::WriteFailed;

// How long and how much one download may take; each is an option of the
// helper, and one left out keeps its default.
struct Limits
{
    // Time to establish a connection.
    std::chrono::milliseconds connectTimeout = std::chrono::seconds(15);
    // Time without a single byte arriving (noticed within about a second).
    std::chrono::milliseconds stallTimeout = std::chrono::seconds(30);
    // Time for the whole download, however steadily the bytes come.
    std::chrono::milliseconds totalTimeout = std::chrono::seconds(120);
    // Most bytes the file may receive, after decoding.
    long long maxBytes = 32LL * 1024 * 1024;
};

// Redirects a download follows at most.
inline constexpr int MaxRedirects = 10;

inline constexpr char ConnectTimeoutOption[] = "connect-timeout-ms";
inline constexpr char StallTimeoutOption[] = "stall-timeout-ms";
inline constexpr char TotalTimeoutOption[] = "total-timeout-ms";
inline constexpr char MaxBytesOption[] = "max-bytes";
inline constexpr char UserAgentOption[] = "user-agent";

// The longest address read from standard input; one final newline is not
// part of it.
inline constexpr std::size_t MaxAddressBytes = 64 * 1024;

// A failure leaves one line on standard error: ReportPrefix and why. After
// HttpStatus, why is HttpStatusReport and the final answer's status code.
inline constexpr char ReportPrefix[] = "urlfetch: ";
inline constexpr char HttpStatusReport[] = "HTTP status ";

} // namespace urlfetch
