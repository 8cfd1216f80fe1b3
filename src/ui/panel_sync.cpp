// The device's records on the controls and the controls' changes to the device, and the
// window's reaction to each engine notification.
#include <QAbstractButton>
#include <QLabel>
#include <QMetaObject>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "text/gbk.h"
#include "ui/panel_window.h"
#include "ui/prompter.h"

namespace qz3::ui {
namespace {

namespace set = protocol::setting;
namespace adv = protocol::advanced;
namespace tex = protocol::texiao;

constexpr int kLastTryListenClip = 35;

}  // namespace

void Cr8panelDlg::Trace(std::string_view text) {
  if (options_.trace) options_.trace->Trace(text);
}

void Cr8panelDlg::TraceF(const char* format, ...) {
  if (!options_.trace) return;
  char line[256];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  options_.trace->Trace(line);
}

// Each offers its control-side copy when it differs from the last-sent copy. The copy is taken
// whether or not the engine can send yet, so a change made before the device's records arrived
// is dropped, not retried.
void Cr8panelDlg::ControlToSetting() {
  if (control_setting_ == sent_setting_) return;
  sent_setting_ = control_setting_;
  if (!runtime_.engine().ParamsReceived()) return;
  Trace("ControlToSetting\n");
  runtime_.engine().SendSetting(sent_setting_);
}

void Cr8panelDlg::ControlToAdvanced() {
  if (control_advanced_ == sent_advanced_) return;
  sent_advanced_ = control_advanced_;
  if (!runtime_.engine().ParamsReceived()) return;
  Trace("ControlToAdvanced\n");
  runtime_.engine().SendAdvanced(sent_advanced_);
}

void Cr8panelDlg::ControlToTexiao() {
  if (control_texiao_ == sent_texiao_) return;
  sent_texiao_ = control_texiao_;
  if (!runtime_.engine().ParamsReceived()) return;
  Trace("ControlToTexiao\n");
  runtime_.engine().SendTexiao(sent_texiao_);
}

void Cr8panelDlg::SettingToControls() {
  const bool newer = NewerLive();
  for (const SliderRule& rule : SliderRules()) {
    if (rule.record != RecordKind::kSetting) continue;
    const int v = sent_setting_[rule.field];
    var(rule.slider) = PositionOf(rule, v, newer);
    SetLabelFromValue(rule, v);
  }
  var(1061) = sent_setting_[set::effectSwitch];
  var(1027) = sent_setting_[set::eqSwitch];
  ApplyEqualiserRule();
  ApplyVoiceEffectRule();
  ApplyDuckingRule();
  ApplyPowerOffRule();
  LoadControls();
}

void Cr8panelDlg::AdvancedToControls() {
  const bool newer = NewerLive();
  for (const SliderRule& rule : SliderRules()) {
    if (rule.record != RecordKind::kAdvanced) continue;
    const int v = sent_advanced_[rule.field];
    var(rule.slider) = PositionOf(rule, v, newer);
    SetLabelFromValue(rule, v);
  }
  for (const SwitchRule& rule : CheckBoxFields()) {
    if (rule.record == RecordKind::kAdvanced) var(rule.control) = sent_advanced_[rule.field];
  }
  // The hidden 1059 group also stands for `accompany`, but only towards the device.
  var(1079) = sent_advanced_[adv::micSwitch];
  SetEnabled({1095, 1096}, sent_advanced_[adv::denoise_switch] != 0);
  control(1022)->setEnabled(sent_advanced_[adv::auto_poweroff] != 0);
  SetAccompanyCaption();
  LoadControls();
}

void Cr8panelDlg::TexiaoToControls() {
  const int v = sent_texiao_[tex::texiaoVol];
  const SliderRule& rule = *SliderRuleOf(1092);
  var(1092) = PositionOf(rule, v, false);
  SetLabelFromValue(rule, v);
  ShowPadCaptions(true);
  LoadControls();
}

void Cr8panelDlg::OnEngineNotify(int code, int value) {
  switch (code) {
    case protocol::kNotifyIdentified:
      OnIdentified();
      break;
    case protocol::kNotifyBattery:
      label(1051)->setText(QString::fromStdString(runtime_.engine().device_info().batteryText));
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

void Cr8panelDlg::OnEngineMessage(std::string_view text, std::string_view title) {
  // The box is opened once the engine has returned, so that reports arriving while it is open
  // never run inside the engine call that raised it.
  const QString t = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
  const QString caption = QString::fromUtf8(title.data(), static_cast<qsizetype>(title.size()));
  // A refused firmware write ends with its message.
  WatchFirmwareWrite();
  QMetaObject::invokeMethod(
      this, [this, t, caption] { prompter_->Inform(this, caption, t); }, Qt::QueuedConnection);
}

void Cr8panelDlg::OnIdentified() {
  const auto& engine = runtime_.engine();
  slider(kLiveVolumeSlider)->setRange(0, NewerLive() ? kLiveVolumeMaxNewer : kLiveVolumeMax);
  SetEnabled({1094, 1095, 1096}, engine.FirmwareNewerThan(kNoiseReductionFirmware));
  // The live volume's label now counts from the new range.
  ScheduleRefresh();
}

void Cr8panelDlg::DumpRecord(RecordKind kind, std::span<const uint8_t> record, int& counter) {
  struct Line {
    std::string name;
    size_t offset;
  };
  std::vector<Line> lines;
  for (const protocol::FieldSpec& f : protocol::FieldsOf(kind)) {
    for (size_t i = 0; i < f.count; ++i) {
      std::string name(f.name);
      if (f.count > 1) name += "[" + std::to_string(i) + "]";
      lines.push_back({std::move(name), f.offset + i});
    }
  }
  std::sort(lines.begin(), lines.end(),
            [](const Line& a, const Line& b) { return a.offset < b.offset; });
  // The Setting dump has always written the low-pass cut-off before the high-pass one.
  if (kind == RecordKind::kSetting) std::swap(lines[set::hpfCutoff], lines[set::lpfCutoff]);

  TraceF("------------(%d start)---------------\n", counter);
  for (const Line& line : lines) TraceF("%s(%d)\n", line.name.c_str(), record[line.offset]);
  TraceF("------------(%d end)---------------\n", counter);
  ++counter;
}

void Cr8panelDlg::OnParams() {
  const auto& engine = runtime_.engine();
  const protocol::SettingRecord setting = engine.received_setting();
  const protocol::AdvancedRecord advanced = engine.received_advanced();
  const protocol::TexiaoRecord texiao = engine.received_texiao();
  DumpRecord(RecordKind::kSetting, setting, setting_dumps_);
  DumpRecord(RecordKind::kAdvanced, advanced, advanced_dumps_);
  DumpRecord(RecordKind::kTexiao, texiao, texiao_dumps_);

  if (!control(1000)->isEnabled()) EnableDeviceControls();
  // A record equal to what the device was last known to hold leaves its controls alone, so the
  // echo of the user's own change moves nothing.
  if (setting != sent_setting_) {
    sent_setting_ = setting;
    control_setting_ = setting;
    SettingToControls();
  }
  if (advanced != sent_advanced_) {
    sent_advanced_ = advanced;
    control_advanced_ = advanced;
    AdvancedToControls();
  }
  if (texiao != sent_texiao_) {
    sent_texiao_ = texiao;
    control_texiao_ = texiao;
    TexiaoToControls();
  }
  emit parametersShown();
}

void Cr8panelDlg::ShowPresetNames() {
  const auto& names = runtime_.engine().preset_names();
  for (size_t i = 0; i < kQuickPresetButtons.size(); ++i) {
    const std::string utf8 = text::GbkToUtf8(names[i].text());
    as<QAbstractButton>(kQuickPresetButtons[i])->setText(QString::fromStdString(utf8));
  }
}

void Cr8panelDlg::SetProgressText(const QString& text) {
  QLabel* l = label(1076);
  l->setText(text);
  // The label is transparent: repaint the bar beneath it at once, so no trace of the old text
  // stays. The whole bar is repainted, not only the label's rectangle: the bar skips its own
  // repaint for a step it deems too small to show, and a repaint of the label's rectangle
  // alone would then be the only place where the bar ever gets painted.
  repaint(l->geometry().united(control(1075)->geometry()));
}

void Cr8panelDlg::OnOutput(int value) {
  switch (value) {
    case protocol::kOutputProgress: {
      const int percent = runtime_.engine().progress();
      as<QProgressBar>(1075)->setValue(percent);
      SetProgressText(QStringLiteral("%1%").arg(percent));
      break;
    }
    case protocol::kOutputTransferDone:
      SetProgressText(QString::fromUtf8("下载完成，等待写入"));
      break;
    case protocol::kOutputWriteConfirmed:
      write_confirmed_ = true;
      SetProgressText(QString::fromUtf8("写入完成，更新成功"));
      emit firmwareWritten();
      break;
    default:
      // Value 1: the packet has been written and the timer restarted by the engine host.
      break;
  }
}

}  // namespace qz3::ui
