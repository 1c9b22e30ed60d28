#pragma once
// Whether a session would show this very computer's own screen back to it:
// a host text that names this machine, watched on a single monitor, gives a
// picture of a picture of a picture. The session then stops asking for the
// screen until the user looks again.
#include <string_view>

namespace viewerapp {

// True when the host text names this computer: "localhost" in any letter
// case, a loopback address, or an address of one of this computer's network
// interfaces. Brackets and a port are ignored.
bool selfTarget(std::string_view host);

// True when selfTarget(host) holds, the environment variable
// "WAYLAND_DISPLAY" is empty (under Wayland the capture of the own screen
// goes through a portal and cannot loop) and the host has exactly one
// monitor.
bool selfMirror(std::string_view host, long long monitorCount);

}  // namespace viewerapp
