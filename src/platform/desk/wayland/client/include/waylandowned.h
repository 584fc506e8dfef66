#pragma once

#include <memory>

struct wl_buffer;
struct wl_callback;
struct wl_compositor;
struct wl_display;
struct wl_keyboard;
struct wl_output;
struct wl_pointer;
struct wl_registry;
struct wl_seat;
struct wl_shm;
struct wl_shm_pool;
struct wl_surface;
struct xdg_popup;
struct xdg_positioner;
struct xdg_surface;
struct xdg_wm_base;
struct xkb_context;
struct xkb_keymap;
struct xkb_state;
struct zwlr_layer_shell_v1;
struct zwlr_layer_surface_v1;

namespace plat::wl {

// Ends an object of the Wayland connection the way its protocol says (its
// destructor request, the release request where the compositor knows it,
// the disconnect for the display itself), and drops a reference to one of
// libxkbcommon's. Defined beside the C headers, in the library's own files.
struct End
{
    void operator()(wl_buffer *object) const;
    void operator()(wl_callback *object) const;
    void operator()(wl_compositor *object) const;
    void operator()(wl_display *object) const;
    void operator()(wl_keyboard *object) const;
    void operator()(wl_output *object) const;
    void operator()(wl_pointer *object) const;
    void operator()(wl_registry *object) const;
    void operator()(wl_seat *object) const;
    void operator()(wl_shm *object) const;
    void operator()(wl_shm_pool *object) const;
    void operator()(wl_surface *object) const;
    void operator()(xdg_popup *object) const;
    void operator()(xdg_positioner *object) const;
    void operator()(xdg_surface *object) const;
    void operator()(xdg_wm_base *object) const;
    void operator()(xkb_context *object) const;
    void operator()(xkb_keymap *object) const;
    void operator()(xkb_state *object) const;
    void operator()(zwlr_layer_shell_v1 *object) const;
    void operator()(zwlr_layer_surface_v1 *object) const;
};

// Owns one such object, which ends with its owner; a move leaves the source
// empty.
template<class T> using Owned = std::unique_ptr<T, End>;

} // namespace plat::wl
