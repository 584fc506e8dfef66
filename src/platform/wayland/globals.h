#pragma once

#include <QPoint>
#include <QSize>

#include <cstdint>
#include <vector>

struct wl_compositor;
struct wl_output;
struct wl_seat;
struct wl_shm;
struct xdg_wm_base;
struct zwlr_layer_shell_v1;

namespace plat::wl {

// An output as the compositor describes it.
struct OutputInfo
{
    wl_output *output = nullptr;
    std::uint32_t name = 0; // the registry's name for it
    QPoint position;        // in the compositor's space
    int scale = 1;
};

// The compositor's globals the bar uses, bound once.
struct Globals
{
    wl_compositor *compositor = nullptr;
    wl_shm *shm = nullptr;
    xdg_wm_base *wmBase = nullptr;
    zwlr_layer_shell_v1 *layerShell = nullptr;
    std::uint32_t layerShellVersion = 0; // as bound: the compositor's, up to ours
    wl_seat *seat = nullptr;
    std::uint32_t seatName = 0;
    std::vector<OutputInfo> outputs;
};

} // namespace plat::wl
