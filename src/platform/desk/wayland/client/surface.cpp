#include "waylandsurface.h"

#include "globals.h"
#include "layershell.h"
#include "seat.h"
#include "shmbuffer.h"
#include "waylanddisplay.h"

#include <algorithm>

namespace plat::wl {

namespace {

// Two buffers take turns; a third is made only while the compositor holds
// both (it may keep one until the next frame is shown).
constexpr std::size_t MaxBuffers = 3;
// Past this a compositor's size is not believed.
constexpr int MaxSide = 16384;

QSize bounded(QSize size)
{
    return QSize(std::clamp(size.width(), 0, MaxSide), std::clamp(size.height(), 0, MaxSide));
}

} // namespace

struct SurfaceEvents
{
    static void frameDone(void *data, wl_callback *, std::uint32_t) { static_cast<Surface *>(data)->frameDone(); }
    static constexpr wl_callback_listener frameEvents = {frameDone};
};

Surface::Surface(Display &display)
    : m_display(display), m_surface(wl_compositor_create_surface(display.Protocols().compositor.get()))
{
}

Surface::~Surface()
{
    SetInput(nullptr);
}

void Surface::SetInput(SurfaceInput *input)
{
    if (m_surface)
        m_display.InputSeat().SetInput(m_surface.get(), input);
    m_input = input;
}

void Surface::SetScale(int scale)
{
    if (scale == m_scale)
        return;
    m_scale = scale;
    m_shown = nullptr; // drawn afresh at the new scale
    ScheduleFrame();
}

void Surface::configure(QSize size)
{
    size = bounded(size);
    const bool changed = size != m_size;
    if (changed)
        m_shown = nullptr;
    m_size = size;
    if (changed)
        emit Configured(size);
    // A configure must be answered by a commit; the first one maps the surface.
    m_wanted = true;
    if (!m_frame)
        draw();
}

void Surface::ScheduleFrame()
{
    // What a drawing asks for (a widget painted by it asks to be painted)
    // is in the frame being drawn already.
    if (m_drawing)
        return;
    m_wanted = true;
    // An idle surface draws at once; otherwise the frame the compositor
    // asks for next draws everything that changed meanwhile.
    if (!m_frame && IsConfigured())
        draw();
}

void Surface::frameDone()
{
    m_frame.reset();
    if (m_wanted)
        draw();
}

ShmBuffer *Surface::freeBuffer()
{
    const QSize pixels = m_size * m_scale;
    std::erase_if(m_buffers, [&](const std::unique_ptr<ShmBuffer> &b) {
        return b->Pixels() != pixels && b.get() != m_shown;
    });
    for (const std::unique_ptr<ShmBuffer> &buffer : m_buffers) {
        if (!buffer->Busy() && buffer.get() != m_shown && buffer->Pixels() == pixels)
            return buffer.get();
    }
    if (m_buffers.size() >= MaxBuffers)
        return nullptr;
    std::unique_ptr<ShmBuffer> made = ShmBuffer::Create(m_display.Protocols().shm.get(), pixels);
    if (!made)
        return nullptr;
    m_buffers.push_back(std::move(made));
    return m_buffers.back().get();
}

void Surface::draw()
{
    if (!m_surface || !IsConfigured() || !m_draw)
        return;
    ShmBuffer *buffer = freeBuffer();
    if (!buffer) {
        // Every buffer is with the compositor: the next frame tries again.
        askForFrame();
        return;
    }
    m_wanted = false;
    QImage &image = buffer->Image();
    image.setDevicePixelRatio(m_scale);
    const QImage shown = m_shown && m_shown->Pixels() == buffer->Pixels() ? m_shown->Image() : QImage();
    m_drawing = true;
    QRegion changed = m_draw(image, shown);
    m_drawing = false;
    if (shown.isNull())
        changed = QRect(QPoint(0, 0), m_size);
    wl_surface_set_buffer_scale(Native(), m_scale);
    wl_surface_attach(Native(), buffer->Native(), 0, 0);
    for (const QRect &rect : changed)
        wl_surface_damage(Native(), rect.x(), rect.y(), rect.width(), rect.height());
    askForFrame();
    buffer->SetBusy();
    m_shown = buffer;
}

// Commits what was asked, with a request for the next frame.
void Surface::askForFrame()
{
    m_frame.reset(wl_surface_frame(Native()));
    wl_callback_add_listener(m_frame.get(), &SurfaceEvents::frameEvents, this);
    wl_surface_commit(Native());
}

struct LayerEvents
{
    static void configure(void *data, zwlr_layer_surface_v1 *layer, std::uint32_t serial, std::uint32_t width,
                          std::uint32_t height)
    {
        zwlr_layer_surface_v1_ack_configure(layer, serial);
        static_cast<LayerSurface *>(data)->configure(QSize(int(std::min<std::uint32_t>(width, MaxSide)),
                                                           int(std::min<std::uint32_t>(height, MaxSide))));
    }

