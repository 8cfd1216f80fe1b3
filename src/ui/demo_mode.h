// What --simulate brings along: a simulated Orbel on a private device bus, and a stand-in
// update service on loopback that offers it newer firmware, so that the whole firmware update
// can be tried without a device or the network.
#pragma once

#include <QObject>
#include <QTemporaryDir>
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "protocol/device_info.h"
#include "sim/sim_device.h"
#include "sim/update_service.h"
#include "sim/vhid_server.h"
#include "update/update_settings.h"

namespace qz3::ui {

class Cr8panelDlg;

// The firmware the demo service offers: this many bytes, with this description.
inline constexpr size_t kDemoFirmwareSize = protocol::kFirmwareImageMax;
inline constexpr const char* kDemoFirmwareDescription = "改善混响音色，降低底噪";

class DemoMode {
 public:
  struct Options {
    // How long after the host's write the device's reports are sent.
    std::chrono::milliseconds latency{0};
    // After a confirmed firmware write, the device stays on the bus this long, is then away
    // for `away`, and comes back with the firmware it was given.
    std::chrono::milliseconds restart_after{3000};
    std::chrono::milliseconds away{1000};
  };

  DemoMode() = default;
  DemoMode(const DemoMode&) = delete;
  DemoMode& operator=(const DemoMode&) = delete;

  // Starts the device and the service, and points device discovery (QZ3_VHID_DIR) at the
  // private bus.
  Error Start(const Options& options);

  // The device to open.
  std::string device_uri() const;
  // The stand-in service, its download page and host; the rest as built.
  update::UpdateSettings update_settings() const;
  // Restarts the device after each firmware write the window sees confirmed.
  void Attach(Cr8panelDlg& window);

 private:
  // The device leaves the bus now and comes back after Options::away, reporting the firmware
  // version it was last given.
  void RestartDevice();
  // The device's configuration, as it would start again now.
  sim::SimConfig device_config() const;
  std::string socket_path() const;
  Error PlugDevice(const sim::SimConfig& config);

  Options options_;
  QTemporaryDir bus_;
  QObject context_;  // the restart's timers end with the demo
  bool restarting_ = false;
  sim::UpdateService service_;
  std::unique_ptr<sim::VhidServer> device_;
};

}  // namespace qz3::ui
