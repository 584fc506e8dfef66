#pragma once

#include <QWidget>

namespace plat {

// Menus and tooltips come and go without a taskbar entry or a place of their
// own: the window manager leaves them alone.
inline bool IsTransientPopup(const QWidget *widget)
{
    return widget->windowType() == Qt::Popup || widget->windowType() == Qt::ToolTip;
}

} // namespace plat
