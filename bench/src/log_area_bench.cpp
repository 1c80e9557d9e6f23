// Logs coloured lines from a worker thread into the main window's log area,
// the way a connection attempt does: each line goes through the message log
// to the UI thread, which appends it, scrolls to it and repaints before the
// worker goes on. Prints the time of every slice of lines.
//
//   tamblix-bench-log [LINES [SLICE]]      (defaults 10000 and 1000)
//
// Output: one line per slice, "SLICE_END MILLISECONDS" (time of that slice
// alone), then "total MILLISECONDS" and "cpu MILLISECONDS" (CPU time of all
// threads of the process over the lines, from /proc/self/task/*/schedstat,
// as the wish twin reads it). Needs a display (DISPLAY).
#include <dirent.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "gui/main_window.h"
#include "gui/tcl_layer.h"
#include "shell/process_values.h"
#include "vpn_app.h"

namespace {

// The lines of the wish twin (bench/window/log-area.tcl), in the same turn.
struct LineKind {
  const char* text;
  const char* colour;
};
const LineKind kLines[] = {
    {"Trying to connect via OpenVPN... (line %d)", "blue"},
    {"WireGuard VPN connection failed. (line %d)", "red"},
    {"==> Remote Subnet: 198.51.100.0/24 (line %d)", "green"},
    {"Server Certificate Verification Successful. (line %d)", ""},
};

double cpu_ms() {
  double ns = 0;
  DIR* tasks = opendir("/proc/self/task");
  if (!tasks) return 0;
  while (dirent* task = readdir(tasks)) {
    if (task->d_name[0] == '.') continue;
    std::ifstream stat(std::string("/proc/self/task/") + task->d_name + "/schedstat");
    double task_ns = 0;
    if (stat >> task_ns) ns += task_ns;
  }
  closedir(tasks);
  return ns / 1e6;
}

std::string line_text(int n) {
  char text[128];
  std::snprintf(text, sizeof text, kLines[n % 4].text, n);
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace tamblix;
  using Clock = std::chrono::steady_clock;
  const int lines = argc > 1 ? std::atoi(argv[1]) : 10000;
  const int slice = argc > 2 ? std::atoi(argv[2]) : 1000;
  if (lines <= 0 || slice <= 0) {
    std::fprintf(stderr, "usage: tamblix-bench-log [LINES [SLICE]]\n");
    return 2;
  }

  reset_process_values();
  VPNApp app(Options{});
  TkInterp tk = create_tk_interp();
  if (!tk.interp) {
    std::fprintf(stderr, "tamblix-bench-log: %s\n", tk.error.c_str());
    return 1;
  }

  std::vector<double> slice_ms;
  double total_ms = 0;
  double cpu_used_ms = 0;
  int status = run_window_on(app, tk.interp, [&](MainWindow& window) {
    window.procedure = [&] {
      const double cpu_start = cpu_ms();
      const Clock::time_point start = Clock::now();
      Clock::time_point mark = start;
      for (int n = 1; n <= lines; ++n) {
        app.log_message(line_text(n), kLines[n % 4].colour);
        if (n % slice == 0 || n == lines) {
          const Clock::time_point now = Clock::now();
          slice_ms.push_back(std::chrono::duration<double, std::milli>(now - mark).count());
          mark = now;
        }
      }
      total_ms = std::chrono::duration<double, std::milli>(mark - start).count();
      cpu_used_ms = cpu_ms() - cpu_start;
      window.dispatcher().post([&window] { gui::Tcl(window.interp()).script("destroy ."); });
    };
    // As a press of Connect: the procedure runs on a worker thread.
    window.toggle_connection();
  });
  Tcl_DeleteInterp(tk.interp);

  for (std::size_t i = 0; i < slice_ms.size(); ++i) {
    const long end = std::min<long>(static_cast<long>((i + 1) * static_cast<std::size_t>(slice)), lines);
    std::printf("%ld %.3f\n", end, slice_ms[i]);
  }
  std::printf("total %.3f\n", total_ms);
  std::printf("cpu %.3f\n", cpu_used_ms);
  return status;
}
