// Placeholder until the window is built.
#include <iostream>

#include "gui/window_run.h"

namespace tamblix {

int run_window(VPNApp&) {
  std::cerr << "tamblix-client: the window is not available in this build\n";
  return 1;
}

}  // namespace tamblix
