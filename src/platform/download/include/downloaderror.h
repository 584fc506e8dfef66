#pragma once

// How a download ended, in one list for both sides: the urlfetch helper exits
// with one of the values up to LastHelperStatus as its status, and the
// program that ran it reads that status back as the same value
// (DownLoadURL::LastError()). Plain C++, so the helper needs no Qt.
namespace plat {

enum class DownloadError : int {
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
    HttpStatus = 10,      // the final answer was not 2xx; DownLoadURL::HttpStatus() says which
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
    Aborted = 20,         // Abort(), AbortAll(), or the application quitting meanwhile
    HelperMissing = 21,   // no helper at its one place
    HelperRefused = 22,   // the helper is there, but another user could change it
};

inline constexpr DownloadError LastHelperStatus = DownloadError::WriteFailed;

} // namespace plat
