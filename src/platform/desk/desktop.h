#pragma once

#include "dockedbar.h"
#include "presenter.h"

#include <QString>

#include <functional>
#include <memory>

class QWidget;

// The desktop the program runs on, as the rest of the platform layer sees
// it: the windowing system chosen and reached, windows kept off taskbars,
// the way of a window's pixels to the screen, and bars docked on it. Each
// call picks the backend (desk/x11, desk/wayland) for what it finds.
namespace plat::desk {

// Chooses Qt's platform, before the application object exists: X11, also on
// Wayland (through XWayland), where docking and staying on top work, unless
// the environment chose one.
void ChooseQtPlatform();
// Why the display Qt's platform is to use cannot be reached, in one line for
// the user that names it; empty when it can, or when the platform needs none.
QString WhyNoDisplay();
// From now on the program ends with code 0 when its display goes, as on a
// logout, instead of Qt's error.
void EndCleanlyWhenDisplayGoes();
// Keeps a top-level window off taskbars and pagers.
void KeepOffTaskbar(QWidget *window);
// Brings a shown top-level window to the user at the user's request: onto
// the desktop (workspace) shown now, to the front, with the keyboard.
void BringToUser(QWidget *window);

// How a window's pixels reach the screen, chosen once for its native window
// (or for none yet). With drawnAlone, for a window whose whole client area
// is its own painting, that may bypass Qt's repaint machinery.
std::unique_ptr<Presenter> ChoosePresenter(QWidget *window, Presenter::PaintFunction paint, bool drawnAlone);

// Keeps window as a bar docked along the bottom of the desktop.
std::unique_ptr<DockedBar> DockBar(QWidget *window);
// Tests dock bars of their own making; an empty maker brings back the desktop's.
using DockedBarMaker = std::function<std::unique_ptr<DockedBar>(QWidget *window)>;
void SetDockedBarMaker(DockedBarMaker maker);

} // namespace plat::desk
