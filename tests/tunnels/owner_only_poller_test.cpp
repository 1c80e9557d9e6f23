// Owner-only, proven: another local user (a spare uid, through setpriv)
// polls the six owner-only files in a working directory it may traverse,
// while the set-ups write them again and again. It never opens one.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "child_process.h"
#include "spare_user.h"
#include "tunnel_rig.h"

namespace tamblix::tunnels::test {
namespace {

// Opens and reads each file in a loop until the stop file appears; counts
// what it could open and read, what it was denied and what was missing.
const char* const kPoller = R"(
import json, os, sys
directory, stop = sys.argv[1], sys.argv[2]
names = ["mywg.key", "mywgpsk.key", "ToKavro.ovpn", "ToKavro.auth", "ToKavro.conf", "ToKavro.pem"]
seen = {"opened": 0, "bytes": 0, "denied": 0, "missing": 0, "rounds": 0}
while not os.path.exists(stop):
    seen["rounds"] += 1
    for name in names:
        try:
            with open(os.path.join(directory, name), "rb") as f:
                seen["opened"] += 1
                seen["bytes"] += len(f.read())
        except PermissionError:
            seen["denied"] += 1
        except FileNotFoundError:
            seen["missing"] += 1
print(json.dumps(seen))
)";

TEST(OwnerOnlyFiles, AnotherUserPollingWhileTheyAreWrittenNeverReadsAByte) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  Rig rig;
  rig.wg()["WG_Presharedkey"] = "cHNr";
  rig.ips()["IPS_RootCA"] = "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----";
  // Messages would only slow the loop down.
  rig.app.log.set_window_sink([](const std::string&, Colour) {});
  DEBUG = false;

  // The fast stand-in for sudo, so a few hundred writes take seconds.
  const std::string quick_bin = rig.system.dir() + "/.quick-bin";
  mkdir(quick_bin.c_str(), 0755);
  ASSERT_EQ(symlink(TAMBLIX_QUICK_SUDO, (quick_bin + "/sudo").c_str()), 0);
  setenv("PATH", (quick_bin + ":/usr/bin:/bin").c_str(), 1);

  // Others may pass through the directory (and so open a file by its name),
  // but not list it.
  ASSERT_EQ(chmod(rig.system.dir().c_str(), 0711), 0);
  const std::string stop = rig.system.dir() + "/.stop";
  const uid_t other = tamblix::test::spare_uid();
  const std::string id = std::to_string(other);
  tamblix::test::ChildResult poller;
  std::thread polling([&] {
    poller = tamblix::test::run_child({"/usr/bin/setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups", "--",
                                       "/usr/bin/python3", "-c", kPoller, rig.system.dir(), stop},
                                      {{"PATH", "/usr/bin:/bin"}});
  });

  // Each round writes all six files: 300 writes. Forking is slow under the
  // sanitizers, so their builds make fewer.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  constexpr int kRounds = 15;
#else
  constexpr int kRounds = 50;
#endif
  for (int round = 0; round < kRounds; ++round) {
    rig.app.connect_wireguard("");
    rig.app.connect_openvpn("");
    rig.app.connect_IPsec_eap("");
  }
  { std::ofstream(stop) << ""; }
  polling.join();

  ASSERT_EQ(poller.exit_status, 0) << poller.err;
  const auto seen = nlohmann::json::parse(poller.out);
  EXPECT_EQ(seen["opened"], 0) << seen.dump();
  EXPECT_EQ(seen["bytes"], 0) << seen.dump();
  // It did poll, and found the files there: it was denied, not lost.
  EXPECT_GT(seen["rounds"].get<int>(), kRounds) << seen.dump();
  EXPECT_GT(seen["denied"].get<int>(), 0) << seen.dump();
  for (const char* file : {"mywg.key", "mywgpsk.key", "ToKavro.ovpn", "ToKavro.auth", "ToKavro.conf", "ToKavro.pem"})
    EXPECT_EQ(rig.mode(file), 0600u) << file;
  EXPECT_EQ(rig.system.read_file("ToKavro.auth"), "alice\nsecret\n") << "the set-ups really wrote";
}

}  // namespace
}  // namespace tamblix::tunnels::test