    static void closed(void *data, zwlr_layer_surface_v1 *) { emit static_cast<LayerSurface *>(data)->Closed(); }

    static constexpr zwlr_layer_surface_v1_listener layerEvents = {configure, closed};
};

LayerSurface::LayerSurface(Display &display, wl_output *output, int height, const char *scope)
    : Surface(display)
    , m_layer(zwlr_layer_shell_v1_get_layer_surface(display.Protocols().layerShell.get(), Native(), output,
                                                    ZWLR_LAYER_SHELL_V1_LAYER_TOP, scope))
{
    zwlr_layer_surface_v1_add_listener(m_layer.get(), &LayerEvents::layerEvents, this);
    zwlr_layer_surface_v1_set_anchor(m_layer.get(), ZWLR_LAYER_SURFACE_V1_ANCHOR_BOTTOM | ZWLR_LAYER_SURFACE_V1_ANCHOR_LEFT
                                                  | ZWLR_LAYER_SURFACE_V1_ANCHOR_RIGHT);
    // As an X11 dock does, the bar has the keyboard when it starts, where
    // the compositor gives it to a surface that takes it on demand (sway).
    if (display.Protocols().layerShellVersion >= ZWLR_LAYER_SURFACE_V1_KEYBOARD_INTERACTIVITY_ON_DEMAND_SINCE_VERSION)
        m_clickKeyboard = ClickKeyboard::OnDemand;
    zwlr_layer_surface_v1_set_keyboard_interactivity(m_layer.get(), m_clickKeyboard == ClickKeyboard::OnDemand
                                                                  ? ZWLR_LAYER_SURFACE_V1_KEYBOARD_INTERACTIVITY_ON_DEMAND
                                                                  : ZWLR_LAYER_SURFACE_V1_KEYBOARD_INTERACTIVITY_NONE);
    SetScale(display.ScaleOf(output));
    SetHeight(height); // commits the whole first state
}

void LayerSurface::SetHeight(int height)
{
    // As wide as the output (0: the compositor's to say), the given height,
    // and the same rows kept clear of windows.
    zwlr_layer_surface_v1_set_size(m_layer.get(), 0, std::clamp(height, 1, MaxSide));
    zwlr_layer_surface_v1_set_exclusive_zone(m_layer.get(), std::clamp(height, 1, MaxSide));
    wl_surface_commit(Native());
}

void LayerSurface::setLayer(std::uint32_t layer)
{
    if (Connection().Protocols().layerShellVersion >= ZWLR_LAYER_SURFACE_V1_SET_LAYER_SINCE_VERSION)
        zwlr_layer_surface_v1_set_layer(m_layer.get(), layer);
}

void LayerSurface::setKeyboard(std::uint32_t interactivity)
{
    zwlr_layer_surface_v1_set_keyboard_interactivity(m_layer.get(), interactivity);
    wl_surface_commit(Native());
}

// "On demand" (layer shell 4): a click gives the surface the keyboard and
// the user's choice of another window takes it away. A compositor that keeps
// it here whatever the user chooses next (sway 1.7 gives the keyboard to the
// other window and at once back here) is then asked for it on each click on
// the surface instead, and told to keep it no longer when that happens.
void LayerSurface::Clicked()
{
    if (m_clickKeyboard == ClickKeyboard::AskedOnClick && !m_taken)
        setKeyboard(ZWLR_LAYER_SURFACE_V1_KEYBOARD_INTERACTIVITY_ON_DEMAND);
}

void LayerSurface::KeyboardHeldBack()
{
    if (m_taken || m_clickKeyboard == ClickKeyboard::Never)
        return;
    m_clickKeyboard = ClickKeyboard::AskedOnClick;
    setKeyboard(ZWLR_LAYER_SURFACE_V1_KEYBOARD_INTERACTIVITY_NONE);
}

// A surface that takes the keyboard must be seen wherever it is: sway hides
// the top layer, and its popups, under a fullscreen window, but gives an
// exclusive surface there the keyboard all the same. The overlay layer (layer
// shell 2) stands above a fullscreen window too.
void LayerSurface::TakeKeyboard()
{
    m_taken = true;
    setLayer(ZWLR_LAYER_SHELL_V1_LAYER_OVERLAY);
    setKeyboard(ZWLR_LAYER_SURFACE_V1_KEYBOARD_INTERACTIVITY_EXCLUSIVE);
}

// None first, committed on its own: a compositor would leave the keyboard
// with a surface that may have it on demand; without it, the window that had
// the keyboard before gets it back.
void LayerSurface::GiveKeyboardBack()
{
    m_taken = false;
    setLayer(ZWLR_LAYER_SHELL_V1_LAYER_TOP);
    setKeyboard(ZWLR_LAYER_SURFACE_V1_KEYBOARD_INTERACTIVITY_NONE);
    if (m_clickKeyboard == ClickKeyboard::OnDemand)
        setKeyboard(ZWLR_LAYER_SURFACE_V1_KEYBOARD_INTERACTIVITY_ON_DEMAND);
}

bool LayerSurface::HasKeyboard() const
{
    return Connection().HasKeyboard(Native());
}

struct PopupEvents
{
    static void surfaceConfigure(void *data, xdg_surface *surface, std::uint32_t serial)
    {
        xdg_surface_ack_configure(surface, serial);
        auto *self = static_cast<PopupSurface *>(data);
        self->configure(self->m_wantedSize);
    }

