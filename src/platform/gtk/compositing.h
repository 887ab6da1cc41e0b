#pragma once

// Whether the web engine composites with OpenGL. Without a GPU (no DRM render
// node: virtual machines, remote desktops, Xvfb) WebKit still composites,
// through Mesa's software renderer, which paints later and costs memory and
// CPU time that drawing without compositing does not. Where a render node can
// be opened WebKit's default stands, so GPU compositing stays where it helps.

#include <filesystem>

namespace tolvo::platform {

enum class Compositing {
  EngineDefault,  // leave the engine's hardware-acceleration policy alone
  Off,            // hardware acceleration "never"
};

// The engine's own switches win: WEBKIT_DISABLE_COMPOSITING_MODE and
// WEBKIT_FORCE_COMPOSITING_MODE count, as WebKit counts them, when present
// with any value but "0" (`nullptr` stands for an absent variable). WebKit
// lets the first override any policy, the second none, so the second is
// honoured here by keeping the default.
Compositing choose_compositing(bool render_node_usable, const char* disable_compositing_mode,
                               const char* force_compositing_mode);

// Whether a DRM render node (`renderD*` in `dri`) can be opened for reading
// and writing, as the engine opens it.
bool render_node_usable(const std::filesystem::path& dri = "/dev/dri");

}  // namespace tolvo::platform
