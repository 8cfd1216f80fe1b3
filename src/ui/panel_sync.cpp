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

void Cr8panelDlg::InformLater(const QString& title, const QString& text) {
  // The box is opened once the engine has returned, so that reports arriving while it is open
  // never run inside the engine call that raised it.
  QMetaObject::invokeMethod(
      this, [this, title, text] { prompter_->Inform(this, title, text); }, Qt::QueuedConnection);
}

void Cr8panelDlg::OnDeviceError(const Error& error) {
  const std::string words =
      text::ErrorText(error, PanelLanguage::ChineseNow() ? text::TextLanguage::kChinese
                                                         : text::TextLanguage::kEnglish);
  const std::string_view title = text::ErrorTitle(error);
  const QString t = QString::fromUtf8(words.data(), static_cast<qsizetype>(words.size()));
  const QString caption = QString::fromUtf8(title.data(), static_cast<qsizetype>(title.size()));
  InformLater(caption, t);
}

void Cr8panelDlg::OnDeviceRecords(const protocol::SettingRecord& /*setting*/,
                                  const protocol::AdvancedRecord& /*advanced*/,
                                  const protocol::TexiaoRecord& /*texiao*/) {
  values_shown_ = true;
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
  const QWidget* bar = control(ctl::kProgressBar);
  page_->repaint(QRect(l->mapTo(page_, QPoint(0, 0)), l->size())
                     .united(QRect(bar->mapTo(page_, QPoint(0, 0)), bar->size())));
}

void Cr8panelDlg::ShowWriting() {
  if (writing_shown_ || !session_.writing_firmware()) return;
  writing_shown_ = true;
  write_failure_.reset();
  SetStatus(tr("正在写入固件，请勿拔下声卡"),
            tr("固件写入完成之前请不要拔下声卡，也不要关闭电脑。写入中断的声卡可能无法正常工作。"));
  UpdateTrayToolTip();
}

void Cr8panelDlg::OnWriteProgress(int percent, session::WriteStage stage) {
  ShowWriting();
  if (stage == session::WriteStage::kWaitingForWrite) {
    SetProgressText(tr("下载完成，等待写入"));
    return;
  }
  as<QProgressBar>(ctl::kProgressBar)->setValue(percent);
  SetProgressText(QStringLiteral("%1%").arg(percent));
}

void Cr8panelDlg::OnWriteFailed(session::WriteFailure why) {
  write_failure_ = why;
}

void Cr8panelDlg::OnWriteEnded(bool confirmed) {
  ShowUpdateButton();
  writing_shown_ = false;
  if (!confirmed) {
    // The bar starts again from nothing; the status line says that the write failed and why,
    // and a message box what to do. A step the device refused has had its own box already.
    as<QProgressBar>(ctl::kProgressBar)->setValue(0);
    SetProgressText(QStringLiteral("0%"));
    QString what;
    switch (write_failure_.value_or(session::WriteFailure::kImageRefused)) {
      case session::WriteFailure::kStepRefused:
        break;
      case session::WriteFailure::kImageRefused:
        what =
            tr("声卡没有确认写入的固件，更新没有完成。\n"
               "请保持声卡连接，再点击更新按钮重试。如果仍然失败，请拔下声卡重新插入后再试。");
        break;
      case session::WriteFailure::kNoHeadway:
        what =
            tr("写入固件时声卡停止了应答，更新没有完成。\n"
               "请检查USB线，拔下声卡重新插入，然后再点击更新按钮重试。");
        break;
      case session::WriteFailure::kDeviceRemoved:
        what =
            tr("写入固件时声卡被拔下，更新没有完成。\n"
               "请重新插入声卡，然后再点击更新按钮重试。写入完成之前请不要拔下声卡。");
        break;
    }
    SetStatus(tr("固件写入失败"), what);
    UpdateTrayToolTip();
    if (!what.isEmpty()) InformLater(tr("错误"), what);
    emit firmwareWriteFailed();
    return;
  }
  // A written device restarts with its new firmware; the controls wait for it. The box stays
  // until the user has seen it, whatever the device reports meanwhile.
  SetProgressText(tr("写入完成，更新成功"));
  SetStatus(tr("固件写入完成"), QString());
  UpdateTrayToolTip();
  InformLater(tr("提示"), tr("固件写入完成，更新成功。\n声卡将以新的固件重新启动，请稍候。"));
  emit firmwareWritten();
}

}  // namespace qz3::ui
