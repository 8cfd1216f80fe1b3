// The device's records on the controls and the controls' changes to the device, and the
// window's reaction to each engine notification.
#include <QAbstractButton>
#include <QLabel>
#include <QMetaObject>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>
#include <algorithm>
#include <string>
#include <vector>

#include "text/control_chars.h"
#include "text/error_text.h"
#include "text/gbk.h"
#include "ui/panel_language.h"
#include "ui/panel_window.h"
#include "ui/prompter.h"

namespace qz3::ui {
namespace {

constexpr int kLastTryListenClip = 35;

}  // namespace

// The window's steps are the model's: it holds the record copies and the controls' values.
void Cr8panelDlg::ControlToSetting() {
  model_.ControlToSetting();
}

void Cr8panelDlg::ControlToAdvanced() {
  model_.ControlToAdvanced();
}

void Cr8panelDlg::ControlToTexiao() {
  model_.ControlToTexiao();
}

void Cr8panelDlg::SettingToControls() {
  model_.SettingToControls();
}

void Cr8panelDlg::AdvancedToControls() {
  model_.AdvancedToControls();
}

void Cr8panelDlg::TexiaoToControls() {
  model_.TexiaoToControls();
}

void Cr8panelDlg::OnEngineNotify(int code, int value) {
  switch (code) {
    case protocol::kNotifyIdentified:
      OnIdentified();
      break;
    case protocol::kNotifyBattery:
      label(ctl::kBattery)
          ->setText(QString::fromStdString(runtime_.engine().device_info().batteryText));
      UpdateTrayToolTip();
      break;
    case protocol::kNotifyCpSerial:
      StartFirmwareCheck();
      break;
    case protocol::kNotifyParams:
      OnParams();
      break;
    case protocol::kNotifyPresetNames:
      ShowPresetNames();
      break;
    case protocol::kNotifyOutput:
      OnOutput(value);
      break;
    case protocol::kRequestTryListen:
      // The host-effect dialog's list index; -1 (no selection) and anything past the last
      // clip are ignored.
      if (value >= 0 && value <= kLastTryListenClip) runtime_.engine().TryListen(value + 1);
      break;
    default:
      // Code 5 (a quick preset was stored) needs nothing here.
      break;
  }
}

void Cr8panelDlg::OnEngineError(const Error& error) {
  // The box is opened once the engine has returned, so that reports arriving while it is open
  // never run inside the engine call that raised it.
  const std::string words =
      text::ErrorText(error, PanelLanguage::ChineseNow() ? text::TextLanguage::kChinese
                                                         : text::TextLanguage::kEnglish);
  const std::string_view title = text::ErrorTitle(error);
  const QString t = QString::fromUtf8(words.data(), static_cast<qsizetype>(words.size()));
  const QString caption = QString::fromUtf8(title.data(), static_cast<qsizetype>(title.size()));
  // A refused firmware write ends with its message.
  WatchFirmwareWrite();
  QMetaObject::invokeMethod(
      this, [this, t, caption] { prompter_->Inform(this, caption, t); }, Qt::QueuedConnection);
}

void Cr8panelDlg::OnIdentified() {
  // The live volume's range and noise reduction follow the firmware level.
  model_.OnIdentified();
}

void Cr8panelDlg::OnParams() {
  const auto& engine = runtime_.engine();
  const protocol::SettingRecord setting = engine.received_setting();
  const protocol::AdvancedRecord advanced = engine.received_advanced();
  const protocol::TexiaoRecord texiao = engine.received_texiao();
  model_.TraceDeviceRecords(setting, advanced, texiao);
  if (!model_.DeviceControlsEnabled()) EnableDeviceControls();
  model_.ShowDeviceRecords(setting, advanced, texiao);
  emit parametersShown();
}

void Cr8panelDlg::ShowPresetNames() {
  const auto& names = runtime_.engine().preset_names();
  for (size_t i = 0; i < ctl::kQuickPresetButtons.size(); ++i) {
    const std::string utf8 = text::EscapeControlCharacters(text::GbkToUtf8(names[i].text()));
    as<QAbstractButton>(ctl::kQuickPresetButtons[i])->setText(QString::fromStdString(utf8));
  }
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

void Cr8panelDlg::OnOutput(int value) {
  switch (value) {
    case protocol::kOutputProgress: {
      const int percent = runtime_.engine().progress();
      as<QProgressBar>(ctl::kProgressBar)->setValue(percent);
      SetProgressText(QStringLiteral("%1%").arg(percent));
      break;
    }
    case protocol::kOutputTransferDone:
      SetProgressText(tr("下载完成，等待写入"));
      break;
    case protocol::kOutputWriteConfirmed:
      write_confirmed_ = true;
      SetProgressText(tr("写入完成，更新成功"));
      emit firmwareWritten();
      break;
    default:
      // Value 1: the packet has been written and the timer restarted by the engine host.
      break;
  }
}

}  // namespace qz3::ui
