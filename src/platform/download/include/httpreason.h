#pragma once

#include <QString>

namespace plat {

// The reason phrase registered for an HTTP status code ("Not Found" for
// 404), empty for a code that has none. The registry's phrase rather than
// the server's: an HTTP/2 server sends none, and an HTTP/1 server's is text
// of its own choosing.
QString HttpReasonPhrase(int status);

} // namespace plat
