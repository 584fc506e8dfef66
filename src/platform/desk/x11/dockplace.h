#pragma once

#include <QRect>
#include <QSize>

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

// Where a bar docked to the bottom of a monitor stands, worked out from the
// desk as it is now: no X server here, so that every case can be tried.
// Rectangles are in the root window's pixels.
namespace plat {

// What one window keeps for itself along one edge of the root window
// (_NET_WM_STRUT_PARTIAL, or _NET_WM_STRUT over the whole edge).
struct Reservation
{
    enum Edge { Left, Right, Top, Bottom } edge;
    QRect rect;
};

// What a monitor looks like to a bar docked on it.
struct Desk
{
    // The root window as it is now; reservations count from its edges.
    QSize root;
    QRect monitor;
    // The only monitor of the root window: the work area then speaks for it.
    bool onlyMonitor = true;
    // _NET_WORKAREA of the current desktop, where the window manager sets it.
    std::optional<QRect> workArea;
    // What the other panels reserve, bars of the same kind started earlier
    // included: the bar stands on them.
    std::vector<Reservation> others;
    // What bars of the same kind started later reserve: they stand on this
    // one, and it does not move for them.
    std::vector<Reservation> later;
    // The root size the window manager made its work area for
    // (_NET_DESKTOP_GEOMETRY): a work area for another size is from before
    // the screen changed.
    std::optional<QSize> workAreaRoot;
    // What panels that hide themselves keep while they show: it is in the
    // work area, but the bar stands on their hidden strip (in others).
    std::vector<Reservation> revealed;
};

// The rows a reservation keeps at the bottom of the root window; 0 for
// another edge.
int BottomRows(const Reservation &r, const QSize &root);

// The rows at the bottom of the only monitor that the window manager keeps
// beyond every reservation that can be read (a dock the compositor draws
// itself), as the work area tells; 0 where nothing is beyond them. ownRows
// is what the bar itself reserves now.
int WindowManagerRows(const Desk &desk, int ownRows);

// The part of the monitor that the other panels and the earlier bars leave,
// with wmRows kept at the bottom for the window manager.
QRect FreeArea(const Desk &desk, int wmRows);

struct DockPlace
{
    QRect rect;
    // The rows reserved at the bottom of the root window: from the bar's top
    // down, as panels reserve, never more than the root window has.
    int reservedRows = 0;
};

// The bottom rows of the free area, height high, kept on the monitor.
DockPlace PlaceAtBottom(const QRect &free, const Desk &desk, int height);

// What the window manager keeps at the bottom of the only monitor beyond the
// reservations that can be read. The work area it publishes holds the bar's
// own reservation too, which hides those rows once the bar stands on them,
// and it comes some time after each change: a work area is believed only
// once the window manager has answered the bar's last change of its own
// reservation and the last change of the screen's size, and not where it
// shows rows that the bar or a panel reserved a moment ago, or ends where the
// screen's previous size ended (the window manager's view from before it
// caught up). When the work area changes
// while nothing of the bar's waits for an answer, the window manager's own
// rows may have gone: they are looked for again from nothing, and come
// back with the next answer if they are still there.
class WindowManagerBottom
{
public:
    // The bar reserves these rows from now on.
    void Reserved(int rows);
    // The bar's change of its reservation has reached the X server: the
    // next work area is the window manager's answer to it.
    void ReservationArrived();
    // The root window changed size: what was seen is for another screen,
    // and the window manager answers twice (the screen, then the bar).
    void ScreenResized();
    // The window manager published a work area.
    void WorkAreaChanged();
    // The rows to keep for the window manager, after a fresh read of the desk.
    int Update(const Desk &desk);
    int OwnRows() const { return m_own; }

private:
    bool recentlyReserved(int rows) const;
    bool forPreviousRoot(const QRect &area) const;
    void remember(int rows);

    QSize m_root;
    QSize m_previousRoot;
    int m_known = 0;
    int m_own = 0;
    int m_answersDue = 0;
    bool m_quietChange = false;
    // Rows the bar and the panels kept lately, newest last.
    std::vector<int> m_recent;
};

// A panel that hides itself leaves a strip of a few rows along its edge to
// be revealed by, and keeps its whole height only while it shows. The bar
// stands on the strip: it moves for neither, and the revealed panel covers
// it for that moment, as it covers the windows. The strip is the panel's
// own window made smaller (tint2), or another window of the panel's program
// over the panel's columns, put off the screen while the panel shows
// (xfce4-panel, whose panel slides off the screen's bottom as it hides).
// What is kept between reads is the strips seen, while their windows last.
class HidingPanels
{
public:
    // The rows at most that a strip to reveal a panel by keeps.
    static constexpr int StripRows = 8;

    // What a window keeps along the bottom edge of the monitor now; owner
    // tells the program that made it (windows of one program share it).
    struct Along
    {
        std::uint32_t window;
        std::uint32_t owner;
        Reservation now;
    };

    // One read of the desk: along is what the windows along the bottom edge
    // keep, away the windows of docks that lie wholly off the screen. Adds
    // where the bar stands on each window along the edge to desk.others, and
    // what a revealed panel keeps to desk.revealed. Strips whose windows are
    // neither along the edge nor away are forgotten.
    void Read(const std::vector<Along> &along, const std::vector<std::uint32_t> &away, Desk &desk);
    // The window was unmapped or destroyed: a window of the same number
    // later is another one.
    void Forget(std::uint32_t window) { m_strips.erase(window); }

private:
    struct Strip
    {
        std::uint32_t owner;
        Reservation rect;
    };
    const Strip *stripOf(const Along &panel) const;

    // Where each strip was last seen along the edge, by its window.
    std::map<std::uint32_t, Strip> m_strips;
};

} // namespace plat
