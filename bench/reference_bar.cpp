// reference_bar: the bar's job done on raw Xlib, as the reference against
// which the program's CPU is measured, and (with -f) the floor below it.
//
// A window of the bar's height (BarHeight.h) docked at the bottom of the work area, above other windows,
// undecorated. Its pixels live in a pixmap of its own in the X server: face,
// raised bevel, and the line. The line is rendered once, with Xft, into a
// second pixmap. A tick (every 10 ms) moves the pixmap's inner strip 1 px to
// the left with XCopyArea, copies the one new column from the rendered line
// (or fills it with the face colour between two passes) and copies the strip
// to the window: three small requests, no glyph drawn after start.
//
// With -f it is the floor of any bar that wakes for each step instead: the
// whole pass (the face, the line, the face) is drawn once into one wide
// pixmap, and a tick is a single copy from it to the window of the columns
// the line covers now or covered a tick ago. Less cannot be sent per tick.
//
// With -q N as well it wakes once every N steps instead, and sends the next
// N copies at once, each behind a wait in the X server (the SYNC
// extension's server-time counter) until its tick: the screen changes every
// tick as before, while the client sleeps in between. A measurement of what
// a bar costs that does not wake for each step.
//
//     reference_bar [-f [-q N]] [-t TICK_MS] [-T TEXT]
//
// The position follows the clock, not the wake-ups: a late tick moves the
// line by as many pixels as ticks have passed. On SIGTERM or SIGINT it prints
// the ticks it drew and how late its timer ran to stderr.
#include "BarHeight.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/Xft/Xft.h>
#include <X11/extensions/sync.h>

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

