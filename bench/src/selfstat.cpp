// Loaded with LD_PRELOAD into one program run: when that process exits it
// appends the process's own cost to the file named by TAMBLIX_SELFSTAT_OUT,
// as one line
//   cpu_ns=N user_us=N sys_us=N maxrss_kb=N hwm_kb=N
// cpu_ns is CLOCK_PROCESS_CPUTIME_ID (every thread of the process, no child
// process), user_us and sys_us are getrusage(RUSAGE_SELF), hwm_kb is VmHWM
// (peak resident memory) from /proc/self/status. Nothing of the children
// counts: the variables are removed from the environment at load, so no
// child loads this library, and a forked child that exits before its exec
// writes nothing. With TAMBLIX_SELFSTAT_SMAPS set, /proc/self/smaps is also
// copied to that file at exit (where the resident memory lies).
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

pid_t g_pid = 0;
char g_out[4096];
char g_smaps[4096];

void copy_smaps() {
  std::FILE* in = std::fopen("/proc/self/smaps", "r");
  if (!in) return;
  std::FILE* out = std::fopen(g_smaps, "w");
  if (out) {
    char buffer[8192];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, in)) > 0) std::fwrite(buffer, 1, n, out);
    std::fclose(out);
  }
  std::fclose(in);
}

long vm_hwm_kb() {
  std::FILE* status = std::fopen("/proc/self/status", "r");
  if (!status) return -1;
  char line[256];
  long kb = -1;
  while (std::fgets(line, sizeof line, status)) {
    if (std::strncmp(line, "VmHWM:", 6) == 0) {
      kb = std::strtol(line + 6, nullptr, 10);
      break;
    }
  }
  std::fclose(status);
  return kb;
}

__attribute__((constructor)) void selfstat_start() {
  const char* out = std::getenv("TAMBLIX_SELFSTAT_OUT");
  if (!out || std::strlen(out) >= sizeof g_out) return;
  std::strcpy(g_out, out);
  const char* smaps = std::getenv("TAMBLIX_SELFSTAT_SMAPS");
  if (smaps && std::strlen(smaps) < sizeof g_smaps) std::strcpy(g_smaps, smaps);
  g_pid = getpid();
  unsetenv("TAMBLIX_SELFSTAT_OUT");
  unsetenv("TAMBLIX_SELFSTAT_SMAPS");
  unsetenv("LD_PRELOAD");
}

__attribute__((destructor)) void selfstat_end() {
  if (g_pid == 0 || getpid() != g_pid) return;
  timespec cpu{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu);
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::FILE* out = std::fopen(g_out, "a");
  if (!out) return;
  std::fprintf(out, "cpu_ns=%lld user_us=%lld sys_us=%lld maxrss_kb=%ld hwm_kb=%ld\n",
               static_cast<long long>(cpu.tv_sec) * 1000000000LL + cpu.tv_nsec,
               static_cast<long long>(usage.ru_utime.tv_sec) * 1000000LL + usage.ru_utime.tv_usec,
               static_cast<long long>(usage.ru_stime.tv_sec) * 1000000LL + usage.ru_stime.tv_usec,
               usage.ru_maxrss, vm_hwm_kb());
  std::fclose(out);
  if (g_smaps[0] != '\0') copy_smaps();
}

}  // namespace
