// The widgets and the model: each widget shows the model's value, and each change the user makes
// goes to the model.
#include <QAbstractButton>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QMetaObject>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <algorithm>

#include "presets/pads.h"
#include "text/gbk.h"
#include "ui/dialog_template.h"
#include "ui/panel_language.h"
#include "ui/panel_window.h"

namespace qz3::ui {
namespace {

using model::BoundCheckBoxes;
using model::SliderRule;
using model::SliderRules;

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

}  // namespace

QLabel* Cr8panelDlg::label(int id) const {
  return as<QLabel>(id);
}

QSlider* Cr8panelDlg::slider(int id) const {
  return as<QSlider>(id);
}

void Cr8panelDlg::WireControls() {
  for (const SliderRule& rule : SliderRules()) {
    // Only the user's moves arrive here: the window's own changes are made with the slider's
    // signals blocked.
    connect(slider(rule.slider), &QSlider::valueChanged, this,
            [this, id = rule.slider](int position) {
              session_.MoveSlider(id, position, session::Origin::kWindow);
            });
  }
  for (const int id : BoundCheckBoxes()) {
    connect(as<QAbstractButton>(id), &QAbstractButton::clicked, this,
            [this, id] { OnSwitchClicked(id); });
  }
  for (auto it = radio_group_of_.cbegin(); it != radio_group_of_.cend(); ++it) {
    const int id = it.key();
    connect(as<QAbstractButton>(id), &QAbstractButton::clicked, this,
            [this, id] { OnSwitchClicked(id); });
  }
  connect(as<QPushButton>(ctl::kDefaults), &QPushButton::clicked, this,
          [this] { session_.RestoreDefaults(session::Origin::kWindow); });
  WirePresetControls();
  WirePads();
}

void Cr8panelDlg::SetSliderRanges() {
  const model::PanelModel& model = session_.model();
  for (const SliderRule& rule : SliderRules()) {
    QSlider* s = slider(rule.slider);
    const QSignalBlocker blocker(s);
    const int min = model.SliderMin(rule.slider);
    const int max = model.SliderMax(rule.slider);
    s->setRange(min, max);
    s->setPageStep(std::max(1, (max - min) / 5));
    // Screen readers hear the number the window shows beside the slider.
    SetSliderShownOffset(s, rule.label_offset);
  }
}

void Cr8panelDlg::OnViewChanged(unsigned changes) {
  ShowModel(changes);
  // A write started by the update button or through the bus disables the controls.
  ShowWriting();
}

void Cr8panelDlg::ShowModel(unsigned changes) {
  const model::PanelModel& model = session_.model();
  if (changes & model::kChangedValues) {
    // Without a device's values the panel is blank: no box checked, no slider position and no
    // number shown, since no device holds the values the model starts from.
    const bool shown = model.ShowsDeviceValues();
    for (const int id : BoundCheckBoxes()) {
      SetCheckValue(as<QCheckBox>(id), shown ? model.CheckValue(id) : 0);
    }
    for (auto it = radio_groups_.cbegin(); it != radio_groups_.cend(); ++it) {
      SetRadioIndex(it.value(), shown ? model.RadioIndex(it.key()) : -1);
    }
    for (const SliderRule& rule : SliderRules()) {
      QSlider* s = slider(rule.slider);
      const QSignalBlocker blocker(s);
      s->setRange(model.SliderMin(rule.slider), model.SliderMax(rule.slider));
      s->setValue(model.Position(rule.slider));
      SetSliderBlank(s, !shown);
      label(rule.label)
          ->setText(shown ? QString::fromStdString(model.LabelText(rule.label)) : QString());
    }
  }
  if (changes & (model::kChangedValues | model::kChangedRecords)) ShowActiveQuickPreset();
  if (changes & model::kChangedEnabled) {
    for (const int id : model::DeviceControls()) control(id)->setEnabled(model.Enabled(id));
    // A firmware write starts and ends with the controls: the update button follows it.
    ShowUpdateButton();
  }
  // The accompaniment check box keeps its caption, "港标": its check mark tells the standard.
  if (changes & model::kChangedCaptions) ShowPadCaptions();
}

void Cr8panelDlg::ShowActiveQuickPreset() {
  const int active = session_.model().ActiveQuickPreset();
  for (size_t slot = 0; slot < ctl::kQuickPresetButtons.size(); ++slot) {
    as<QAbstractButton>(ctl::kQuickPresetButtons[slot])
        ->setChecked(static_cast<int>(slot) == active);
  }
}

void Cr8panelDlg::ShowPadCaptions() {
  for (const presets::PadButton& pad : presets::kPadButtons) {
    const std::string_view clip = presets::ClipCaption(session_.model().ShownPadClip(pad.slot));
    SetCaption(as<QAbstractButton>(pad.control_id), QString::fromStdString(text::GbkToUtf8(clip)));
  }
}

void Cr8panelDlg::OnSwitchClicked(int id) {
  // The clicked widget's new state: a check box's value, or its radio group's index.
  const auto group = radio_group_of_.constFind(id);
  const int value = group != radio_group_of_.cend() ? RadioIndex(radio_groups_.value(*group))
                                                    : CheckValue(as<QCheckBox>(id));
  session_.ClickSwitch(id, value, session::Origin::kWindow);
}

}  // namespace qz3::ui
