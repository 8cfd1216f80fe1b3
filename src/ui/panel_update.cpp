// Online updates in the window: the firmware package check after each connection, the update
// button and the firmware write it starts, and the panel update notice at start-up. The checks
// run on worker threads and hand their results over to the window's thread; every failure of a
// check is silent.
#include <QByteArray>
#include <QDesktopServices>
#include <QMetaObject>
#include <QPushButton>
#include <QTimer>
#include <QUrl>
#include <memory>
#include <optional>
#include <string>

#include "protocol/firmware_checksum.h"
#include "text/gbk.h"
#include "ui/panel_language.h"
#include "ui/panel_window.h"
#include "ui/prompter.h"

namespace qz3::ui {
namespace {

// A text of the update checks, in the panel's language.
QString Utf8(std::string_view text) {
  return Shown("qz3::update", text);
}

QString FromGbk(std::string_view gbk) {
  return QString::fromStdString(text::GbkToUtf8(gbk));
}

}  // namespace

void Cr8panelDlg::ForgetFirmwarePackage() {
  // A write under way went with its connection.
  writing_firmware_ = false;
  write_watch_->stop();
  // The running check is stopped and never answers; a result it had already handed over is
  // refused by its connection number.
  firmware_check_->Reset();
  firmware_check_waiting_ = false;
  firmware_offer_.NewConnection();
  ShowUpdateButton();
}

void Cr8panelDlg::ShowUpdateButton() {
  const update::UpdateButtonState state = firmware_offer_.button();
  as<QPushButton>(ctl::kUpdateButton)->setText(Utf8(state.caption));
  control(ctl::kUpdateButton)->setEnabled(state.enabled);
}

void Cr8panelDlg::StartFirmwareCheck() {
  // Once per connection: a second CP serial on the same connection finds the check started.
  firmware_check_waiting_ |= firmware_check_->Start(
      runtime_.engine().device_info(), firmware_offer_.generation(),
      [this](uint64_t connection, update::FirmwareCheckResult result) {
        // On the check's thread: hand the result over and return; the window's destructor
        // may be waiting for this thread.
        auto handed = std::make_shared<update::FirmwareCheckResult>(std::move(result));
        QMetaObject::invokeMethod(
            this,
            [this, connection, handed] { OnFirmwareCheckResult(connection, std::move(*handed)); },
            Qt::QueuedConnection);
      });
}

void Cr8panelDlg::OnFirmwareCheckResult(uint64_t connection, update::FirmwareCheckResult result) {
  // The answer of a connection that has ended: its device is gone, and its package is never
  // offered to the next one.
  if (connection != firmware_offer_.generation()) return;
  firmware_check_waiting_ = false;
  // What the check found; an offered package itself goes to the offer.
  if (result.package) {
    last_check_.package = std::unique_ptr<update::FirmwarePackage>();
  } else {
    last_check_.package = result.package.error();
  }
  last_check_.status = result.status;
  last_check_.url = result.url;
  last_check_.checksum = result.checksum;
  const bool offered = firmware_offer_.Accept(connection, std::move(result));
  if (offered) ShowUpdateButton();
  emit firmwareCheckFinished(offered);
}

void Cr8panelDlg::OnUpdateButton() {
  // A write under way is not started again.
  if (!firmware_offer_.button().enabled) return;
  const std::optional<std::string> prompt =
      firmware_offer_.ClickPrompt(runtime_.engine().device_info().firmwareVersion);
  if (!prompt) return;
  const uint64_t connection = firmware_offer_.generation();
  // The package's description and versions come as they are; the words around them are the
  // panel's.
  const update::FirmwarePackage& package = *firmware_offer_.package();
  const QString text =
      tr("改善内容：%1\n当前版本：%2\n新的版本：%3\n更新过程中请保持Orbel连接电脑\n是否需要更新？")
          .arg(FromGbk(package.description),
               FromGbk(runtime_.engine().device_info().firmwareVersion),
               FromGbk(package.newVersion));
  if (!prompter_->Confirm(this, Utf8(update::kUpdatePromptTitle), text)) return;
  // The device may have gone, or been connected again, while the prompt was open; the package
  // went with its connection.
  if (connection != firmware_offer_.generation() || !firmware_offer_.button().enabled) return;
  BeginFirmwareUpdate();
}

void Cr8panelDlg::BeginFirmwareUpdate() {
  BeginFirmwareWrite(firmware_offer_.image());
}

bool Cr8panelDlg::InstallOfferedFirmware() {
  if (!firmware_offer_.button().enabled || writing_firmware_) return false;
  BeginFirmwareUpdate();
  return writing_firmware_;
}

bool Cr8panelDlg::BeginFirmwareWrite(std::span<const uint8_t> image) {
  if (image.empty() || image.size() > update::kFirmwarePackageCapacity) return false;
  enabled_before_write_ = model_.EnabledControls();
  DisableDeviceControls();
  // The caption stays; after a confirmed write the button comes back with the next
  // connection's package, after a failed one at once.
  firmware_offer_.FlashingStarted();
  ShowUpdateButton();
  writing_firmware_ = true;
  write_confirmed_ = false;
  runtime_.engine().StartFirmwareUpdate(image, protocol::FirmwareChecksum(image), 0);
  // A refusal ends the write with a message, but the end of a transfer the device does not
  // confirm ends it silently: the engine's state tells either.
  write_watch_->start();
  WatchFirmwareWrite();
  return true;
}

bool Cr8panelDlg::CheckFirmwareAgain() {
  const bool configured =
      options_.update_settings.value_or(update::DefaultUpdateSettings()).configured();
  if (!configured) return false;
  if (!firmware_check_waiting_) {
    // Allows one more check on this connection; its answer is taken like the first one's.
    firmware_check_->Reset();
    StartFirmwareCheck();
  }
  return true;
}

void Cr8panelDlg::WatchFirmwareWrite() {
  if (!writing_firmware_) return;
  const uint8_t state = runtime_.engine().state();
  if (state >= protocol::kStateUnlockRequest && state <= protocol::kStateUpdateErase) return;
  writing_firmware_ = false;
  write_watch_->stop();
  // A written device restarts with its new firmware; the controls wait for it.
  if (write_confirmed_) return;
  model_.RestoreEnabled(enabled_before_write_);
  firmware_offer_.FlashingFailed();
  ShowUpdateButton();
  emit firmwareWriteFailed();
}

void Cr8panelDlg::StartPanelCheck() {
  panel_check_->Start([this](update::PanelCheckResult result) {
    auto handed = std::make_shared<update::PanelCheckResult>(std::move(result));
    QMetaObject::invokeMethod(
        this, [this, handed] { OnPanelCheckResult(*handed); }, Qt::QueuedConnection);
  });
}

void Cr8panelDlg::OnPanelCheckResult(const update::PanelCheckResult& result) {
  // "last_date" is written by now, whatever the user answers.
  if (!result.error &&
      prompter_->Confirm(
          this, Utf8(update::kPanelPromptTitle),
          tr("    Orbel面板有更新的版本(%1)，请到Velmar官网（%2）下载，或找Velmar售后获取。\n"
             "    是否去官网下载？")
              .arg(FromGbk(result.software_version),
                   QString::fromStdString(result.website_host))) &&
      !result.open_url.empty()) {
    // Only an http or https link gets here: the link file's own, or else the download page.
    const QUrl url = QUrl::fromEncoded(QByteArray::fromStdString(result.open_url));
    if (options_.open_url) {
      options_.open_url(url);
    } else {
      QDesktopServices::openUrl(url);
    }
  }
  emit panelCheckFinished();
}

}  // namespace qz3::ui
