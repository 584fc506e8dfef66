/*
 * Serves the menu and application icons from XPM arrays compiled into the program, building a
 * QImage on each call.
 */
#include "Icons.h"

// XPM files are C source: each defines one array of strings.
#include "mainicon.xpm"
#include "menu0.xpm"
#include "menu1.xpm"
#include "menu2.xpm"
#include "menu3.xpm"
#include "menu4.xpm"
#include "menu5.xpm"
#include "menu6.xpm"
#include "menu7.xpm"
#include "menu8.xpm"
#include "menu9.xpm"

QImage MenuIcon(int index)
{
    static const char *const *const icons[MenuIconCount] = {
        menu0_xpm, menu1_xpm, menu2_xpm, menu3_xpm, menu4_xpm,
        menu5_xpm, menu6_xpm, menu7_xpm, menu8_xpm, menu9_xpm,
    };
    // An index outside 0 to 9, such as -1 or 10, yields a null image.
    return index >= 0 && index < MenuIconCount ? QImage(icons[index]) : QImage();
}

QImage ApplicationIcon()
{
    return QImage(mainicon_xpm);
}
