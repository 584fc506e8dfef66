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

// Every other signal that ends a program by default (SIGQUIT, SIGUSR1,
// SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGXFSZ, SIGPWR, the
// real-time signals, and those of a crash, SIGSEGV or SIGABRT among them)
// still ends it, as itself and with a core dump where it makes one; cleanUp
// runs first, so it must be async-signal-safe. A signal that already has a
// handler, or is ignored, is left as it is.
void CleanUpOnFatalSignals(void (*cleanUp)() noexcept);

} // namespace plat
