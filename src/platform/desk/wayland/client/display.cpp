/*
 * Makes the program's own Wayland connection, binds the compositor's globals and runs both from
 * Qt's event loop. WithLayerShell() keeps a connection only if two round trips with a deadline
 * succeed and the needed globals turned up; registry and output events fill the shared Globals,
 * which the seat and the output lookups read. From then on the socket notifier drives dispatch()
 * and the loop's aboutToBlock signal drives Flush(). A failure in either goes through lose(),
 * after which both return at once.
 */
#include "waylanddisplay.h"

#include "globals.h"
#include "layershell.h"
#include "seat.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QSocketNotifier>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <poll.h>

namespace plat::wl {

namespace {

// Versions the bar is written for; an older compositor's is taken as it is.
constexpr std::uint32_t CompositorVersion = 4;
constexpr std::uint32_t ShmVersion = 1;
constexpr std::uint32_t WmBaseVersion = 2;
constexpr std::uint32_t LayerShellVersion = 4;
constexpr std::uint32_t SeatVersion = 5;
constexpr std::uint32_t OutputVersion = 2;
// A desk has a handful of outputs; a compositor announcing more is not
// believed past these.
constexpr std::size_t MaxOutputs = 16;
// outputScale() clamps to 1..8: an announced 0 becomes 1, and 20 becomes 8.
constexpr int MaxScale = 8;
// A compositor that does not answer at start within this is given up on:
// the bar then docks as on X11.
constexpr int AnswerMs = 5000;

// The compositor pings to learn whether the client still responds; the pong must carry the ping's
// serial.
void wmBasePing(void *, xdg_wm_base *wmBase, std::uint32_t serial)
{
    xdg_wm_base_pong(wmBase, serial);
}

const xdg_wm_base_listener wmBaseEvents = {wmBasePing};

// The result points into the vector, so it holds only until an output is added or removed; callers
// use it at once.
OutputInfo *infoOf(Globals &globals, const wl_output *output)
{
    for (OutputInfo &info : globals.outputs) {
        if (info.output.get() == output)
            return &info;
    }
    return nullptr;
}

// wl_display_roundtrip with a deadline: true once the compositor has
// answered everything asked so far.
bool roundtrip(wl_display *display, int timeoutMs)
{
    bool done = false;
    // The callback ends with this function, so an answer after the deadline cannot write to done,
    // which is a local.
    const Owned<wl_callback> sync(wl_display_sync(display));
    static const wl_callback_listener syncEvents = {[](void *data, wl_callback *, std::uint32_t) {
        *static_cast<bool *>(data) = true;
    }};
    wl_callback_add_listener(sync.get(), &syncEvents, &done);
    // One deadline for the whole loop: with 5000 ms given and 1200 spent, the next poll waits at
    // most 3800.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    bool answered = true;
    while (!done && answered) {
        // Reading cannot be prepared while events are still queued; they are dispatched first, and
        // may already set done.
        if (wl_display_prepare_read(display) != 0) {
            answered = wl_display_dispatch_pending(display) >= 0;
            continue;
        }
        // The sync request has to leave the client's buffer before the wait, or the compositor has
        // nothing to answer.
        wl_display_flush(display);
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd fd = {wl_display_get_fd(display), POLLIN, 0};
        if (left.count() <= 0 || poll(&fd, 1, int(left.count())) <= 0) {
            // A prepared read must end in a read or a cancel, so giving up cancels it.
            wl_display_cancel_read(display);
            answered = false;
            break;
        }
        // Reading only queues the events; dispatching runs the handlers, the one that sets done
        // among them.
        answered = wl_display_read_events(display) >= 0 && wl_display_dispatch_pending(display) >= 0;
    }
    return done;
}

} // namespace

// The registry's and the outputs' events, with the display as their data.
struct RegistryEvents
{
    static void global(void *data, wl_registry *registry, std::uint32_t name, const char *interface,
                       std::uint32_t version)
    {
        auto *self = static_cast<Display *>(data);
        Globals &g = *self->m_globals;
        // Binds at the lower of the two versions, as asking for more than is offered is a protocol
        // error: offered 6 and wanted 4 gives 4, offered 3 gives 3.
        auto bind = [&](const wl_interface *type, std::uint32_t wanted) {
            return wl_registry_bind(registry, name, type, std::min(version, wanted));
        };
        if (!std::strcmp(interface, wl_compositor_interface.name) && !g.compositor)
            g.compositor.reset(static_cast<wl_compositor *>(bind(&wl_compositor_interface, CompositorVersion)));
        else if (!std::strcmp(interface, wl_shm_interface.name) && !g.shm)
            g.shm.reset(static_cast<wl_shm *>(bind(&wl_shm_interface, ShmVersion)));
        else if (!std::strcmp(interface, xdg_wm_base_interface.name) && !g.wmBase) {
            g.wmBase.reset(static_cast<xdg_wm_base *>(bind(&xdg_wm_base_interface, WmBaseVersion)));
            xdg_wm_base_add_listener(g.wmBase.get(), &wmBaseEvents, nullptr);
        } else if (!std::strcmp(interface, zwlr_layer_shell_v1_interface.name) && !g.layerShell) {
            g.layerShell.reset(
                static_cast<zwlr_layer_shell_v1 *>(bind(&zwlr_layer_shell_v1_interface, LayerShellVersion)));
            g.layerShellVersion = std::min(version, LayerShellVersion);
        } else if (!std::strcmp(interface, wl_seat_interface.name) && !g.seat) {
            g.seat.reset(static_cast<wl_seat *>(bind(&wl_seat_interface, SeatVersion)));
            g.seatName = name;
        } else if (!std::strcmp(interface, "org_kde_plasma_shell")) {
            // Only noted, not bound: bindGlobals() turns the connection down for it once all
            // globals are in.
            g.keepsX11Docks = true;
        } else if (!std::strcmp(interface, wl_output_interface.name) && g.outputs.size() < MaxOutputs) {
            auto *output = static_cast<wl_output *>(bind(&wl_output_interface, OutputVersion));
            // Position and scale are placeholders until the output's own events arrive. Those get
            // the display as data, not this entry, because the vector may move its entries as it
            // grows.
            g.outputs.push_back(OutputInfo{Owned<wl_output>(output), name, {}, 1});
            wl_output_add_listener(output, &outputEvents, self);
        }
    }

