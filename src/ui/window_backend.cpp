#include "ui/window_backend.h"

#include "text/gbk.h"
#include "ui/panel_window.h"

namespace qz3::ui {

WindowBackend::WindowBackend(Cr8panelDlg& window)
    : window_(window),
      window_listener_(window.runtime().host().observer()),
      window_observer_(window.runtime().observer()),
      service_(*this) {
  window_.runtime().host().set_observer(this);
  window_.runtime().set_observer(this);
  connect(&window_, &Cr8panelDlg::firmwareCheckFinished, this, [this](bool offered) {
    const update::FirmwarePackage* package = window_.firmware_offer().package();
    if (offered && package) {
      service_.FirmwareOffer(QString::fromStdString(text::GbkToUtf8(package->newVersion)));
    }
  });
}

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

PanelRecords WindowBackend::control_records() const {
  PanelRecords r;
  window_.ClientRecords(&r.setting, &r.advanced, &r.texiao);
  return r;
}

void WindowBackend::ApplyRecords(const PanelRecords& records) {
  window_.ApplyClientRecords(records.setting, records.advanced, records.texiao);
}

void WindowBackend::SetMix(bool on) {
  window_.ApplyClientSwitch(1020, on);
}

void WindowBackend::SetCharge(bool on) {
  window_.ApplyClientSwitch(1052, on);
}

void WindowBackend::TryListen(int clip) {
  window_.runtime().engine().TryListen(clip);
}

void WindowBackend::ShowWindow() {
  window_.BringToFront();
}

void WindowBackend::OnEngineNotify(int code, int value) {
  if (window_listener_) window_listener_->OnEngineNotify(code, value);
  service_.EngineNotified(code, value);
}

void WindowBackend::OnEngineMessage(std::string_view text, std::string_view title) {
  if (window_listener_) window_listener_->OnEngineMessage(text, title);
  service_.EngineMessage(text);
}

void WindowBackend::OnDeviceConnected() {
  if (window_observer_) window_observer_->OnDeviceConnected();
  service_.DeviceConnected();
}

void WindowBackend::OnDeviceRemoved() {
  if (window_observer_) window_observer_->OnDeviceRemoved();
  service_.DeviceRemoved();
}

}  // namespace qz3::ui
