// The controls' bound variables, the refresh of the slider groups, the enable rules and the
// user's clicks.
#include <QAbstractButton>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QMetaObject>
#include <QPushButton>
#include <QSlider>
#include <algorithm>

#include "ui/dialog_template.h"
#include "ui/panel_window.h"

namespace qz3::ui {
namespace {

namespace set = protocol::setting;
namespace adv = protocol::advanced;

// Check boxes bound to a variable: the record switches, stereo mix 1020 and charging 1052.
constexpr int kBoundCheckBoxes[] = {1019, 1020, 1021, 1023, 1027, 1052, 1077, 1086, 1094};
constexpr int kKeyLabel = 1048;
constexpr int kEqualiserSliders[] = {1004, 1005, 1006, 1007, 1008, 1009, 1010};
constexpr int kDuckingSliders[] = {1053, 1055, 1057};
// Index 73 and above of the effect list are the user's presets, which may be deleted.
constexpr int kFirstUserPreset = 73;

// A check box holds 0 or 1; any other value shows it half-checked and reads back as 2.
int CheckValue(const QCheckBox* box) {
  switch (box->checkState()) {
    case Qt::Unchecked:
      return 0;
    case Qt::Checked:
      return 1;
    default:
      return 2;
  }
}

void SetCheckValue(QCheckBox* box, int v) {
  if (v == 0 || v == 1) {
    box->setTristate(false);
    box->setCheckState(v ? Qt::Checked : Qt::Unchecked);
  } else {
    box->setCheckState(Qt::PartiallyChecked);
  }
}

int RadioIndex(const QButtonGroup* group) {
  const auto buttons = group->buttons();
  for (qsizetype i = 0; i < buttons.size(); ++i) {
    if (buttons[i]->isChecked()) return static_cast<int>(i);
  }
  return -1;
}

void SetRadioIndex(QButtonGroup* group, int index) {
  // An exclusive group cannot be cleared, and an index outside the group clears it.
  group->setExclusive(false);
  const auto buttons = group->buttons();
  for (qsizetype i = 0; i < buttons.size(); ++i) buttons[i]->setChecked(i == index);
  group->setExclusive(true);
}

uint8_t Low8(int v) {
  return static_cast<uint8_t>(v & 0xFF);
}

}  // namespace

QLabel* Cr8panelDlg::label(int id) const {
  return as<QLabel>(id);
}

QSlider* Cr8panelDlg::slider(int id) const {
  return as<QSlider>(id);
}

bool Cr8panelDlg::NewerLive() {
  return runtime_.engine().FirmwareNewerThan(kLiveVolumeFirmware);
}

void Cr8panelDlg::WireControls() {
  for (const SliderRule& rule : SliderRules()) {
    connect(slider(rule.slider), &QSlider::valueChanged, this, [this, group = rule.group] {
      // Positions set by a load are picked up by the refresh that follows it.
      if (!updating_) RefreshGroup(group);
    });
  }
  for (const int id : kBoundCheckBoxes) {
    connect(as<QAbstractButton>(id), &QAbstractButton::clicked, this,
            [this, id] { OnSwitchClicked(id); });
  }
  for (auto it = radio_group_of_.cbegin(); it != radio_group_of_.cend(); ++it) {
    const int id = it.key();
    connect(as<QAbstractButton>(id), &QAbstractButton::clicked, this,
            [this, id] { OnSwitchClicked(id); });
  }
  connect(as<QPushButton>(1078), &QPushButton::clicked, this, &Cr8panelDlg::OnDefaults);
  WirePresetControls();
  WirePads();
}

void Cr8panelDlg::SetSliderRanges() {
  updating_ = true;
  for (const SliderRule& rule : SliderRules()) {
    QSlider* s = slider(rule.slider);
    const int max = SliderMax(rule, false);
    s->setRange(rule.min, max);
    s->setPageStep(std::max(1, (max - rule.min) / 5));
  }
  updating_ = false;
}

void Cr8panelDlg::SaveControls() {
  for (const int id : kBoundCheckBoxes) var(id) = CheckValue(as<QCheckBox>(id));
  for (auto it = radio_groups_.cbegin(); it != radio_groups_.cend(); ++it) {
    var(it.key()) = RadioIndex(it.value());
  }
  for (const SliderRule& rule : SliderRules()) {
    var(rule.slider) = slider(rule.slider)->value();
    if (rule.label != kKeyLabel) var(rule.label) = label(rule.label)->text().toInt();
  }
  key_text_ = label(kKeyLabel)->text();
}

void Cr8panelDlg::UpdateControls() {
  updating_ = true;
  for (const int id : kBoundCheckBoxes) SetCheckValue(as<QCheckBox>(id), var(id));
  for (auto it = radio_groups_.cbegin(); it != radio_groups_.cend(); ++it) {
    SetRadioIndex(it.value(), var(it.key()));
  }
  for (const SliderRule& rule : SliderRules()) {
    // The slider keeps its position inside its range: a value beyond it shows at the end.
    slider(rule.slider)->setValue(var(rule.slider));
    if (rule.label != kKeyLabel) label(rule.label)->setText(QString::number(var(rule.label)));
  }
  label(kKeyLabel)->setText(key_text_);
  updating_ = false;
}

void Cr8panelDlg::LoadControls() {
  UpdateControls();
  ScheduleRefresh();
}

void Cr8panelDlg::ScheduleRefresh() {
  // Like the sliders' repaint after a load, the refresh comes once the current event is done,
  // and several loads in one event are refreshed once.
  if (refresh_pending_) return;
  refresh_pending_ = true;
  QMetaObject::invokeMethod(
      this,
      [this] {
        refresh_pending_ = false;
        RefreshAllGroups();
      },
      Qt::QueuedConnection);
}

void Cr8panelDlg::RefreshAllGroups() {
  for (const SliderGroup group : kSliderGroups) RefreshGroup(group);
}

void Cr8panelDlg::SetLabelFromValue(const SliderRule& rule, int v) {
  if (rule.label_kind == LabelKind::kNoteName) {
    key_text_ = QString::fromLatin1(NoteName(v));
  } else {
    var(rule.label) = v + rule.label_offset;
  }
}

void Cr8panelDlg::RefreshGroup(SliderGroup group) {
  SaveControls();
  const bool newer = NewerLive();
  for (const SliderRule& rule : SliderRules()) {
    if (rule.group == group) SetLabelFromValue(rule, ValueAt(rule, var(rule.slider), newer));
  }
  if (group == SliderGroup::kDucking) ApplyDuckingRule();
  UpdateControls();

  // The group's values go into the control-side record, which is offered if it changed.
  RecordKind record = RecordKind::kSetting;
  for (const SliderRule& rule : SliderRules()) {
    if (rule.group != group) continue;
    const uint8_t v = Low8(ValueAt(rule, var(rule.slider), newer));
    record = rule.record;
    switch (rule.record) {
      case RecordKind::kSetting:
        control_setting_[rule.field] = v;
        break;
      case RecordKind::kAdvanced:
        control_advanced_[rule.field] = v;
        break;
      case RecordKind::kTexiao:
        control_texiao_[rule.field] = v;
        break;
    }
  }
  switch (record) {
    case RecordKind::kSetting:
      ControlToSetting();
      break;
    case RecordKind::kAdvanced:
      ControlToAdvanced();
      break;
    case RecordKind::kTexiao:
      ControlToTexiao();
      break;
  }
}

void Cr8panelDlg::SetEnabled(std::initializer_list<int> ids, bool enabled) {
  for (const int id : ids) control(id)->setEnabled(enabled);
}

void Cr8panelDlg::ApplyEqualiserRule() {
  for (const int id : kEqualiserSliders) control(id)->setEnabled(var(1027) != 0);
}

void Cr8panelDlg::ApplyVoiceEffectRule() {
  switch (var(1061)) {
    case 0:
      SetEnabled({1025, 1026, 1029}, false);
      break;
    case 1:
      SetEnabled({1025, 1026}, true);
      SetEnabled({1029}, false);
      break;
    case 2:
      SetEnabled({1025, 1026}, false);
      SetEnabled({1029}, true);
      break;
    default:
      break;
  }
}

void Cr8panelDlg::ApplyDuckingRule() {
  for (const int id : kDuckingSliders) control(id)->setEnabled(var(1019) != 0);
}

void Cr8panelDlg::ApplyPowerOffRule() {
  control(1022)->setEnabled(var(1021) != 0);
}

void Cr8panelDlg::SetAccompanyCaption() {
  as<QAbstractButton>(1086)->setText(QString::fromUtf8(var(1086) ? "港标" : "国标"));
}

void Cr8panelDlg::DisableDeviceControls() {
  for (const int id : DeviceControls()) control(id)->setEnabled(false);
}

void Cr8panelDlg::EnableDeviceControls() {
  for (const int id : DeviceControls()) control(id)->setEnabled(true);
  const int selection = ListSelection(*as<QComboBox>(1064));
  TraceF("%d\n", selection);
  control(1065)->setEnabled(selection >= kFirstUserPreset);
  SetEnabled({1094, 1095, 1096}, runtime_.engine().FirmwareNewerThan(kNoiseReductionFirmware));
}

void Cr8panelDlg::OnSwitchClicked(int id) {
  SaveControls();
  switch (id) {
    case 1019:
      control_advanced_[adv::dodgeSwitch] = Low8(var(1019));
      ApplyDuckingRule();
      ControlToAdvanced();
      break;
    case 1020:
      runtime_.engine().SetMixSwitch(var(1020));
      break;
    case 1021:
      control_advanced_[adv::auto_poweroff] = Low8(var(1021));
      ApplyPowerOffRule();
      ControlToAdvanced();
      break;
    case 1023:
      control_advanced_[adv::promptSwitch] = Low8(var(1023));
      ControlToAdvanced();
      break;
    case 1027:
      control_setting_[set::eqSwitch] = Low8(var(1027));
      ApplyEqualiserRule();
      ControlToSetting();
      break;
    case 1052:
      runtime_.engine().SetChargeSwitch(var(1052));
      break;
    case 1059:
    case 1060:
      control_advanced_[adv::accompany] = Low8(var(1059));
      ControlToAdvanced();
      break;
    case 1061:
    case 1062:
    case 1063:
      control_setting_[set::effectSwitch] = Low8(var(1061));
      ApplyVoiceEffectRule();
      ControlToSetting();
      break;
    case 1077:
      control_advanced_[adv::erfan] = Low8(var(1077));
      ControlToAdvanced();
      break;
    case 1079:
    case 1080:
    case 1081:
      control_advanced_[adv::micSwitch] = Low8(var(1079));
      ControlToAdvanced();
      break;
    case 1086:
      control_advanced_[adv::accompany] = Low8(var(1086));
      SetAccompanyCaption();
      ControlToAdvanced();
      break;
    case 1094:
      control_advanced_[adv::denoise_switch] = Low8(var(1094));
      TraceF("denoise_switch(%d)\n", var(1094));
      SetEnabled({1095, 1096}, var(1094) != 0);
      ControlToAdvanced();
      break;
    default:
      break;
  }
}

void Cr8panelDlg::OnDefaults() {
  // Flat equaliser, and all four volumes three steps below the top.
  for (size_t i = 0; i < set::kEqBands; ++i) {
    var(1004 + static_cast<int>(i)) = 24;
    var(1037 + static_cast<int>(i)) = 0;
  }
  for (int i = 0; i < 4; ++i) {
    var(1000 + i) = 3;
    var(1033 + i) = 13;
  }
  if (NewerLive()) var(1036) = 21;
  LoadControls();
  for (size_t i = 0; i < set::kEqBands; ++i) control_setting_[set::eqGain + i] = 24;
  for (int i = 0; i < 4; ++i) {
    control_advanced_[adv::monitorVol + static_cast<size_t>(i)] = Low8(var(1033 + i));
  }
  // The Advanced bytes go out with the refresh of the volume group that follows the load.
  ControlToSetting();
}

}  // namespace qz3::ui
