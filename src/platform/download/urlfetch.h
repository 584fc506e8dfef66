#pragma once

// What lies between the urlfetch helper and the program that runs it: its
// exit status (downloaderror.h), its options, each written as --<name>=<value>,
// and the address, which comes on its standard input so that no other user
// can read it (a command line is public). Plain C++, so the helper needs no Qt.
#include "downloaderror.h"

#include <cstddef>

namespace urlfetch {

using Exit = plat::DownloadError;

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
