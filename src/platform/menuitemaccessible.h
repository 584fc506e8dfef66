#pragma once

#include <QString>

class QAction;

namespace plat {

// The items of owner-drawn menus as assistive technology sees them: named by
// what their handlers draw rather than by their own texts, which only size
// them. Installed once, for every owner-drawn menu; other menus keep Qt's.
void InstallMenuItemAccessibility();

// Sends a change of name or check state that assistive technology has not
// heard of yet.
void TellMenuItemChanges(QAction *item);

// A text as a menu draws it: "&" marks the next character and goes, "&&"
// shows one "&".
QString WithoutMnemonicMarks(const QString &text);

} // namespace plat
