#include "dockplace.h"

#include <algorithm>
#include <utility>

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
    for (const auto *list : {&desk.others, &desk.later, &desk.revealed}) {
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

// The work area where it speaks for the monitor and makes sense: not for
// another root size, nor for a monitor that does not fit in the root (Qt's
// view of it while the screen's scale changes).
std::optional<QRect> usableWorkArea(const Desk &desk)
{
    if (!desk.onlyMonitor || !desk.workArea || (desk.workAreaRoot && *desk.workAreaRoot != desk.root)
        || !QRect(QPoint(0, 0), desk.root).contains(desk.monitor))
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
    free.setBottom(std::min(free.bottom(), desk.monitor.bottom() - std::max(wmRows, 0)));
    return free.isValid() ? free : desk.monitor;
}

DockPlace PlaceAtBottom(const QRect &free, const Desk &desk, int height)
{
    QRect rect(free.left(), free.bottom() + 1 - height, free.width(), height);
    if (rect.top() < desk.monitor.top())
        rect.moveTop(desk.monitor.top());
    return {rect, std::clamp(desk.root.height() - rect.top(), 0, desk.root.height())};
}

// How many of the bar's and the panels' latest rows are taken for a late view
// of theirs: a few changes in a row, as when a panel moves to another edge.
constexpr std::size_t RecentRows = 6;

void WindowManagerBottom::Reserved(int rows)
{
    if (rows == m_own)
        return;
    remember(m_own);
    m_own = rows;
}

void WindowManagerBottom::ReservationArrived()
{
    m_answersDue = std::max(m_answersDue, 1);
}

void WindowManagerBottom::ScreenResized()
{
    m_known = 0;
    m_answersDue = 2;
    m_quietChange = false;
}

void WindowManagerBottom::WorkAreaChanged()
{
    if (m_answersDue > 0)
        --m_answersDue;
    else
        m_quietChange = true;
}

int WindowManagerBottom::Update(const Desk &desk)
{
    remember(readableBottomRows(desk, 0));
    if (desk.root != m_root) {
        m_previousRoot = m_root;
        m_root = desk.root;
    }
    if (m_answersDue > 0)
        return m_known;
    const int seen = WindowManagerRows(desk, m_own);
    if (seen > 0 && !recentlyReserved(seen) && !forPreviousRoot(*desk.workArea))
        m_known = seen;
    else if (seen == 0 && std::exchange(m_quietChange, false))
        m_known = 0;
    m_quietChange = false;
    return m_known;
}

// A window manager that works out its work area from its own view of the
// monitors publishes one for the screen's previous size when the bar's
// reservation changes before that view has caught up (muffin, loaded): it
// ends where that screen ended, or above its bottom by rows reserved lately.
bool WindowManagerBottom::forPreviousRoot(const QRect &area) const
{
    if (m_previousRoot.isEmpty())
        return false;
    if (area.right() + 1 == m_previousRoot.width() && m_previousRoot.width() != m_root.width())
        return true;
    const int rows = m_previousRoot.height() - (area.bottom() + 1);
    return m_previousRoot.height() != m_root.height() && (rows == 0 || recentlyReserved(rows) || rows == m_own);
}

bool WindowManagerBottom::recentlyReserved(int rows) const
{
    return std::find(m_recent.begin(), m_recent.end(), rows) != m_recent.end();
}

void WindowManagerBottom::remember(int rows)
{
    if (rows <= 0 || (!m_recent.empty() && m_recent.back() == rows))
        return;
    std::erase(m_recent, rows);
    m_recent.push_back(rows);
    if (m_recent.size() > RecentRows)
        m_recent.erase(m_recent.begin());
}

void HidingPanels::Read(const std::vector<Along> &along, const std::vector<std::uint32_t> &away, Desk &desk)
{
    std::erase_if(m_strips, [&](const auto &entry) {
        const auto sameWindow = [&](const Along &a) { return a.window == entry.first; };
        return std::none_of(along.begin(), along.end(), sameWindow)
               && std::find(away.begin(), away.end(), entry.first) == away.end();
    });
    for (const Along &a : along) {
        if (a.now.rect.height() <= StripRows)
            m_strips.insert_or_assign(a.window, Strip{a.owner, a.now});
    }
    for (const Along &a : along) {
        const Strip *strip = a.now.rect.height() > StripRows ? stripOf(a) : nullptr;
        desk.others.push_back(strip ? strip->rect : a.now);
        if (strip)
            desk.revealed.push_back(a.now);
    }
}

// The strip a panel shown along the edge hides to: its own window's, else
// one of its program's over its columns.
const HidingPanels::Strip *HidingPanels::stripOf(const Along &panel) const
{
    if (const auto own = m_strips.find(panel.window); own != m_strips.end())
        return &own->second;
    for (const auto &[window, strip] : m_strips) {
        const bool overColumns = strip.rect.rect.left() <= panel.now.rect.right()
                                 && panel.now.rect.left() <= strip.rect.rect.right();
        if (strip.owner == panel.owner && overColumns)
            return &strip;
    }
    return nullptr;
}

} // namespace plat
