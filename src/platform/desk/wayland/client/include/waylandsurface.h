#pragma once

#include "waylandowned.h"

#include <QImage>
#include <QObject>
#include <QRect>
#include <QRegion>
#include <QSize>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace plat::wl {

class Display;
class ShmBuffer;
class SurfaceInput;

// A surface of the program's own Wayland connection, drawn into shared
// memory. It draws only when the compositor asks for a frame: a change is
// kept until then, and nothing is drawn while the compositor does not ask
// (the surface is hidden, say). Sizes are in the surface's own coordinates;
// its buffers have the output's scale.
class Surface : public QObject
{
    Q_OBJECT

public:
    // Draws the next frame into buffer (device pixel ratio set) and returns
    // what it changed, in surface coordinates. shown is the frame on screen,
    // a null image before the first one or after a change of size or scale:
    // the buffer's own pixels are then undefined.
    using DrawFunction = std::function<QRegion(QImage &buffer, const QImage &shown)>;

    ~Surface() override;
    Surface(const Surface &) = delete;
    Surface &operator=(const Surface &) = delete;

    void SetDraw(DrawFunction draw) { m_draw = std::move(draw); }
    void SetInput(SurfaceInput *input);
    // Asks to draw at the next frame the compositor asks for.
    void ScheduleFrame();
    void SetScale(int scale);

    QSize Size() const { return m_size; }
    int Scale() const { return m_scale; }
    bool IsConfigured() const { return !m_size.isEmpty(); }
    wl_surface *Native() const { return m_surface.get(); }
    Display &Connection() const { return m_display; }

signals:
    // The compositor gave the surface a new size (the first: it may draw).
    void Configured(QSize size);

protected:
    // A subclass gives the surface its role, and ends the role (its own
    // members go first) before the surface itself goes.
    explicit Surface(Display &display);
    void configure(QSize size);

private:
    void draw();
    void askForFrame();
    ShmBuffer *freeBuffer();
    void frameDone();

    friend struct SurfaceEvents;
    Display &m_display;
    Owned<wl_surface> m_surface;
    Owned<wl_callback> m_frame;
    QSize m_size;
    int m_scale = 1;
    bool m_wanted = false;
    bool m_drawing = false;
    DrawFunction m_draw;
    std::vector<std::unique_ptr<ShmBuffer>> m_buffers;
    ShmBuffer *m_shown = nullptr;
    SurfaceInput *m_input = nullptr;
};

// A surface on a layer of the desk rather than among the windows: a bar
// across the bottom of an output on the top layer, reserving its own rows
// (its exclusive zone), on every workspace. It takes the keyboard when it is
// clicked, where the compositor's layer shell offers that (version 4,
// "on demand"), and otherwise only when asked to.
class LayerSurface : public Surface
{
    Q_OBJECT

public:
    // A bar of that height along the bottom edge of the output (the
    // compositor's choice when null), named for the compositor's rules by
    // scope.
    LayerSurface(Display &display, wl_output *output, int height, const char *scope);

    void SetHeight(int height);
    // Takes the keyboard, from whichever window has it, until GiveKeyboardBack.
    void TakeKeyboard();
    // Back to the keyboard on a click alone: the compositor gives the
    // keyboard back to the window that had it.
    void GiveKeyboardBack();
    bool HasKeyboard() const;
    // What the seat saw: a button pressed on the surface, and the keyboard
    // held back for it when the user chose another window.
    void Clicked();
    void KeyboardHeldBack();
    zwlr_layer_surface_v1 *Role() const { return m_layer.get(); }

signals:
    // The compositor will not show the surface again (its output went).
    void Closed();

private:
    // How a click gives the surface the keyboard: never (an older layer
    // shell), by the compositor (on demand), or by the surface asking for it
    // on each click.
    enum class ClickKeyboard { Never, OnDemand, AskedOnClick };

    // Both sent with the next commit.
    void setLayer(std::uint32_t layer);
    void setKeyboard(std::uint32_t interactivity);

    friend struct LayerEvents;
    Owned<zwlr_layer_surface_v1> m_layer;
    ClickKeyboard m_clickKeyboard = ClickKeyboard::Never;
    bool m_taken = false; // TakeKeyboard, until GiveKeyboardBack
};

// A popup of a layer surface or of another popup: the compositor stacks it
// above its parent, keeps it on the output and dismisses the popups when a
// click falls outside the program's surfaces.
class PopupSurface : public Surface
{
    Q_OBJECT

public:
    // Where a popup opens: up and to the right of a point (the pointer on a
    // bar at the bottom of the screen), or to the right of a rectangle of its
    // parent, downward (a submenu beside its item). Either way it is flipped
    // or slid where the output would cut it off.
    enum Opening { UpFromPoint, RightOfRect };

    // The popup grabs the seat's input with the serial of the event that
    // opens it.
    PopupSurface(LayerSurface &parent, QRect anchor, Opening opening, QSize size, std::uint32_t serial);
    PopupSurface(PopupSurface &parent, QRect anchor, Opening opening, QSize size, std::uint32_t serial);

    // Its top-left corner relative to its parent's, as the compositor placed it.
    QPoint Position() const { return m_position; }

signals:
    // The compositor closed the popup (a click elsewhere).
    void Dismissed();

private:
    PopupSurface(Display &display, xdg_surface *parent, QRect anchor, Opening opening, QSize size);
    void show(std::uint32_t serial);

    friend struct PopupEvents;
    // In this order: the popup goes before its xdg surface.
    Owned<xdg_surface> m_xdgSurface;
    Owned<xdg_popup> m_popup;
    QSize m_wantedSize;
    QPoint m_position;
};

} // namespace plat::wl
