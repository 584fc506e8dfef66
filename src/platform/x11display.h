#pragma once

#include <QString>

namespace plat {

// Why no X display can be opened where DISPLAY points, in one line that
// names the variable; empty when one can. Qt's xcb platform aborts the
// program (a core dump) when it finds none, so a program that needs X asks
// this first and ends with a plain message instead.
QString WhyNoX11Display();

} // namespace plat
