// Changes that programs make through the session service: they take the same path as the
// user's own, so the window always shows what the device holds and its next control change
// sends nothing stale.
#include <QCheckBox>

#include "ui/panel_window.h"

namespace qz3::ui {

void Cr8panelDlg::ClientRecords(protocol::SettingRecord* setting,
                                protocol::AdvancedRecord* advanced,
                                protocol::TexiaoRecord* texiao) const {
  *setting = control_setting_;
  *advanced = control_advanced_;
  *texiao = control_texiao_;
}

void Cr8panelDlg::ApplyClientRecords(const protocol::SettingRecord& setting,
                                     const protocol::AdvancedRecord& advanced,
                                     const protocol::TexiaoRecord& texiao) {
  const bool setting_changed = setting != control_setting_;
  const bool advanced_changed = advanced != control_advanced_;
  const bool texiao_changed = texiao != control_texiao_;
  control_setting_ = setting;
  control_advanced_ = advanced;
  control_texiao_ = texiao;
  // The usual comparison with the last-sent copies: one record per changed record.
  ControlToSetting();
  ControlToAdvanced();
  ControlToTexiao();
  // The controls show the last-sent copies, which now hold the change.
  if (setting_changed) SettingToControls();
  if (advanced_changed) AdvancedToControls();
  if (texiao_changed) TexiaoToControls();
}

void Cr8panelDlg::ApplyClientSwitch(int id, bool on) {
  auto* box = as<QCheckBox>(id);
  if (!box) return;
  box->setChecked(on);
  OnSwitchClicked(id);
}

}  // namespace qz3::ui