    // The registry names what went by number alone, hence the name saved at bind. Erasing the
    // entry also ends its wl_output; the number of another kind of global finds nothing.
    static void globalRemove(void *data, wl_registry *, std::uint32_t name)
    {
        auto *self = static_cast<Display *>(data);
        auto &outputs = self->m_globals->outputs;
        auto gone = std::find_if(outputs.begin(), outputs.end(), [name](const OutputInfo &o) { return o.name == name; });
        if (gone != outputs.end())
            outputs.erase(gone);
    }

    static void outputGeometry(void *data, wl_output *output, std::int32_t x, std::int32_t y, std::int32_t,
                               std::int32_t, std::int32_t, const char *, const char *, std::int32_t)
    {
        if (OutputInfo *info = infoOf(*static_cast<Display *>(data)->m_globals, output))
            info->position = QPoint(x, y);
    }

    // Events without use here still need a handler, since libwayland does not accept an empty slot
    // for an event that arrives.
    static void outputMode(void *, wl_output *, std::uint32_t, std::int32_t, std::int32_t, std::int32_t) {}
    static void outputDone(void *, wl_output *) {}
    static void outputText(void *, wl_output *, const char *) {}

    static void outputScale(void *data, wl_output *output, std::int32_t factor)
    {
        auto *self = static_cast<Display *>(data);
        OutputInfo *info = infoOf(*self->m_globals, output);
        const int scale = std::clamp(factor, 1, MaxScale);
        if (!info || info->scale == scale)
            return;
        info->scale = scale;
        emit self->ScaleChanged();
    }

