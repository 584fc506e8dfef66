#pragma once

// What lies between the urlfetch helper and the program that runs it: its
// exit status (downloaderror.h) and its options, each written as
// --<name>=<value> before "--". Plain C++, so the helper needs no Qt.
#include "downloaderror.h"

namespace urlfetch {

using Exit = plat::DownloadError;

inline constexpr char ConnectTimeoutOption[] = "connect-timeout-ms";
inline constexpr char StallTimeoutOption[] = "stall-timeout-ms";
inline constexpr char TotalTimeoutOption[] = "total-timeout-ms";
inline constexpr char MaxBytesOption[] = "max-bytes";
inline constexpr char UserAgentOption[] = "user-agent";

} // namespace urlfetch
