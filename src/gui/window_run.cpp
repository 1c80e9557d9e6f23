/*
 * Opens a Tk interpreter, runs the window on it and deletes the interpreter afterwards even when
 * building failed, reporting either failure as one line on standard error with status 1.
 */
#include "gui/window_run.h"

#include <tcl.h>

#include <iostream>

#include "gui/main_window.h"

namespace tamblix {

namespace {

// Gives the whole text when it has no newline.
std::string first_line(const std::string& text) { return text.substr(0, text.find('\n')); }

}  // namespace

int run_window(VPNApp& app) {
  TkInterp tk = create_tk_interp();
  if (!tk.interp) {
    std::cerr << "tamblix-client: cannot open the window: " << first_line(tk.error) << '\n';
    return 1;
  }
  int status = 1;
  try {
    status = run_window_on(app, tk.interp);
  } catch (const std::exception& error) {
    std::cerr << "tamblix-client: cannot build the window: " << first_line(error.what()) << '\n';
  }
  Tcl_DeleteInterp(tk.interp);
  return status;
}

}  // namespace tamblix
