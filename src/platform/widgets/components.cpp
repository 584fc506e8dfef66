/*
 * Reads the primary screen's width and keeps one cursor shape for the whole program through Qt's
 * override cursor.
 */
#include "components.h"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>

namespace plat {

namespace {
TCursor currentCursor = crDefault;
} // namespace

int TScreen::Width()
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    return screen ? screen->geometry().width() : 0;
}

TCursor TScreen::Cursor()
{
    return currentCursor;
}

void TScreen::SetCursor(TCursor cursor)
{
    if (cursor == currentCursor)
        return;
    // Qt stacks override cursors: taking the old one off first keeps this class from leaving more
    // than one there.
    if (currentCursor != crDefault)
        QGuiApplication::restoreOverrideCursor();
    if (cursor == crHourGlass)
        QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
    currentCursor = cursor;
}

} // namespace plat
