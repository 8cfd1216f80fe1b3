// qz3ctl as a client of the running panel: while the panel owns the device, every device
// command goes through its session service on D-Bus (QtDBus), with the same output and exit
// statuses as when qz3ctl opens the device itself.
#pragma once

#include <QVariantMap>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "model/record_fields.h"
#include "preset_commands.h"
#include "protocol/device_info.h"
#include "status_command.h"
#include "update_commands.h"

namespace qz3::ctl {

// Registers the types of the panel's replies and signals with Qt; called before the first
// connection to the bus (Connect does it).
void RegisterBusTypes();

class PanelClient final : public PresetOwner, public FirmwareOwner {
 public:
  // A client of the panel whose service is on the session bus; nullptr when there is no
  // session bus or no panel on it. `for_monitor`: SIGINT and SIGTERM are blocked before any
  // thread starts, so that Monitor alone receives them.
  static std::unique_ptr<PanelClient> Connect(std::chrono::milliseconds timeout,
                                              bool for_monitor = false);
  // A client for Follow: there whenever the session bus is, panel or not.
  static std::unique_ptr<PanelClient> ConnectToBus();
  ~PanelClient() override;

  // Each returns an exit status; failures are explained on stderr.
  int Info(protocol::DeviceInfo* info);
  // The live state from the panel's properties.
  int State(DeviceStatus* status);
  // The connected device's firmware version (GBK); nullopt without a device or when the
  // panel does not answer (said on stderr).
  std::optional<std::string> ConnectedFirmware();
  int GetRecords(model::Records* records);
  // NAME and VALUE as on the command line, already checked.
  int SetFields(const std::vector<std::pair<std::string, int>>& fields);
  // NAME and STEP (negative: down), already checked; the panel works out the new values.
  int StepFields(const std::vector<std::pair<std::string, int>>& steps);
  int ToggleFields(const std::vector<std::string>& names);
  int SetMix(bool on);
  int ToggleMix();
  int SetCharge(bool on);
  int TryListen(int clip);

  // PresetOwner.
  int ListPresets(std::vector<presets::PresetEntry>* entries) override;
  int ApplyPreset(size_t index, const std::string& name) override;
  int SavePreset(const std::string& name, size_t* index) override;
  int DeletePreset(size_t index, const std::string& name) override;
  int ExportPresets(std::vector<uint8_t>* bytes) override;
  int ImportPresets(std::span<const uint8_t> bytes, session::ImportReport* report) override;
  int ListQuickPresets(std::vector<std::string>* names, size_t* active) override;
  int SelectQuickPreset(size_t slot) override;
  int StepQuickPreset(int step) override;
  int ReplaceQuickPreset(size_t slot, size_t index, const std::string& name) override;
  int ListPads(std::array<int, 6>* clips) override;
  int SetPad(size_t slot, int clip) override;
  int PlayPad(size_t slot) override;

  // FirmwareOwner.
  int CheckFirmware(update::CheckSummary* summary) override;
  int InstallFirmware(const update::CheckSummary& offered) override;
  int Flash(std::span<const uint8_t> image) override;

  // Monitor events: the notification code (battery, params, identified) with the device's
  // identification and records as they stand after it.
  using EventFn = std::function<void(int code, const protocol::DeviceInfo& info,
                                     const model::Records& records)>;
  // Fields changed by anybody but the device (whose reports come as params events), by name,
  // and who changed them ("window", "client", "command-line").
  using FieldsFn = std::function<void(const std::vector<std::pair<std::string, int>>& fields,
                                      const std::string& origin)>;
  // The state as it stands comes first (identified, battery, params, when a device is
  // connected), then each change; `on_removed` when the device goes away. Runs until SIGINT
  // or SIGTERM (kExitOk), or until the panel goes away (kExitTimeout).
  int Monitor(const EventFn& on_event, const std::function<void()>& on_removed,
              const FieldsFn& on_fields);

  // Follows the panel's live state: `on_state` with the state as it stands, then after each
  // change of its properties; a panel that is not there (or goes away) is a state without a
  // device, and one that comes (back) is followed. `on_state` returns false to end (its output
  // is closed). Runs until then, or until SIGINT or SIGTERM (kExitOk).
  int Follow(const std::function<bool(const LiveStatus&)>& on_state);

 private:
  // Every property of the panel's object; the exit status of a failed call (said on stderr).
  int Properties(QVariantMap* properties);

  class Impl;
  explicit PanelClient(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace qz3::ctl
