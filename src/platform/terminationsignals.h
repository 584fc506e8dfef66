#pragma once

#include <functional>

namespace plat {

// SIGTERM, SIGINT and SIGHUP (a logout, a closed terminal) no longer kill the
// program outright: each one calls quit from the event loop of the thread
// that made this call, so the program ends the way its own exit command ends
// it and cleans up behind itself. SIGPIPE is ignored, so that a display that
// has gone away ends the program through exit() as well. Call once, after the
// application object exists.
void QuitOnTerminationSignals(std::function<void()> quit);

} // namespace plat
