// The window as the session service's backend: it passes the service's calls to the window
// and the window's device events to the service, without D-Bus code in the window.
#pragma once

#include <QObject>
#include <memory>

#include "protocol/mfi.h"
#include "runtime/runtime.h"
#include "ui/panel_service.h"

namespace qz3::ui {

class Cr8panelDlg;

class WindowBackend final : public QObject,
                            public PanelBackend,
                            private protocol::EngineListener,
                            private runtime::RuntimeObserver {
  Q_OBJECT
 public:
  // Puts itself between the window's runtime and the window, so that the window hears every
  // event first and the service right after it (an engine error the other way round). Must be
  // destroyed before the window.
  explicit WindowBackend(Cr8panelDlg& window);
  ~WindowBackend() override;

  PanelService& service() { return service_; }

  const protocol::mfi& engine() const override;
  bool connected() const override;
  PanelRecords control_records() const override;
  model::SetFieldsResult SetFields(std::span<const model::FieldValue> changes) override;
  void SetMix(bool on) override;
  void SetCharge(bool on) override;
  void TryListen(int clip) override;
  void ShowWindow() override;
  const presets::PresetTable& presets() override;
  void ApplyPreset(size_t index) override;
  presets::AddResult SavePreset(std::string_view gbk_name, size_t* index,
                                presets::SaveResult* saved) override;
  bool DeletePreset(size_t index, presets::SaveResult* saved) override;
  session::ImportReport ImportPresets(const presets::ParaFileContents& contents,
                                      presets::SaveResult* saved) override;
  void SelectQuickPreset(size_t slot) override;
  bool ReplaceQuickPreset(size_t slot, const presets::PresetEntry& entry) override;
  void AssignPad(size_t slot, int clip) override;
  bool CheckFirmware() override;
  const update::FirmwareCheckResult& last_firmware_check() const override;
  const update::FirmwarePackage* offered_firmware() const override;
  bool InstallFirmware() override;
  bool WriteFirmware(std::span<const uint8_t> image) override;

 private:
  void OnEngineNotify(int code, int value) override;
  void OnEngineError(const Error& error) override;
  void OnDeviceConnected() override;
  void OnDeviceRemoved() override;
  void OnDeviceOpenFailed(const Error& why) override;

  Cr8panelDlg& window_;
  protocol::EngineListener* window_listener_;
  runtime::RuntimeObserver* window_observer_;
  PanelService service_;
};

}  // namespace qz3::ui