namespace {

constexpr int Bevel = 2;

volatile std::sig_atomic_t stopRequested = 0;

void requestStop(int)
{
    stopRequested = 1;
}

int64_t monotonicNs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

struct Rect {
    int x = 0, y = 0, width = 0, height = 0;
};

// The current desktop's work area, or the whole screen without a window manager.
Rect workArea(Display *display, int screen)
{
    Rect area{0, 0, DisplayWidth(display, screen), DisplayHeight(display, screen)};
    Atom type = None;
    int format = 0;
    unsigned long count = 0, remaining = 0;
    unsigned char *data = nullptr;
    const Atom workarea = XInternAtom(display, "_NET_WORKAREA", False);
    if (XGetWindowProperty(display, RootWindow(display, screen), workarea, 0, 4, False, XA_CARDINAL, &type, &format,
                           &count, &remaining, &data) == Success
        && data && format == 32 && count >= 4) {
        const auto *values = reinterpret_cast<const long *>(data);
        area = {int(values[0]), int(values[1]), int(values[2]), int(values[3])};
    }
    if (data)
        XFree(data);
    return area;
}

unsigned long pixelOf(Display *display, int screen, unsigned rgb)
{
    XColor colour{};
    colour.red = uint16_t(((rgb >> 16) & 0xff) * 257);
    colour.green = uint16_t(((rgb >> 8) & 0xff) * 257);
    colour.blue = uint16_t((rgb & 0xff) * 257);
    colour.flags = DoRed | DoGreen | DoBlue;
    XAllocColor(display, DefaultColormap(display, screen), &colour);
    return colour.pixel;
}

void setAtoms(Display *display, Window window, const char *property, std::initializer_list<const char *> names)
{
    Atom atoms[8];
    int count = 0;
    for (const char *name : names)
        atoms[count++] = XInternAtom(display, name, False);
    XChangeProperty(display, window, XInternAtom(display, property, False), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<unsigned char *>(atoms), count);
}

// What a docked, always-on-top, undecorated bar without a taskbar entry tells the window manager.
void describeToWindowManager(Display *display, Window window, const Rect &bar, char **argv, int argc)
{
    XSizeHints *size = XAllocSizeHints();
    size->flags = USPosition | PPosition | PMinSize | PMaxSize;
    size->x = bar.x;
    size->y = bar.y;
    size->min_width = size->max_width = bar.width;
    size->min_height = size->max_height = bar.height;
    XClassHint klass{const_cast<char *>("reference_bar"), const_cast<char *>("ReferenceBar")};
    XSetWMProperties(display, window, nullptr, nullptr, argv, argc, size, nullptr, &klass);
    XFree(size);
    XStoreName(display, window, "reference bar");
    setAtoms(display, window, "_NET_WM_WINDOW_TYPE", {"_NET_WM_WINDOW_TYPE_DOCK"});
    setAtoms(display, window, "_NET_WM_STATE",
             {"_NET_WM_STATE_ABOVE", "_NET_WM_STATE_STICKY", "_NET_WM_STATE_SKIP_TASKBAR"});
    long noDecorations[5] = {2, 0, 0, 0, 0};
    const Atom motif = XInternAtom(display, "_MOTIF_WM_HINTS", False);
    XChangeProperty(display, window, motif, motif, 32, PropModeReplace,
                    reinterpret_cast<unsigned char *>(noDecorations), 5);
    long pid = getpid();
    XChangeProperty(display, window, XInternAtom(display, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<unsigned char *>(&pid), 1);
}

struct Palette {
    unsigned long face, highlight, light, shadow, darkShadow;
};

void fill(Display *display, Drawable target, GC gc, unsigned long pixel, int x, int y, int width, int height)
{
    XSetForeground(display, gc, pixel);
    XFillRectangle(display, target, gc, x, y, unsigned(width), unsigned(height));
}

// Face and a raised 2 px bevel over the whole pixmap, drawn once.
void drawFrame(Display *display, Pixmap pixmap, GC gc, const Palette &colours, int width, int height)
{
    fill(display, pixmap, gc, colours.face, 0, 0, width, height);
    fill(display, pixmap, gc, colours.highlight, 0, 0, width - 1, 1);
    fill(display, pixmap, gc, colours.highlight, 0, 0, 1, height - 1);
    fill(display, pixmap, gc, colours.darkShadow, 0, height - 1, width, 1);
    fill(display, pixmap, gc, colours.darkShadow, width - 1, 0, 1, height);
    fill(display, pixmap, gc, colours.light, 1, 1, width - 3, 1);
    fill(display, pixmap, gc, colours.light, 1, 1, 1, height - 3);
    fill(display, pixmap, gc, colours.shadow, 1, height - 2, width - 2, 1);
    fill(display, pixmap, gc, colours.shadow, width - 2, 1, 1, height - 2);
}

struct RenderedLine {
    Pixmap pixmap = None;
    int width = 0;
};

// The whole line on the face colour, as tall as the bar's inner strip.
RenderedLine renderLine(Display *display, int screen, Window window, GC gc, unsigned long face,
                        const std::string &text, int height)
{
    XftFont *font = XftFontOpenName(display, screen, "DejaVu Sans:pixelsize=12");
    if (!font) {
        std::fprintf(stderr, "reference_bar: no font\n");
        std::exit(1);
    }
    const auto *bytes = reinterpret_cast<const FcChar8 *>(text.data());
    XGlyphInfo extents{};
    XftTextExtentsUtf8(display, font, bytes, int(text.size()), &extents);
    RenderedLine line;
    line.width = std::max(1, int(extents.xOff));
    line.pixmap = XCreatePixmap(display, window, unsigned(line.width), unsigned(height),
                                unsigned(DefaultDepth(display, screen)));
    fill(display, line.pixmap, gc, face, 0, 0, line.width, height);
    XftDraw *draw = XftDrawCreate(display, line.pixmap, DefaultVisual(display, screen), DefaultColormap(display, screen));
    XftColor ink{};
    XftColorAllocName(display, DefaultVisual(display, screen), DefaultColormap(display, screen), "#000000", &ink);
    const int baseline = (height - (font->ascent + font->descent)) / 2 + font->ascent;
    XftDrawStringUtf8(draw, &ink, font, 0, baseline, bytes, int(text.size()));
    XftDrawDestroy(draw);
    XftFontClose(display, font);
    return line;
}

struct Options {
    int tickMs = 10;
    bool floor = false;
    int queue = 0; // steps sent at once, held in the server until their time
    std::string text = "Council approves harbour budget after long debate - The vote ends a year of hearings";
};

Options parse(int argc, char **argv)
{
    Options options;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "-t") && i + 1 < argc)
            options.tickMs = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "-T") && i + 1 < argc)
            options.text = argv[++i];
        else if (!std::strcmp(argv[i], "-f"))
            options.floor = true;
        else if (!std::strcmp(argv[i], "-q") && i + 1 < argc)
            options.queue = std::atoi(argv[++i]);
        else {
            std::fprintf(stderr, "usage: %s [-f [-q N]] [-t TICK_MS] [-T TEXT]\n", argv[0]);
            std::exit(2);
        }
    }
    if (options.queue < 0 || (options.queue > 0 && !options.floor)) {
        std::fprintf(stderr, "reference_bar: -q takes a positive count, with -f\n");
        std::exit(2);
    }
    if (options.tickMs <= 0) {
        std::fprintf(stderr, "reference_bar: the tick must be at least 1 ms\n");
        std::exit(2);
    }
    return options;
}

