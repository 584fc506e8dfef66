#pragma once

#include "stringlist.h"

#include <QObject>
#include <QTimer>

namespace plat {

// A list box that is never shown: its only use is the string list it owns.
class TListBox : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;
    StringList Items;
};

// A timer that is either enabled or not: enabling a running timer does not
// restart its interval. Ticks use a precise timer.
class TTimer : public QTimer
{
    Q_OBJECT

public:
    explicit TTimer(QObject *parent = nullptr) : QTimer(parent) { setTimerType(Qt::PreciseTimer); }

    bool Enabled() const { return isActive(); }
    void SetEnabled(bool enabled)
    {
        if (enabled == isActive())
            return;
        if (enabled)
            start();
        else
            stop();
    }
    void SetInterval(int milliseconds) { setInterval(milliseconds); }
};

// Cursor shapes shown over every window of the program.
enum TCursor { crDefault = 0, crHourGlass = -11 };

// The screen the program runs on: the primary display, read afresh each time.
class TScreen
{
public:
    // Width of the primary display in pixels.
    static int Width();
    static TCursor Cursor();
    static void SetCursor(TCursor cursor);
};

} // namespace plat
