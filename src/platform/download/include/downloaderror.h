#pragma once

#include "urlfetch.h"

namespace plat {

// How a download ended: the helper's exit status, read back as the same
// value (DownLoadURL::LastError()), or what the program that runs it saw
// itself (stopped, no helper, a helper another user could change).
using DownloadError = urlfetch::Outcome;

} // namespace plat
