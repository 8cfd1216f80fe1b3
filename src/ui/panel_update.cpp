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
#include <optional>
#include <string>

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

void Cr8panelDlg::ShowUpdateButton() {
  const update::UpdateButtonState state = session_.firmware_offer().button();
  as<QPushButton>(ctl::kUpdateButton)->setText(Utf8(state.caption));
  control(ctl::kUpdateButton)->setEnabled(state.enabled);
}

void Cr8panelDlg::OnFirmwareChecked(bool offered) {
  if (offered) ShowUpdateButton();
  emit firmwareCheckFinished(offered);
}

void Cr8panelDlg::OnUpdateButton() {
  const update::FirmwareOffer& offer = session_.firmware_offer();
  // A write under way is not started again.
  if (!offer.button().enabled) return;
  const std::string& current = session_.identity().firmwareVersion;
  const std::optional<std::string> prompt = offer.ClickPrompt(current);
  if (!prompt) return;
  const uint64_t connection = offer.generation();
  // The package's description and versions come as they are; the words around them are the
  // panel's.
  const update::FirmwarePackage& package = *offer.package();
  const QString text =
      tr("改善内容：%1\n当前版本：%2\n新的版本：%3\n更新过程中请保持Orbel连接电脑\n是否需要更新？")
          .arg(FromGbk(package.description), FromGbk(current), FromGbk(package.newVersion));
  if (!prompter_->Confirm(this, Utf8(update::kUpdatePromptTitle), text)) return;
  // The device may have gone, or been connected again, while the prompt was open; the package
  // went with its connection.
  if (connection != offer.generation() || !offer.button().enabled) return;
  // The caption stays; after a confirmed write the button comes back with the next
  // connection's package, after a failed one at once.
  session_.InstallOfferedFirmware(session::Origin::kWindow);
}

bool Cr8panelDlg::updates_configured() const {
  return options_.update_settings.value_or(update::DefaultUpdateSettings()).configured();
}

bool Cr8panelDlg::CheckFirmwareAgain() {
  return updates_configured() && session_.CheckFirmwareAgain();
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
