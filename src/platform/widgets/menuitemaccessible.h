#pragma once

#include <QString>

class QAction;
struct QMetaObject;

namespace plat {

// What assistive technology is told of a menu item: the text shown for it
// and whether it is marked.
struct MenuItemDescription
{
    QString text;
    bool checkable = false;
    bool checked = false;
    bool operator==(const MenuItemDescription &) const = default;
};
using MenuItemDescriber = MenuItemDescription (*)(QAction *item);

// The items of menus of one kind (menuType, a QMenu) as assistive technology
// sees them: named by what describe says rather than by their own texts.
// Installed once, for the first kind asked for; other menus keep Qt's.
void InstallMenuItemAccessibility(const QMetaObject &menuType, MenuItemDescriber describe);

// Sends a change of name or check state that assistive technology has not
// heard of yet.
void TellMenuItemChanges(QAction *item);

// A text as a menu draws it: "&" marks the next character and goes, "&&"
// shows one "&".
QString WithoutMnemonicMarks(const QString &text);

} // namespace plat
