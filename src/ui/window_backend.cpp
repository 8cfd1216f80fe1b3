/*
 * Adapts the panel window to the session service's backend interface. The constructor installs
 * this object as the runtime's engine listener and runtime observer, keeping the previous ones,
 * and each event is forwarded to that saved listener or observer and to the service; the
 * destructor puts the saved ones back. Service calls go straight to the window, its model or its
 * runtime, and the window's firmware check and write signals become service calls.
 */
#include "ui/window_backend.h"

#include "model/control_ids.h"
#include "text/error_text.h"
#include "text/gbk.h"
#include "ui/panel_window.h"

namespace qz3::ui {

// The previous listener and observer are saved in the initialiser list, before the body installs
// this object in their place.
WindowBackend::WindowBackend(Cr8panelDlg& window)
    : window_(window),
      window_listener_(window.runtime().host().observer()),
      window_observer_(window.runtime().observer()),
      service_(*this) {
  window_.runtime().host().set_observer(this);
  window_.runtime().set_observer(this);
  // The new version goes to the service only when the window reports an offer and still holds a
  // package; FirmwareChecked follows in every case, after any offer.
  connect(&window_, &Cr8panelDlg::firmwareCheckFinished, this, [this](bool offered) {
    const update::FirmwarePackage* package = window_.firmware_offer().package();
    if (offered && package) {
      service_.FirmwareOffer(QString::fromStdString(text::GbkToUtf8(package->newVersion)));
    }
    service_.FirmwareChecked();
  });
  connect(&window_, &Cr8panelDlg::firmwareWritten, this,
          [this] { service_.FirmwareWriteEnded(true); });
  connect(&window_, &Cr8panelDlg::firmwareWriteFailed, this,
          [this] { service_.FirmwareWriteEnded(false); });
}

// Restores whatever was installed before, which may be null, so the window receives events
// directly again.
WindowBackend::~WindowBackend() {
  window_.runtime().host().set_observer(window_listener_);
  window_.runtime().set_observer(window_observer_);
}

const protocol::mfi& WindowBackend::engine() const {
  return window_.runtime().engine();
}

bool WindowBackend::connected() const {
  return window_.runtime().connected();
}

// A snapshot of the model's three control records as they are now, in setting, advanced, texiao
// order.
PanelRecords WindowBackend::control_records() const {
  const model::PanelModel& m = window_.model();
  return {m.control_setting(), m.control_advanced(), m.control_texiao()};
}

model::SetFieldsResult WindowBackend::SetFields(std::span<const model::FieldValue> changes) {
  return window_.model().SetFields(changes);
}

// The switches are clicked as the user clicks them; the window shows the model's new value.
void WindowBackend::SetMix(bool on) {
  window_.model().ClickSwitch(ctl::kStereoMix, on ? 1 : 0);
}

void WindowBackend::SetCharge(bool on) {
  window_.model().ClickSwitch(ctl::kChargeSwitch, on ? 1 : 0);
}

void WindowBackend::TryListen(int clip) {
  window_.runtime().engine().TryListen(clip);
}

void WindowBackend::ShowWindow() {
  window_.BringToFront();
}

const presets::PresetTable& WindowBackend::presets() {
  // The window follows its preset file first, so the table handed out reflects that step.
  window_.FollowPresetFile();
  return window_.preset_table();
}

void WindowBackend::ApplyPreset(size_t index) {
  window_.ApplyPresetAt(index);
}

presets::AddResult WindowBackend::SavePreset(std::string_view gbk_name, size_t* index,
                                             presets::SaveResult* saved) {
  return window_.SaveNamedPreset(gbk_name, index, saved);
}

bool WindowBackend::DeletePreset(size_t index, presets::SaveResult* saved) {
  return window_.DeletePresetAt(index, saved);
}

session::ImportReport WindowBackend::ImportPresets(const presets::ParaFileContents& contents,
                                                   presets::SaveResult* saved) {
  return window_.ImportPresets(contents, saved);
}

void WindowBackend::SelectQuickPreset(size_t slot) {
  window_.SelectQuickPreset(slot);
}

bool WindowBackend::ReplaceQuickPreset(size_t slot, const presets::PresetEntry& entry) {
  return window_.ReplaceQuickPresetWith(slot, entry);
}

void WindowBackend::AssignPad(size_t slot, int clip) {
  window_.model().AssignPad(slot, clip);
}

bool WindowBackend::CheckFirmware() {
  return window_.CheckFirmwareAgain();
}

const update::FirmwareCheckResult& WindowBackend::last_firmware_check() const {
  return window_.last_firmware_check();
}

const update::FirmwarePackage* WindowBackend::offered_firmware() const {
  return window_.firmware_offer().package();
}

bool WindowBackend::InstallFirmware() {
  return window_.InstallOfferedFirmware();
}

bool WindowBackend::WriteFirmware(std::span<const uint8_t> image) {
  return window_.BeginFirmwareWrite(image);
}

// Window first, then the service; a null saved listener just skips the window.
void WindowBackend::OnEngineNotify(int code, int value) {
  if (window_listener_) window_listener_->OnEngineNotify(code, value);
  service_.EngineNotified(code, value);
}

void WindowBackend::OnEngineError(const Error& error) {
  // The service hears an error first: the window ends a refused firmware write at once, and
  // the write's caller is told the device's words. Programs on the bus get the English words,
  // as qz3ctl prints them.
  service_.EngineError(text::ErrorText(error, text::TextLanguage::kEnglish));
  if (window_listener_) window_listener_->OnEngineError(error);
}

// A null saved observer skips the window; the service is told in every case.
void WindowBackend::OnDeviceConnected() {
  if (window_observer_) window_observer_->OnDeviceConnected();
  service_.DeviceConnected();
}

void WindowBackend::OnDeviceRemoved() {
  if (window_observer_) window_observer_->OnDeviceRemoved();
  service_.DeviceRemoved();
}

// Only the window hears a failed open; the service is not told.
void WindowBackend::OnDeviceOpenFailed(const Error& why) {
  if (window_observer_) window_observer_->OnDeviceOpenFailed(why);
}

}  // namespace qz3::ui
