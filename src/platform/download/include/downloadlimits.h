#pragma once

#include <chrono>

// How long and how much one download may take, written once for the program
// that starts a download and for the urlfetch helper that carries it out.
// Plain C++, so the helper needs no Qt.
namespace plat {

struct DownloadLimits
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

} // namespace plat
