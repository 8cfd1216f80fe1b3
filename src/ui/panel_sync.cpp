// The window's reaction to what the session tells: the device's values shown, the battery,
// a firmware write's progress and its end, and the device's errors.
#include <QAbstractButton>
#include <QLabel>
#include <QMetaObject>
#include <QProgressBar>
#include <string>

#include "text/error_text.h"
#include "ui/panel_language.h"
#include "ui/panel_window.h"
#include "ui/prompter.h"

namespace qz3::ui {
namespace {

constexpr int kLastTryListenClip = 35;

}  // namespace

void Cr8panelDlg::OnEngineNotify(int code, int value) {
  // The host-effect dialog's list index; -1 (no selection) and anything past the last clip are
  // ignored.
  if (code == protocol::kRequestTryListen && value >= 0 && value <= kLastTryListenClip) {
    session_.TryListen(value + 1, session::Origin::kWindow);
  }
}

void Cr8panelDlg::OnDeviceError(const Error& error) {
  // The box is opened once the engine has returned, so that reports arriving while it is open
  // never run inside the engine call that raised it.
  const std::string words =
      text::ErrorText(error, PanelLanguage::ChineseNow() ? text::TextLanguage::kChinese
                                                         : text::TextLanguage::kEnglish);
  const std::string_view title = text::ErrorTitle(error);
  const QString t = QString::fromUtf8(words.data(), static_cast<qsizetype>(words.size()));
  const QString caption = QString::fromUtf8(title.data(), static_cast<qsizetype>(title.size()));
  QMetaObject::invokeMethod(
      this, [this, t, caption] { prompter_->Inform(this, caption, t); }, Qt::QueuedConnection);
}

void Cr8panelDlg::OnDeviceRecords(const protocol::SettingRecord& /*setting*/,
                                  const protocol::AdvancedRecord& /*advanced*/,
                                  const protocol::TexiaoRecord& /*texiao*/) {
  emit parametersShown();
}

void Cr8panelDlg::OnBattery(int /*millivolts*/) {
  label(ctl::kBattery)->setText(QString::fromStdString(session_.identity().batteryText));
  UpdateTrayToolTip();
}

void Cr8panelDlg::SetProgressText(const QString& text) {
  QLabel* l = label(ctl::kProgressText);
  l->setText(text);
  // The label is transparent: repaint the bar beneath it at once, so no trace of the old text
  // stays. The whole bar is repainted, not only the label's rectangle: the bar skips its own
  // repaint for a step it deems too small to show, and a repaint of the label's rectangle
  // alone would then be the only place where the bar ever gets painted.
  repaint(l->geometry().united(control(ctl::kProgressBar)->geometry()));
}

void Cr8panelDlg::OnWriteProgress(int percent, session::WriteStage stage) {
  if (stage == session::WriteStage::kWaitingForWrite) {
    SetProgressText(tr("下载完成，等待写入"));
    return;
  }
  as<QProgressBar>(ctl::kProgressBar)->setValue(percent);
  SetProgressText(QStringLiteral("%1%").arg(percent));
}

void Cr8panelDlg::OnWriteEnded(bool confirmed) {
  ShowUpdateButton();
  if (!confirmed) {
    emit firmwareWriteFailed();
    return;
  }
  // A written device restarts with its new firmware; the controls wait for it.
  SetProgressText(tr("写入完成，更新成功"));
  emit firmwareWritten();
}

}  // namespace qz3::ui
