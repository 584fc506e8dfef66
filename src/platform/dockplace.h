#pragma once

#include <QRect>
#include <QSize>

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
};

// The rows a reservation keeps at the bottom of the root window; 0 for
// another edge.
int BottomRows(const Reservation &r, const QSize &root);

// The rows at the bottom of the only monitor that the window manager keeps
// beyond every reservation that can be read (a toolbar it draws itself), as
// the work area tells; 0 where nothing is beyond them. ownRows is what the
// bar itself reserves now.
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
// reservations that can be read. Once the bar reserves its rows, its own
// reservation hides that in the work area, so it is remembered from the reads
// that show it. A work area that still shows the bar's previous reservation
// has not caught up with the bar yet, and is not believed; nor is one seen
// only once, as window managers update the work area some time after the
// screen or the panels change.
class WindowManagerBottom
{
public:
    // The rows to keep for the window manager, after a fresh read of the desk.
    int Update(const Desk &desk);
    // Whether the last read showed rows that another read must confirm.
    bool WantsAnotherLook() const { return m_unconfirmed > 0; }
    // The bar reserves these rows now.
    void Reserved(int rows);
    int OwnRows() const { return m_own; }

private:
    int m_known = 0;
    int m_unconfirmed = 0;
    int m_own = 0;
    int m_previousOwn = 0;
};

} // namespace plat
