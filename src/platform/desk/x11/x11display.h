#pragma once

#include <QString>

#include <chrono>

namespace plat {

// Why no X display can be opened where DISPLAY points, in one line that
// names the variable; empty when one can. Qt's xcb platform aborts the
// program (a core dump) when it finds none, and waits for ever on a server
// that accepts the connection but never answers, so a program that needs X
// asks this first and ends with a plain message instead. A display that has
// not answered within limit counts as none.
QString WhyNoX11Display(std::chrono::milliseconds limit = std::chrono::seconds(5));

} // namespace plat
