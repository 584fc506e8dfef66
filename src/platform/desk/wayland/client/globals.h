#pragma once

#include "waylandowned.h"

#include <QPoint>
#include <QSize>

#include <cstdint>
#include <vector>

namespace plat::wl {

// An output as the compositor describes it.
struct OutputInfo
{
    Owned<wl_output> output;
    std::uint32_t name = 0; // the registry's name for it
    QPoint position;        // in the compositor's space
    int scale = 1;
};

// The compositor's globals the bar uses, bound once, and let go of in the
// reverse order.
struct Globals
{
    Owned<wl_compositor> compositor;
    Owned<wl_shm> shm;
    Owned<xdg_wm_base> wmBase;
    Owned<zwlr_layer_shell_v1> layerShell;
    std::uint32_t layerShellVersion = 0; // as bound: the compositor's, up to ours
    Owned<wl_seat> seat;
    std::uint32_t seatName = 0;
    std::vector<OutputInfo> outputs;
    // KWin's own shell protocol (org_kde_plasma_shell) is offered: KWin keeps
    // XWayland's docks itself, in one work area with its panels.
    bool keepsX11Docks = false;
};

} // namespace plat::wl
