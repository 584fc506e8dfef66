#pragma once

#include <QColor>

namespace plat {

// Colours that stay readable whatever palette the desktop sets (a dark
// theme, a high-contrast one), judged as WCAG 2 judges them: by the ratio
// of the relative luminances of two colours, from 1:1 up to 21:1.
namespace contrast {

// What text needs to read well: WCAG's level for body text.
inline constexpr double Text = 4.5;
// What the parts of a picture need to stand out from their ground.
inline constexpr double Graphics = 3.0;

double RelativeLuminance(const QColor &color);
double Ratio(const QColor &a, const QColor &b);

// Ink for text on ground: preferred where it reaches the text level, else
// black or white, whichever stands out more (one of them always does).
QColor ReadableInk(const QColor &preferred, const QColor &ground);

// Whether black parts of a picture drawn on ground are lost in it.
bool HidesBlack(const QColor &ground);

} // namespace contrast

} // namespace plat
