#include "terminationsignals.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <unistd.h>

namespace plat {
namespace {

// A signal handler may do next to nothing: it writes one byte into a pipe
// whose other end the event loop watches.
int signalPipe[2] = {-1, -1};

void onSignal(int)
{
    const int savedErrno = errno;
    const char byte = 1;
    // A full pipe already holds a pending quit.
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &byte, 1);
    errno = savedErrno;
}

void (*fatalCleanUp)() noexcept = nullptr;

// Runs once (SA_RESETHAND has put the default action back) with every
// signal held, then sends the signal again: the default action ends the
// program with it as the handler returns.
void onFatalSignal(int signal)
{
    if (fatalCleanUp)
        fatalCleanUp();
    ::raise(signal);
}

} // namespace

void CleanUpOnFatalSignals(void (*cleanUp)() noexcept)
{
    fatalCleanUp = cleanUp;
    struct sigaction action = {};
    action.sa_handler = onFatalSignal;
    sigfillset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND;
    const auto catchIfDefault = [&](int signal) {
        struct sigaction current = {};
        if (::sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_DFL
            && !(current.sa_flags & SA_SIGINFO))
            ::sigaction(signal, &action, nullptr);
    };
    for (const int signal : {SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGXFSZ, SIGPWR,
                             SIGSTKFLT, SIGIO, SIGSYS, SIGTRAP, SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL})
        catchIfDefault(signal);
    for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal)
        catchIfDefault(signal);
}

void QuitOnTerminationSignals(std::function<void()> quit)
{
    if (signalPipe[0] >= 0 || ::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    auto *notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [quit = std::move(quit)] {
        char bytes[64];
        while (::read(signalPipe[0], bytes, sizeof bytes) > 0) {
        }
        quit();
    });
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(signal, &action, nullptr);
    // A write to an X server that has gone away would otherwise kill the
    // program on the spot, before the exit path that removes its files; with
    // the signal ignored the write fails and the connection's error ends the
    // program through exit().
    ::signal(SIGPIPE, SIG_IGN);
}

} // namespace plat