// The X server's clock in milliseconds (the SYNC extension's SERVERTIME
// counter), or None without the extension.
XSyncCounter serverTimeCounter(Display *display)
{
    int eventBase = 0, errorBase = 0, major = 0, minor = 0;
    if (!XSyncQueryExtension(display, &eventBase, &errorBase) || !XSyncInitialize(display, &major, &minor))
        return None;
    int count = 0;
    XSyncSystemCounter *counters = XSyncListSystemCounters(display, &count);
    XSyncCounter found = None;
    for (int i = 0; i < count; ++i) {
        if (!std::strcmp(counters[i].name, "SERVERTIME"))
            found = counters[i].counter;
    }
    if (counters)
        XSyncFreeSystemCounterList(counters);
    return found;
}

int64_t counterValue(Display *display, XSyncCounter counter)
{
    XSyncValue value;
    XSyncQueryCounter(display, counter, &value);
    return (int64_t(XSyncValueHigh32(value)) << 32) | int64_t(uint32_t(XSyncValueLow32(value)));
}

// Holds this client's later requests in the server until its clock reads at.
void awaitServerTime(Display *display, XSyncCounter counter, int64_t at)
{
    XSyncWaitCondition condition{};
    condition.trigger.counter = counter;
    condition.trigger.value_type = XSyncAbsolute;
    XSyncIntsToValue(&condition.trigger.wait_value, unsigned(at & 0xffffffff), int(at >> 32));
    condition.trigger.test_type = XSyncPositiveComparison;
    // A CounterNotify comes when the counter is past the value by at least
    // the threshold: never, or the client would wake for each step after all.
    XSyncIntsToValue(&condition.event_threshold, 0xffffffffu, 0x7fffffff);
    XSyncAwait(display, &condition, 1);
}

} // namespace

