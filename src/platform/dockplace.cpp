/*
 * Works out where a bar at the bottom of a monitor stands and how many root rows it reserves.
 * FreeArea trims the monitor by reservations and the work area, and PlaceAtBottom puts the bar at
 * the foot of what is left. WindowManagerBottom filters successive WindowManagerRows readings into
 * a row count fit for FreeArea's wmRows; it alone keeps state between calls, and relies on
 * Reserved() to learn the bar's own rows.
 */
#include "dockplace.h"

#include <algorithm>

namespace plat {

int BottomRows(const Reservation &r, const QSize &root)
{
    return r.edge == Reservation::Bottom ? std::clamp(root.height() - r.rect.top(), 0, root.height()) : 0;
}

namespace {

// Reservations over the monitor's columns (or rows, for the sides).
bool concerns(const Reservation &r, const QRect &monitor)
{
    return r.rect.intersects(monitor);
}

int readableBottomRows(const Desk &desk, int ownRows)
{
    int rows = ownRows;
    for (const auto *list : {&desk.others, &desk.later}) {
        for (const Reservation &r : *list) {
            if (concerns(r, desk.monitor))
                rows = std::max(rows, BottomRows(r, desk.root));
        }
    }
    return rows;
}

QRect leftByOthers(const QRect &monitor, const std::vector<Reservation> &others)
{
    QRect free = monitor;
    for (const Reservation &r : others) {
        if (!concerns(r, monitor))
            continue;
        switch (r.edge) {
        case Reservation::Left:
            // QRect's right() is the last column inside, hence the 1: a panel on columns 0 to 47
            // leaves 48 as the first free one.
            free.setLeft(std::max(free.left(), r.rect.right() + 1));
            break;
        case Reservation::Right:
            free.setRight(std::min(free.right(), r.rect.left() - 1));
            break;
        case Reservation::Top:
            free.setTop(std::max(free.top(), r.rect.bottom() + 1));
            break;
        case Reservation::Bottom:
            free.setBottom(std::min(free.bottom(), r.rect.top() - 1));
            break;
        }
    }
    // Panels that would leave nothing are not believed.
    return free.isValid() ? free : monitor;
}

// The work area where it speaks for the monitor and makes sense.
std::optional<QRect> usableWorkArea(const Desk &desk)
{
    if (!desk.onlyMonitor || !desk.workArea || (desk.workAreaRoot && *desk.workAreaRoot != desk.root))
        return std::nullopt;
    const QRect area = *desk.workArea & desk.monitor;
    if (area.isEmpty())
        return std::nullopt;
    return area;
}

} // namespace

int WindowManagerRows(const Desk &desk, int ownRows)
{
    const std::optional<QRect> area = usableWorkArea(desk);
    if (!area)
        return 0;
    const int margin = desk.monitor.bottom() - area->bottom();
    // The whole margin, not the excess: with 40 rows kept and a panel reserving 30, this gives 40;
    // with a panel reserving 40, it gives 0.
    return margin > readableBottomRows(desk, ownRows) ? margin : 0;
}

QRect FreeArea(const Desk &desk, int wmRows)
{
    QRect free = leftByOthers(desk.monitor, desk.others);
    // The window manager's sides and top: its own toolbars reserve no edge.
    // Its bottom carries every bar's rows, so it is not taken as it stands.
    if (const std::optional<QRect> area = usableWorkArea(desk)) {
        free.setLeft(std::max(free.left(), area->left()));
        free.setRight(std::min(free.right(), area->right()));
        free.setTop(std::max(free.top(), area->top()));
    }
    // The larger claim wins; panel rows and wmRows overlap rather than add up.
    free.setBottom(std::min(free.bottom(), desk.monitor.bottom() - std::max(wmRows, 0)));
    return free.isValid() ? free : desk.monitor;
}

DockPlace PlaceAtBottom(const QRect &free, const Desk &desk, int height)
{
    QRect rect(free.left(), free.bottom() + 1 - height, free.width(), height);
    if (rect.top() < desk.monitor.top())
        rect.moveTop(desk.monitor.top());
    // Counts everything below the bar's top: on a 1080-row root, a top at 1010 reserves 70 rows,
    // even for a bar 30 high.
    return {rect, std::clamp(desk.root.height() - rect.top(), 0, desk.root.height())};
}

int WindowManagerBottom::Update(const Desk &desk)
{
    int seen = WindowManagerRows(desk, m_own);
    if (seen == m_previousOwn)
        seen = 0;
    // Two equal reads in a row are needed; a read of 0 drops the candidate but leaves m_known.
    if (seen > 0 && seen == m_unconfirmed)
        m_known = seen;
    m_unconfirmed = seen > 0 && seen != m_known ? seen : 0;
    return m_known;
}

void WindowManagerBottom::Reserved(int rows)
{
    // A repeated value must not overwrite m_previousOwn, or Update() could no longer recognise the
    // outdated margin.
    if (rows == m_own)
        return;
    m_previousOwn = m_own;
    m_own = rows;
}

} // namespace plat
