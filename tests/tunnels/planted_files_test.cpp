// The set-ups against files planted in a shared working directory: a link
// named like one of the six owner-only files (pointing at a stand-in for
// /etc/shadow), a FIFO, a file of another user. Nothing is written through
// them; a checked write fails with its text, an unchecked one is skipped
// with "Error! Refusing to write {file}." and the set-up stops there.
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>

#include "spare_user.h"
#include "tunnel_rig.h"

namespace tamblix::tunnels::test {
namespace {

enum class Driver { WireGuard, OpenVpn, IpsecEap, IpsecPsk };
enum class Planted { Link, Fifo, OtherUser };

struct Case {
  const char* file;  // the name the set-up uses
  Driver driver;
  std::vector<std::string> commands;  // all that ran
  Logged last;                        // after_commands: the number of commands above
};

const std::string kLinkText = "Refusing to write through a symbolic link.";

std::vector<Case> cases() {
  const std::string del = "sudo ip link del dev ToKavroWG";
  const std::string stop = "sudo ipsec stop";
  auto refused = [](const std::string& file, std::size_t after) {
    return Logged{"Error! Refusing to write " + file + ".", Colour::Red, after};
  };
  return {
      {"mywg.key", Driver::WireGuard, {del}, refused("mywg.key", 1)},
      {"mywgpsk.key", Driver::WireGuard, {del, "sudo tee mywg.key", "sudo chmod 600 mywg.key"},
       refused("mywgpsk.key", 3)},
      {"ToKavro.ovpn", Driver::OpenVpn, {"sudo pkill openvpn"},
       {"Failed to write ToKavro.ovpn: " + kLinkText, Colour::Red, 1}},
      {"ToKavro.auth", Driver::OpenVpn,
       {"sudo pkill openvpn", "sudo tee ToKavro.ovpn", "sudo chmod 600 ToKavro.ovpn"},
       {"Failed to write ToKavro.auth: " + kLinkText, Colour::Red, 3}},
      {"./ToKavro.pem", Driver::IpsecEap, {stop}, refused("./ToKavro.pem", 1)},
      {"./ToKavro.conf", Driver::IpsecEap,
       {stop, "sudo tee ./ToKavro.pem", "sudo chmod 600 ./ToKavro.pem",
        "sudo cp ./ToKavro.pem /etc/ipsec.d/cacerts/ToKavro.pem"},
       refused("./ToKavro.conf", 4)},
      {"./ToKavro.conf", Driver::IpsecPsk, {stop}, refused("./ToKavro.conf", 1)},
  };
}

void run(Rig& rig, Driver driver) {
  switch (driver) {
    case Driver::WireGuard: rig.app.connect_wireguard(""); break;
    case Driver::OpenVpn: rig.app.connect_openvpn(""); break;
    case Driver::IpsecEap: rig.app.connect_IPsec_eap(""); break;
    case Driver::IpsecPsk: rig.app.connect_IPsec_ikev1v2(""); break;
  }
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(PlantedFiles, NoSetUpWritesThroughThem) {
  for (Planted planted : {Planted::Link, Planted::Fifo, Planted::OtherUser}) {
    if (planted == Planted::OtherUser && geteuid() != 0) continue;
    for (const Case& c : cases()) {
      SCOPED_TRACE(std::string(c.file) + (planted == Planted::Link   ? " as a link"
                                          : planted == Planted::Fifo ? " as a FIFO"
                                                                     : " of another user"));
      Rig rig;
      rig.wg()["WG_Presharedkey"] = "cHNr";
      rig.ips()["IPS_RootCA"] = "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----";
      rig.app.connected = true;
      // A stand-in for /etc/shadow, where the stand-in sudo's tee would land.
      mkdir((rig.system.root() + "/etc").c_str(), 0755);
      const std::string shadow = rig.system.root() + "/etc/shadow";
      { std::ofstream(shadow) << "root:precious\n"; }
      const std::string path = rig.system.dir() + "/" + c.file;
      switch (planted) {
        case Planted::Link: ASSERT_EQ(symlink(shadow.c_str(), path.c_str()), 0); break;
        case Planted::Fifo: ASSERT_EQ(mkfifo(path.c_str(), 0666), 0); break;
        case Planted::OtherUser:
          { std::ofstream(path) << "planted\n"; }
          chmod(path.c_str(), 0600);
          ASSERT_EQ(chown(path.c_str(), tamblix::test::spare_uid(), tamblix::test::spare_uid()), 0);
          break;
      }

      run(rig, c.driver);

      EXPECT_EQ(rig.commands(), c.commands);
      ASSERT_FALSE(rig.logged.empty());
      Logged last = c.last;
      if (c.driver == Driver::OpenVpn && planted != Planted::Link) {
        last.message.replace(last.message.find(kLinkText), kLinkText.size(),
                             planted == Planted::Fifo ? "Refusing to write to something that is not a regular file."
                                                      : "Refusing to write to a file of another user.");
      }
      EXPECT_EQ(rig.logged.back(), last);
      EXPECT_EQ(read_file(shadow), "root:precious\n");
      if (planted == Planted::OtherUser) {
        EXPECT_EQ(read_file(path), "planted\n");
      }
      // Only a checked write's failure decides the connected flag.
      EXPECT_EQ(rig.app.connected.load(), c.driver != Driver::OpenVpn);
      EXPECT_FALSE(rig.exists("/etc/ipsec.secrets")) << "no secret appended";
    }
  }
}

}  // namespace
}  // namespace tamblix::tunnels::test