int main(int argc, char **argv)
{
    const Options options = parse(argc, argv);
    Display *display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "reference_bar: cannot open the display\n");
        return 1;
    }
    const int screen = DefaultScreen(display);
    const Rect area = workArea(display, screen);
    const Rect bar{area.x, area.y + area.height - BarHeight, area.width, BarHeight};
    const Palette colours{pixelOf(display, screen, 0xD4D0C8), pixelOf(display, screen, 0xFFFFFF),
                          pixelOf(display, screen, 0xE8E6E0), pixelOf(display, screen, 0x808080),
                          pixelOf(display, screen, 0x404040)};

    XSetWindowAttributes attributes{};
    attributes.background_pixmap = None; // the pixmap's copy paints every pixel
    attributes.event_mask = ExposureMask;
    const Window window = XCreateWindow(display, RootWindow(display, screen), bar.x, bar.y, unsigned(bar.width),
                                        unsigned(bar.height), 0, CopyFromParent, InputOutput, CopyFromParent,
                                        CWBackPixmap | CWEventMask, &attributes);
    describeToWindowManager(display, window, bar, argv, argc);

    const Pixmap pixmap = XCreatePixmap(display, window, unsigned(bar.width), unsigned(bar.height),
                                        unsigned(DefaultDepth(display, screen)));
    const GC gc = XCreateGC(display, pixmap, 0, nullptr);
    XSetGraphicsExposures(display, gc, False); // copies come from pixmaps, never obscured
    drawFrame(display, pixmap, gc, colours, bar.width, bar.height);

    // The inner strip inside the bevel is what scrolls.
    const Rect strip{Bevel, Bevel, bar.width - 2 * Bevel, bar.height - 2 * Bevel};
    const RenderedLine line = renderLine(display, screen, window, gc, colours.face, options.text, strip.height);
    const int64_t pass = strip.width + line.width; // enters at the right edge, leaves at the left
    // The floor's whole pass: column c of the strip shows column c + (tick % pass) of this.
    Pixmap passPixmap = None;
    if (options.floor) {
        const int width = 2 * strip.width + line.width;
        if (width > 32767) {
            std::fprintf(stderr, "reference_bar: the line is too long for -f\n");
            return 2;
        }
        passPixmap = XCreatePixmap(display, window, unsigned(width), unsigned(strip.height),
                                   unsigned(DefaultDepth(display, screen)));
        fill(display, passPixmap, gc, colours.face, 0, 0, width, strip.height);
        XCopyArea(display, line.pixmap, passPixmap, gc, 0, 0, unsigned(line.width), unsigned(strip.height),
                  strip.width, 0);
    }

    XMapWindow(display, window);
    XFlush(display);

    struct sigaction onStop{};
    onStop.sa_handler = requestStop;
    sigaction(SIGTERM, &onStop, nullptr);
    sigaction(SIGINT, &onStop, nullptr);

    const int64_t period = int64_t(options.tickMs) * 1'000'000;
    XSyncCounter serverTime = None;
    if (options.queue > 0 && !(serverTime = serverTimeCounter(display))) {
        std::fprintf(stderr, "reference_bar: the X server has no SERVERTIME counter for -q\n");
        return 2;
    }
    const int64_t serverStart = serverTime ? counterValue(display, serverTime) : 0;
    const int64_t start = monotonicNs();
    int64_t queued = 0; // with -q: the last tick whose copy is in the server
    int64_t shown = 0; // ticks whose scroll is on screen
    int64_t drawn = 0, skipped = 0, maxLateNs = 0;
    pollfd connection{ConnectionNumber(display), POLLIN, 0};

    // The floor's one copy for a tick: the columns the line covers now or
    // covered steps ago, from the pass drawn once.
    const auto copyFromPass = [&](int64_t tick, int steps) {
        const auto lineLeft = [&](int64_t at) { return strip.width - at % pass; };
        const int64_t now = lineLeft(tick), before = lineLeft(tick - steps);
        const int64_t left = std::max<int64_t>(0, std::min(now, before));
        const int64_t right = std::min<int64_t>(strip.width, std::max(now, before) + line.width);
        if (left < right)
            XCopyArea(display, passPixmap, window, gc, int(left + tick % pass), 0, unsigned(right - left),
                      unsigned(strip.height), strip.x + int(left), strip.y);
    };

    while (!stopRequested) {
        while (XPending(display)) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == Expose)
                XCopyArea(display, pixmap, window, gc, event.xexpose.x, event.xexpose.y, unsigned(event.xexpose.width),
                          unsigned(event.xexpose.height), event.xexpose.x, event.xexpose.y);
        }
        const int64_t now = monotonicNs();
        if (options.queue > 0) {
            // Two steps before the queued copies run out, the next ones go.
            const int64_t due = start + std::max<int64_t>(0, queued - 2) * period;
            if (now < due) {
                if (poll(&connection, 1, int((due - now + 999'999) / 1'000'000)) < 0 && errno != EINTR)
                    break;
                continue;
            }
            for (int i = 0; i < options.queue; ++i) {
                const int64_t tick = ++queued;
                awaitServerTime(display, serverTime, serverStart + tick * options.tickMs);
                copyFromPass(tick, 1);
                ++drawn;
            }
            XFlush(display);
            continue;
        }
        const int64_t due = start + (shown + 1) * period;
        if (now < due) {
            if (poll(&connection, 1, int((due - now + 999'999) / 1'000'000)) < 0 && errno != EINTR)
                break;
            continue;
        }
        maxLateNs = std::max(maxLateNs, now - due);
        const int64_t tick = (now - start) / period;
        const int step = int(std::min<int64_t>(tick - shown, strip.width));
        skipped += tick - shown - 1;
        shown = tick;

        if (options.floor) {
            copyFromPass(tick, step);
            XFlush(display);
            ++drawn;
            continue;
        }
        // Move what stays, then bring in the new columns at the right edge.
        XCopyArea(display, pixmap, pixmap, gc, strip.x + step, strip.y, unsigned(strip.width - step),
                  unsigned(strip.height), strip.x, strip.y);
        for (int column = 0; column < step; ++column) {
            const int x = strip.x + strip.width - step + column;
            // At this tick the line's left end sits at strip.width - (tick % pass) inside the strip.
            const int64_t lineX = (x - strip.x) - (strip.width - tick % pass);
            if (lineX >= 0 && lineX < line.width)
                XCopyArea(display, line.pixmap, pixmap, gc, int(lineX), 0, 1, unsigned(strip.height), x, strip.y);
            else
                fill(display, pixmap, gc, colours.face, x, strip.y, 1, strip.height);
        }
        XCopyArea(display, pixmap, window, gc, strip.x, strip.y, unsigned(strip.width), unsigned(strip.height),
                  strip.x, strip.y);
        XFlush(display);
        ++drawn;
    }
    const double seconds = double(monotonicNs() - start) / 1e9;
    std::fprintf(stderr, "reference_bar: %lld ticks drawn in %.1f s (%.1f/s), %lld skipped, timer up to %.2f ms late\n",
                 static_cast<long long>(drawn), seconds, double(drawn) / seconds, static_cast<long long>(skipped),
                 double(maxLateNs) / 1e6);
    XCloseDisplay(display);
    return 0;
}
