// tick_watch: when a window's pixels change, as the X server reports it.
//
//     tick_watch WINDOW_ID
//
// Asks the X server (DAMAGE extension) to report every drawing into the
// window and all its subwindows, and prints one line per report until
// SIGTERM or SIGINT:
//
//     <wall clock, s with µs> <X server time, ms>
//
// A bar that scrolls draws into its window on every tick, whatever its
// drawing path (pixmap copies, image uploads, a toolkit's backing store), so
// the reports are its ticks seen from outside, without tracing or changing
// it. The server's millisecond stamp is when the pixels changed, and what
// gaps are measured with: on a busy machine reports can reach this watcher
// late and in bunches. The wall clock, read on arrival, places a report next
// to the clock of the script that runs the watcher.
#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>

#include <poll.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace {

volatile std::sig_atomic_t stopRequested = 0;

void requestStop(int)
{
    stopRequested = 1;
}

int ignoreErrors(Display *, XErrorEvent *)
{
    return 0; // a subwindow that went away meanwhile is no reason to stop
}

void watchTree(Display *display, Window window)
{
    XDamageCreate(display, window, XDamageReportRawRectangles);
    Window root = None, parent = None, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, window, &root, &parent, &children, &count))
        return;
    for (unsigned i = 0; i < count; ++i)
        watchTree(display, children[i]);
    if (children)
        XFree(children);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s WINDOW_ID\n", argv[0]);
        return 2;
    }
    const Window window = Window(std::strtoul(argv[1], nullptr, 0));
    Display *display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "tick_watch: cannot open the display\n");
        return 1;
    }
    int eventBase = 0, errorBase = 0;
    if (!XDamageQueryExtension(display, &eventBase, &errorBase)) {
        std::fprintf(stderr, "tick_watch: the X server has no DAMAGE extension\n");
        return 1;
    }
    XSetErrorHandler(ignoreErrors);
    watchTree(display, window);
    XSync(display, False);

    struct sigaction onStop{};
    onStop.sa_handler = requestStop; // no SA_RESTART: the poll below returns
    sigaction(SIGTERM, &onStop, nullptr);
    sigaction(SIGINT, &onStop, nullptr);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);

    pollfd connection{ConnectionNumber(display), POLLIN, 0};
    while (!stopRequested) {
        if (!XPending(display)) {
            if (poll(&connection, 1, 200) < 0 && errno != EINTR)
                break;
            continue;
        }
        XEvent event;
        XNextEvent(display, &event);
        if (event.type != eventBase + XDamageNotify)
            continue;
        timespec now{};
        clock_gettime(CLOCK_REALTIME, &now);
        const auto *damage = reinterpret_cast<const XDamageNotifyEvent *>(&event);
        std::printf("%lld.%06ld %lu\n", static_cast<long long>(now.tv_sec), now.tv_nsec / 1000,
                    static_cast<unsigned long>(damage->timestamp));
    }
    XCloseDisplay(display);
    return 0;
}
