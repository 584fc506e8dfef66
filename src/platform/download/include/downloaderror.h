#pragma once

// How a download ended, in one list for both sides: the urlfetch helper exits
// with one of the first ten as its status, and the program that ran it reads
// that status back as the same value (DownLoadURL::LastError()). Plain C++,
// so the helper needs no Qt.
namespace plat {

enum class DownloadError : int {
    None = 0,
    Other = 1,            // also any status that is none of these, such as the loader's 127
    Usage = 2,            // the helper's command line made no sense
    CannotConnect = 3,    // host or proxy not resolved, connection refused
    TimedOut = 4,         // connect time-out, no byte arrived for the stall time, or the overall limit passed
    TooLarge = 5,         // body over the size limit, after decoding
    HttpStatus = 6,       // the final answer was not 2xx
    BadScheme = 7,        // a scheme other than http or https, also as a redirect target
    TooManyRedirects = 8,
    WriteFailed = 9,      // the output is not a regular file, or could not be written
    // Only the program that runs the helper reports these.
    Aborted = 10,         // Abort(), AbortAll(), or the application quitting meanwhile
    HelperMissing = 11,   // no helper at its one place
    HelperRefused = 12,   // the helper is there, but another user could change it
};

} // namespace plat
