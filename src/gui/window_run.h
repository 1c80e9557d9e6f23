// The window run: creates the Tk main window, builds the window half of
// the application on it and runs the event loop until it is closed.
#pragma once

#include "vpn_app.h"

namespace tamblix {

// Returns the process's exit status (0 when the window was closed; 1 with
// one line on standard error when there is no display).
int run_window(VPNApp& app);

}  // namespace tamblix