    static void popupConfigure(void *data, xdg_popup *, std::int32_t x, std::int32_t y, std::int32_t width,
                               std::int32_t height)
    {
        auto *self = static_cast<PopupSurface *>(data);
        self->m_position = QPoint(x, y);
        if (width > 0 && height > 0)
            self->m_wantedSize = bounded(QSize(width, height));
    }

    static void popupDone(void *data, xdg_popup *) { emit static_cast<PopupSurface *>(data)->Dismissed(); }
    static void repositioned(void *, xdg_popup *, std::uint32_t) {}

    static constexpr xdg_surface_listener surfaceEvents = {surfaceConfigure};
    static constexpr xdg_popup_listener popupEvents = {popupConfigure, popupDone, repositioned};
};

PopupSurface::PopupSurface(Display &display, xdg_surface *parent, QRect anchor, Opening opening, QSize size)
    : Surface(display), m_wantedSize(bounded(size))
{
    xdg_wm_base *wmBase = display.Protocols().wmBase.get();
    const Owned<xdg_positioner> owned(xdg_wm_base_create_positioner(wmBase));
    xdg_positioner *positioner = owned.get();
    xdg_positioner_set_size(positioner, std::max(1, m_wantedSize.width()), std::max(1, m_wantedSize.height()));
    xdg_positioner_set_anchor_rect(positioner, anchor.x(), anchor.y(), std::max(1, anchor.width()),
                                   std::max(1, anchor.height()));
    const bool up = opening == UpFromPoint;
    xdg_positioner_set_anchor(positioner, up ? XDG_POSITIONER_ANCHOR_TOP_LEFT : XDG_POSITIONER_ANCHOR_TOP_RIGHT);
    xdg_positioner_set_gravity(positioner, up ? XDG_POSITIONER_GRAVITY_TOP_RIGHT : XDG_POSITIONER_GRAVITY_BOTTOM_RIGHT);
    xdg_positioner_set_constraint_adjustment(positioner, XDG_POSITIONER_CONSTRAINT_ADJUSTMENT_FLIP_X
                                                             | XDG_POSITIONER_CONSTRAINT_ADJUSTMENT_SLIDE_X
                                                             | XDG_POSITIONER_CONSTRAINT_ADJUSTMENT_SLIDE_Y);
    m_xdgSurface.reset(xdg_wm_base_get_xdg_surface(wmBase, Native()));
    xdg_surface_add_listener(m_xdgSurface.get(), &PopupEvents::surfaceEvents, this);
    m_popup.reset(xdg_surface_get_popup(m_xdgSurface.get(), parent, positioner));
    xdg_popup_add_listener(m_popup.get(), &PopupEvents::popupEvents, this);
}

PopupSurface::PopupSurface(LayerSurface &parent, QRect anchor, Opening opening, QSize size, std::uint32_t serial)
    : PopupSurface(parent.Connection(), nullptr, anchor, opening, size)
{
    SetScale(parent.Scale());
    // A layer surface adopts a popup made without a parent.
    zwlr_layer_surface_v1_get_popup(parent.Role(), m_popup.get());
    show(serial);
}

PopupSurface::PopupSurface(PopupSurface &parent, QRect anchor, Opening opening, QSize size, std::uint32_t serial)
    : PopupSurface(parent.Connection(), parent.m_xdgSurface.get(), anchor, opening, size)
{
    SetScale(parent.Scale());
    show(serial);
}

void PopupSurface::show(std::uint32_t serial)
{
    if (wl_seat *seat = Connection().Protocols().seat.get())
        xdg_popup_grab(m_popup.get(), seat, serial);
    wl_surface_commit(Native());
}

} // namespace plat::wl
