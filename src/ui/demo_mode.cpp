#include "ui/demo_mode.h"

#include <QDir>
#include <QTimer>
#include <cstdio>

#include "link/vhid.h"
#include "text/error_text.h"
#include "ui/panel_window.h"

namespace qz3::ui {
namespace {

constexpr const char* kSocketName = "qz3-sim.sock";

}  // namespace

Error DemoMode::Start(const Options& options) {
  options_ = options;
  if (!bus_.isValid()) {
    return Error(ErrorKind::kSystem, 0, "no temporary directory for the simulated device");
  }
  // Plain http on loopback: nothing leaves the machine.
  if (Error error = service_.Start(sim::UpdateService::Options{})) {
    return error.Prefix("update service");
  }
  // The service offers the firmware the device reports once it has been written, so that
  // after its restart the device is up to date. It announces no newer panel, so the demo never
  // brings up the panel notice (nor writes the day into OrbelPanel.ini).
  const sim::SimConfig config;
  service_.OfferFirmware(sim::DemoFirmwareImage(kDemoFirmwareSize), config.flashed_firmware_version,
                         kDemoFirmwareDescription);
  if (Error error = PlugDevice(config)) return error;
  qputenv(link::kVhidDirVariable, bus_.path().toLocal8Bit());
  return {};
}

Error DemoMode::PlugDevice(const sim::SimConfig& config) {
  sim::VhidServerOptions server_options;
  server_options.latency = options_.latency;
  auto created = sim::VhidServer::Create(socket_path(), config, server_options);
  if (!created) return created.error().Prefix("simulated device");
  device_ = std::move(*created);
  device_->Start();
  return {};
}

std::string DemoMode::socket_path() const {
  return QDir(bus_.path()).filePath(QString::fromUtf8(kSocketName)).toStdString();
}

std::string DemoMode::device_uri() const {
  return "vhid:" + socket_path();
}

update::UpdateSettings DemoMode::update_settings() const {
  update::UpdateSettings settings = update::DefaultUpdateSettings();
  const std::string base = service_.base_url();
  settings.service_url = service_.service_url();
  settings.website_host = base.substr(base.find("://") + 3);
  settings.download_page = base + "/Download";
  settings.http.ca_file.clear();
  return settings;
}

void DemoMode::Attach(Cr8panelDlg& window) {
  QObject::connect(&window, &Cr8panelDlg::firmwareWritten, &context_, [this] {
    if (restarting_) return;
    restarting_ = true;
    // Long enough to read "写入完成，更新成功" before the device goes.
    QTimer::singleShot(options_.restart_after, &context_, [this] { RestartDevice(); });
  });
}

sim::SimConfig DemoMode::device_config() const {
  sim::SimConfig config;
  if (!device_) return config;
  device_->WithDevice([&config](sim::SimDevice& d) {
    // The records and switches stay; a confirmed image brings its version.
    config = d.config();
    if (d.image_confirmed()) config.firmware_version = config.flashed_firmware_version;
  });
  return config;
}

void DemoMode::RestartDevice() {
  if (!device_) return;
  const sim::SimConfig config = device_config();
  restarting_ = true;
  device_.reset();  // the socket goes: a removal
  QTimer::singleShot(options_.away, &context_, [this, config] {
    if (const Error error = PlugDevice(config)) {
      std::fprintf(stderr, "qz3-panel: %s\n", text::ErrorText(error).c_str());
    }
    restarting_ = false;
  });
}

}  // namespace qz3::ui
