#pragma once

#include "dockedbar.h"
#include "keyboardholder.h"
#include "x11dock.h"

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QSet>
#include <QTimer>

#include <functional>
#include <optional>

class QScreen;
class QWidget;

namespace plat {

namespace x11 {
class StackingKeeper;
}

// Keeps a top-level window docked to the bottom of the primary screen's free
// area, the part the other panels leave: as wide as that area, a given
// height in design pixels (96 dpi) scaled for the display. The window is a
// dock on every desktop that reserves its own rows, as panels do, so that
// maximized windows end above it; docks of the same kind stand one above the
// other, the earliest lowest. It follows the primary screen, its size and
// resolution and the other panels, and puts the window back whenever the
// window is moved or resized or another of the program's windows comes or
// goes. It stays above the other windows, but under a fullscreen window that
// is active on its monitor. Window managers never focus a dock: a click on
// the window gives it the keyboard, and so does the closing of another
// window of the program that had it.
class ScreenDock : public desk::DockedBar
{
    Q_OBJECT

public:
    explicit ScreenDock(QWidget *window);

    void SetDesignHeight(int designPixels) override { m_designHeight = designPixels; }
    QRect Geometry() const override;
    // The direct X11 window where it can be made, else Qt's own path.
    std::unique_ptr<Presenter> MakePresenter(Presenter::PaintFunction paint, bool drawnAlone) override;
    // Tells the window manager what the window is and puts it in its place.
    void WindowCreated() override;
    // The window comes to the front with the keyboard, where it belongs.
    void WindowShown() override;
    // Qt keeps a popup inside the work area, which leaves out the window's
    // own rows: a popup opened at a point of the window is put back where
    // it belongs on the whole screen, at that point.
    void Popup(QMenu &menu, QPoint global) override;
    // On XWayland the menu opens once the keyboard is held for it
    // (KeyboardHolder), which then goes back to the window that had it;
    // elsewhere at once, the menu's grab being enough, and the keyboard
    // never leaves that window.
    void OpenMenuFromOutside(std::function<void()> open) override;

    // Puts the shown window where it belongs, at once.
    void Realign();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void placePopup(QWidget &popup, const QPoint &at) const;
    // Where the window docks, in the root window's pixels.
    std::optional<DockPlace> dockPlace(const QScreen &screen) const;
    void place(const QRect &target);
    void reserve(const DockPlace &rows);
    void scheduleRealign();
    void windowActivated(QWidget *window);
    void takeKeyboardBack();
    void deskEvent(x11::DeskEvent event, uint32_t window);
    void deskChanged();
    void followPrimaryScreen();

    QWidget *m_window;
    // Above the others, under a fullscreen window on its monitor.
    x11::StackingKeeper *m_stacking;
    // The program's window that has the keyboard, if any; the one that had
    // it last; the shown windows that it came to from this one.
    QPointer<QWidget> m_current;
    QPointer<QWidget> m_lastActive;
    QSet<const QWidget *> m_keyboardFromDock;
    KeyboardHolder m_keyboardHolder;
    int m_designHeight = 0;
    bool m_realignPending = false;
    bool m_realignAfterPopup = false;
    // The rows the window reserves now, in the root window's pixels.
    QRect m_reserved;
    // What the window manager keeps at the bottom beyond the panels'
    // reservations, as far as the reads so far have shown it.
    mutable WindowManagerBottom m_wmBottom;
    mutable int m_wmRows = 0;
    // The strips of the panels seen hiding themselves, which the window
    // stands on whether the panels show or not.
    mutable HidingPanels m_hiding;
    // Where the window was last sent, and how often in a row the window
    // manager put it elsewhere (i3 stacks its docks itself).
    QRect m_sentTo;
    int m_refusals = 0;
    QMetaObject::Connection m_screenConnections[3];
    // The desk as last read, kept until the desk watcher reports a change:
    // a read waits on the X server, which is busiest just when the
    // program's own windows come and go, and they change nothing there.
    mutable std::optional<x11::Desk> m_desk;
    // Changes come in bursts (a window mapped, the client list, the work
    // area); the desk is read again once a burst is over.
    QTimer m_deskSettle;
};

} // namespace plat
