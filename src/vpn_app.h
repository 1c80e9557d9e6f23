// VPNApp, the one application object of a run. Its members are defined in
// the folder of the subsystem that owns them: the shared state and the
// connection procedure in connect/, the set-ups in tunnels/, the window
// half in gui/. No Tk type appears here, so everything but the window
// builds and tests without Tk.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "profile/profile.h"
#include "shell/message_log.h"
#include "shell/options.h"

namespace tamblix {

// The settings of one attempt, gathered afresh each time.
struct ConnectionSettings {
  std::string server;
  long long port = 443;
  std::string username;
  std::string password;
  std::string vpn_type = "Auto";
  int route_all = 0;
  bool verify_cert = true;
};

class MainWindow;  // gui/, owns every widget

class VPNApp {
 public:
  // Sets the fields shared by both runs (and DEBUG from args.debug).
  explicit VPNApp(Options args);
  ~VPNApp();
  VPNApp(const VPNApp&) = delete;
  VPNApp& operator=(const VPNApp&) = delete;

  // --- shared fields ---
  Options args;
  long long port;
  std::atomic<bool> connected{false};
  bool login_code_prompt_shown = false;  // UI thread only
  Profile profile;
  MessageLog log;

  void log_message(const std::string& message, const std::string& color = "") {
    log.log_message(message, color);
  }

  // --- additional routes: changed on the UI thread, read through copies ---
  std::vector<std::string> routes_copy() const;
  bool add_route(const std::string& subnet);         // false when already listed
  bool remove_route(const std::string& subnet);      // removes the first equal entry

  // --- connection procedure (connect/) ---
  void vpn_connection_logic();
  std::optional<std::string> prompt_otp();
  // Where the window plugs in; unset in the command-line run.
  std::function<ConnectionSettings()> window_settings;
  std::function<std::optional<std::string>()> window_prompt_otp;
  ConnectionSettings gather_settings();

  // --- tunnel set-ups (tunnels/) ---
  void connect_wireguard(const std::string& allow_IP_combined);
  void connect_openvpn(const std::string& allow_IP_combined);
  void connect_IPsec_eap(const std::string& allow_IP_combined);
  void connect_IPsec_ikev1v2(const std::string& allow_IP_combined);

  // --- window half (gui/); each does nothing without a window ---
  void on_username_change_schedule();  // a key press in the user field
  void on_username_change();           // the e-mail detection, when idle
  void route_all_changed();            // a write of the route-all box
  void toggle_connection();            // the toggle button
  void connect_worker();               // a worker thread's whole body
  void update_btn();                   // end of a worker's attempt
  void disconnect_vpn();               // the teardown behind Disconnect
  void ask();                          // shows the login-code dialog
  void open_more_route_window();       // the "More Route" button
  MainWindow* window = nullptr;  // owned by the window run

 private:
  mutable std::mutex routes_mutex_;
  std::vector<std::string> additional_routes;
};

}  // namespace tamblix
