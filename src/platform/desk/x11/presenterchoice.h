#pragma once

#include "presenter.h"

#include <memory>

class QWidget;

namespace plat::x11 {

// Chooses how widget's pixels reach the screen, once for its native window
// (or for none yet). With drawnAlone, for a widget whose whole client area is
// its own painting (no child widgets in it), that is the direct X11 window
// where the windowing system allows; otherwise it is Qt's repaint machinery.
std::unique_ptr<Presenter> ChoosePresenter(QWidget *widget, Presenter::PaintFunction paint, bool drawnAlone);

} // namespace plat::x11
