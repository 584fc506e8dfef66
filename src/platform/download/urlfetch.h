#pragma once

// How the urlfetch helper ended, as its exit status: the helper sets it, the
// program that ran the helper reads it. Plain C++, so the helper needs no Qt.
namespace urlfetch {

enum class Exit : int {
    Ok = 0,
    Other = 1,
    Usage = 2,            // the command line made no sense
    CannotConnect = 3,    // host or proxy not resolved, connection refused
    TimedOut = 4,         // connect time-out, no byte arrived for the stall time, or the overall limit passed
    TooLarge = 5,         // body over the size limit, after decoding
    HttpStatus = 6,       // the final answer was not 2xx
    BadScheme = 7,        // a scheme other than http or https, also as a redirect target
    TooManyRedirects = 8,
    WriteFailed = 9,      // the output file could not be opened or written
};

} // namespace urlfetch
