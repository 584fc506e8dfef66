/*
 * Gives each item of one kind of menu an accessible interface that speaks with the describer's
 * words. A factory registered with QAccessible builds a MenuItemInterface for an action shown by
 * such a menu, and Qt keeps it for later queries. Reading an item's name or state asks the
 * describer afresh and remembers the answer. TellMenuItemChanges compares that memory with a new
 * description and sends events just for what differs.
 */
#include "menuitemaccessible.h"

#include <QAccessible>
#include <QAction>
#include <QMenu>
#include <QPointer>

#include <optional>
#include <utility>

namespace plat {

namespace {

// Both are set by the first installation, before the factory that needs them is registered; a null
// type means that nothing is installed yet.
const QMetaObject *describedMenuType = nullptr;
MenuItemDescriber describeItem = nullptr;

// One item of one described menu, owned by Qt's cache of interfaces (it
// goes with the item). It remembers what it last said, so that only a change
// that a listener could have missed is sent.
class MenuItemInterface : public QAccessibleInterface, public QAccessibleActionInterface
{
public:
    MenuItemInterface(QMenu *owner, QAction *item) : m_owner(owner), m_item(item) {}

    // Turns false once the menu or the action is destroyed. The other methods use both pointers
    // directly, so this has to hold before they are called.
    bool isValid() const override { return m_owner && m_item; }
    QObject *object() const override { return m_item; }
    QWindow *window() const override { return m_owner->windowHandle(); }
    QAccessibleInterface *parent() const override { return QAccessible::queryAccessibleInterface(m_owner); }

    // An item that opens a submenu has it as its one child.
    int childCount() const override { return m_item->menu() ? 1 : 0; }
    QAccessibleInterface *child(int index) const override
    {
        return index == 0 && m_item->menu() ? QAccessible::queryAccessibleInterface(m_item->menu()) : nullptr;
    }
    int indexOfChild(const QAccessibleInterface *child) const override
    {
        return child && m_item->menu() && child->object() == m_item->menu() ? 0 : -1;
    }
    QAccessibleInterface *childAt(int x, int y) const override
    {
        QAccessibleInterface *submenu = child(0);
        return submenu && submenu->rect().contains(x, y) ? submenu : nullptr;
    }

    QString text(QAccessible::Text type) const override
    {
        if (type != QAccessible::Name || m_item->isSeparator())
            return QString();
        // Remembered as it is handed out, so that TellChanges compares with what the listener last
        // heard.
        m_told = describeItem(m_item);
        return m_told->text;
    }
    void setText(QAccessible::Text, const QString &) override {}

    QRect rect() const override
    {
        // An item at (0, 19) in a popup whose corner is at (300, 200) on the screen gives (300,
        // 219).
        return m_owner->actionGeometry(m_item).translated(m_owner->mapToGlobal(QPoint(0, 0)));
    }
    QAccessible::Role role() const override
    {
        return m_item->isSeparator() ? QAccessible::Separator : QAccessible::MenuItem;
    }
    QAccessible::State state() const override
    {
        QAccessible::State state;
        state.invisible = !m_owner->isVisible() || !m_item->isVisible();
        state.disabled = m_item->isSeparator() || !m_item->isEnabled();
        state.focusable = !state.disabled;
        state.focused = m_owner->activeAction() == m_item;
        state.hasPopup = m_item->menu() != nullptr;
        if (!m_item->isSeparator()) {
            m_told = describeItem(m_item);
            state.checkable = m_told->checkable;
            state.checked = m_told->checked;
        }
        return state;
    }

    void *interface_cast(QAccessible::InterfaceType type) override
    {
        return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface *>(this) : nullptr;
    }
    QStringList actionNames() const override
    {
        if (m_item->isSeparator())
            return {};
        // One action per item, which doAction matches by name: showing the menu for an item with a
        // submenu, pressing for the others.
        return {m_item->menu() ? showMenuAction() : pressAction()};
    }
    void doAction(const QString &name) override
    {
        if (!m_item->isEnabled())
            return;
        if (name == pressAction())
            m_item->trigger();
        else if (name == showMenuAction())
            m_owner->setActiveAction(m_item);
    }
    QStringList keyBindingsForAction(const QString &) const override { return {}; }

    void TellChanges()
    {
        // An item never read has nothing out of date with a listener.
        if (!m_told || m_item->isSeparator())
            return;
        const MenuItemDescription now = describeItem(m_item);
        // The new description is stored before any event goes out: a listener may answer an event
        // by reading the item, which writes m_told again, while the old one stays in a local copy.
        const MenuItemDescription before = *std::exchange(m_told, now);
        if (now.text != before.text) {
            QAccessibleEvent renamed(m_item, QAccessible::NameChanged);
            QAccessible::updateAccessibility(&renamed);
        }
        if (now.checked != before.checked || now.checkable != before.checkable) {
            QAccessible::State changed;
            // The bits of this event say which states changed, not their new values; a listener
            // reads those from state().
            changed.checked = true;
            changed.checkable = now.checkable != before.checkable;
            QAccessibleStateChangeEvent checkChanged(m_item, changed);
            QAccessible::updateAccessibility(&checkChanged);
        }
    }

private:
    QPointer<QMenu> m_owner;
    QPointer<QAction> m_item;
    // Empty until a name or state is first read; mutable because those readers are const.
    mutable std::optional<MenuItemDescription> m_told;
};

// An action can be shown by several widgets; the first of the described kind, or derived from it,
// counts as the owner. The type is known only as a meta-object, hence the cast at run time.
QMenu *ownerOf(QAction *item)
{
    for (QObject *shower : item->associatedObjects()) {
        if (describedMenuType->cast(shower))
            return static_cast<QMenu *>(shower);
    }
    return nullptr;
}

// Null for other objects leaves them to the interfaces Qt would give them anyway.
QAccessibleInterface *menuItemFactory(const QString &, QObject *object)
{
    auto *item = qobject_cast<QAction *>(object);
    QMenu *owner = item ? ownerOf(item) : nullptr;
    return owner ? new MenuItemInterface(owner, item) : nullptr;
}

} // namespace

void InstallMenuItemAccessibility(const QMetaObject &menuType, MenuItemDescriber describe)
{
    // Menus may call this each time one is built; calls after the first change nothing.
    if (describedMenuType)
        return;
    // The address is kept, so menuType must outlive its use here, as a class's staticMetaObject
    // does.
    describedMenuType = &menuType;
    describeItem = describe;
    QAccessible::installFactory(menuItemFactory);
}

void TellMenuItemChanges(QAction *item)
{
    // The query may create the interface just now; it has told nothing yet, so nothing is sent.
    if (auto *iface = dynamic_cast<MenuItemInterface *>(QAccessible::queryAccessibleInterface(item)))
        iface->TellChanges();
}

QString WithoutMnemonicMarks(const QString &text)
{
    QString shown;
    shown.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        // Steps past the mark, and the next character is appended whatever it is: "A&&B &C" gives
        // "A&B C". A lone "&" at the end is dropped.
        if (text[i] == QLatin1Char('&') && ++i == text.size())
            break;
        shown.append(text[i]);
    }
    return shown;
}

} // namespace plat
