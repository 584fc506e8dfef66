#pragma once

#include <QImage>

// The menu icons of ImageList1, index by index (0 to MenuIconCount - 1), and
// the application icon. They are compiled in, so that showing them never
// goes through the image-format plugins.
constexpr int MenuIconCount = 10;
QImage MenuIcon(int index);
QImage ApplicationIcon();