    static constexpr wl_registry_listener registryEvents = {global, globalRemove};
    static constexpr wl_output_listener outputEvents = {outputGeometry, outputMode, outputDone, outputScale,
                                                          outputText, outputText};
};

Display *Display::WithLayerShell()
{
    // The static's initializer runs once, so a null result is remembered too and no second attempt
    // is made.
    static Display *instance = [] () -> Display * {
        if (qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
            return nullptr;
        wl_display *display = wl_display_connect(nullptr);
        if (!display)
            return nullptr;
        auto *connection = new Display(display);
        if (!connection->bindGlobals()) {
            // The Display took over the wl_display when it was constructed, so deleting it also
            // disconnects.
            delete connection;
            return nullptr;
        }
        // From here on the application object owns the connection and deletes it with its other
        // children.
        connection->setParent(QCoreApplication::instance());
        return connection;
    }();
    return instance;
}

Display::Display(wl_display *display) : m_display(display), m_globals(std::make_unique<Globals>()) {}

Display::~Display() = default;

// Two round trips: the globals, then what the outputs and the seat say of
// themselves.
bool Display::bindGlobals()
{
    m_registry.reset(wl_display_get_registry(m_display.get()));
    wl_registry_add_listener(m_registry.get(), &RegistryEvents::registryEvents, this);
    if (!roundtrip(m_display.get(), AnswerMs))
        return false;
    const Globals &g = *m_globals;
    // The first round trip has brought every global the compositor had to announce, so what is
    // absent now is not offered. The seat is not required here.
    if (!g.compositor || !g.shm || !g.wmBase || !g.layerShell || g.outputs.empty() || g.keepsX11Docks)
        return false;
    // The seat's first events (its devices) come with the second round trip.
    m_seat = std::make_unique<Seat>(*this);
    if (!roundtrip(m_display.get(), AnswerMs))
        return false;

    // Made only now, because until this point roundtrip() reads the socket itself.
    auto *notifier = new QSocketNotifier(wl_display_get_fd(m_display.get()), QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, &Display::dispatch);
    // Requests wait in the client's buffer until flushed: whatever the
    // handlers of one pass of the loop asked goes out before it sleeps.
    connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock, this, &Display::Flush);
    return true;
}

// Runs when the notifier sees data on the socket, so wl_display_dispatch(), which would otherwise
// wait, has something to read.
void Display::dispatch()
{
    if (m_lost)
        return;
    if (wl_display_dispatch(m_display.get()) < 0)
        lose(errno);
}

void Display::Flush()
{
    if (m_lost)
        return;
    // Events already read into the queue no longer make the socket readable, so they are handled
    // here, and what their handlers ask goes out with the same flush. EAGAIN means the socket is
    // full: the rest stays buffered for a later flush, and the connection is not lost.
    if (wl_display_dispatch_pending(m_display.get()) < 0
        || (wl_display_flush(m_display.get()) < 0 && errno != EAGAIN))
        lose(errno);
}

void Display::lose(int error)
{
    // Set before Lost() is emitted, so a slot that calls Flush() returns without touching the dead
    // connection.
    m_lost = true;
    // A failed read keeps its cause in the display; a failed write (the
    // compositor gone, and its end not read yet) leaves it in errno alone.
    const int kept = wl_display_get_error(m_display.get());
    std::fprintf(stderr, "Wayland connection lost: %s\n", std::strerror(kept ? kept : error));
    emit Lost();
}

std::uint32_t Display::LastInputSerial() const
{
    return m_seat ? m_seat->LastSerial() : 0;
}

bool Display::HasKeyboard(const wl_surface *surface) const
{
    // Without the check a null surface would match a keyboard that is on no surface.
    return m_seat && surface && m_seat->KeyboardFocus() == surface;
}

// Compares top-left corners and does not test containment: with outputs at (0,0) and (1920,0),
// (1920,0) gives the second, while (2000,50) falls back to the first.
wl_output *Display::OutputAt(QPoint position) const
{
    for (const OutputInfo &info : m_globals->outputs) {
        if (info.position == position)
            return info.output.get();
    }
    return m_globals->outputs.empty() ? nullptr : m_globals->outputs.front().output.get();
}

// An output that is null or no longer listed counts as unscaled.
int Display::ScaleOf(const wl_output *output) const
{
    for (const OutputInfo &info : m_globals->outputs) {
        if (info.output.get() == output)
            return info.scale;
    }
    return 1;
}

} // namespace plat::wl
