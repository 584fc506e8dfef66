#pragma once

#include "urlfetch.h"

namespace plat {

// How long and how much one download may take: the same limits for the
// program that starts a download and for the urlfetch helper that carries
// it out.
using DownloadLimits = urlfetch::Limits;
using urlfetch::MaxRedirects;
// The longest address a download takes, in bytes of UTF-8.
using urlfetch::MaxAddressBytes;

} // namespace plat
