#pragma once

// The protocols' C headers, for the library's own .cpp files only.
#include <wayland-client.h>

#include "xdg-shell-client.h"

// wayland-scanner names a parameter of get_layer_surface `namespace`, which
// C++ reserves; inside this include the word is an ordinary name.
#define namespace namespace_name
#include "wlr-layer-shell-client.h"
#undef namespace
