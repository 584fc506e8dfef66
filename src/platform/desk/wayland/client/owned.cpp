/*
 * Supplies the ending call for each pointer type that Owned can hold; overload resolution picks it
 * when an owner is reset or destroyed. A unique_ptr does not call its deleter on null, so none of
 * these checks for it.
 */
#include "waylandowned.h"

#include "layershell.h"

#include <xkbcommon/xkbcommon.h>

namespace plat::wl {

void End::operator()(wl_buffer *object) const
{
    wl_buffer_destroy(object);
}

void End::operator()(wl_callback *object) const
{
    wl_callback_destroy(object);
}

void End::operator()(wl_compositor *object) const
{
    wl_compositor_destroy(object);
}

void End::operator()(wl_display *object) const
{
    // Disconnecting does not end the connection's other objects, so their owners have to let go
    // first.
    wl_display_disconnect(object);
}

void End::operator()(wl_output *object) const
{
    // Ends the client's proxy alone: wl_output has a release request only from version 3, and the
    // display binds version 2 at most.
    wl_output_destroy(object);
}

void End::operator()(wl_registry *object) const
{
    wl_registry_destroy(object);
}

void End::operator()(wl_seat *object) const
{
    wl_seat_destroy(object);
}

void End::operator()(wl_shm *object) const
{
    wl_shm_destroy(object);
}

void End::operator()(wl_shm_pool *object) const
{
    wl_shm_pool_destroy(object);
}

void End::operator()(wl_surface *object) const
{
    wl_surface_destroy(object);
}

void End::operator()(xdg_popup *object) const
{
    xdg_popup_destroy(object);
}

void End::operator()(xdg_positioner *object) const
{
    xdg_positioner_destroy(object);
}

void End::operator()(xdg_surface *object) const
{
    xdg_surface_destroy(object);
}

void End::operator()(xdg_wm_base *object) const
{
    xdg_wm_base_destroy(object);
}

void End::operator()(xkb_context *object) const
{
    // Drops one reference; a keymap or state made from the context holds its own.
    xkb_context_unref(object);
}

void End::operator()(xkb_keymap *object) const
{
    xkb_keymap_unref(object);
}

void End::operator()(xkb_state *object) const
{
    xkb_state_unref(object);
}

void End::operator()(zwlr_layer_shell_v1 *object) const
{
    zwlr_layer_shell_v1_destroy(object);
}

void End::operator()(zwlr_layer_surface_v1 *object) const
{
    zwlr_layer_surface_v1_destroy(object);
}

// A seat's devices are released where the compositor knows the request, so
// that it forgets them too; an older one only hears of the proxy's end.
void End::operator()(wl_keyboard *object) const
{
    // A request newer than the bound version is a protocol error, which would end the whole
    // connection.
    if (wl_keyboard_get_version(object) >= WL_KEYBOARD_RELEASE_SINCE_VERSION)
        wl_keyboard_release(object);
    else
        wl_keyboard_destroy(object);
}

void End::operator()(wl_pointer *object) const
{
    if (wl_pointer_get_version(object) >= WL_POINTER_RELEASE_SINCE_VERSION)
        wl_pointer_release(object);
    else
        wl_pointer_destroy(object);
}

} // namespace plat::wl
