// The control panel without its window: the two copies of each parameter record, the value of
// every control, the value rules (slider position <-> device value, label texts) and the enable
// rules, and the offer of a changed record to the device. The window shows what the model holds
// and hands the user's changes to it; any other source of changes (a preset, the pad dialog, a
// program on the session bus) makes the same calls.
//
// Two copies of each record:
//   - the last-sent copy: what the device was last known to hold, because it reported it or
//     because the panel last offered it;
//   - the control-side copy: the record as rebuilt from the controls.
// A record goes to the device only when the control-side copy differs from the last-sent copy,
// and only once the device's own records have arrived; the device's echo of a change equals the
// last-sent copy and changes nothing.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "model/control_ids.h"
#include "model/panel_engine.h"
#include "model/value_rules.h"
#include "protocol/records.h"

namespace qz3::protocol {
class TraceSink;
}

namespace qz3::model {

// What a model call changed, for its observers (bit flags).
enum PanelChange : unsigned {
  kChangedValues = 1u << 0,    // slider positions and ranges, labels, check boxes, radio groups
  kChangedEnabled = 1u << 1,   // which device controls are enabled
  kChangedCaptions = 1u << 2,  // pad captions and the accompaniment caption
  kChangedRecords = 1u << 3,   // the last-sent copy of a record (what the device holds)
};

class PanelObserver {
 public:
  virtual ~PanelObserver() = default;
  // Called once at the end of each model call that changed something; `changes` is a set of
  // PanelChange bits.
  virtual void OnPanelChanged(unsigned changes) = 0;
  // The controls were loaded with new values: call PanelModel::Refresh() once the current
  // event is done, as the sliders' repaint after a load would. Several requests before that
  // need one refresh.
  virtual void OnRefreshWanted() = 0;
};

// One record field, by record and byte offset, and the value a caller wants it to take.
struct FieldValue {
  protocol::RecordKind record;
  size_t field;
  int value;
};

enum class FieldError {
  kNone,
  kNoDevice,     // no device is live (its controls are disabled)
  kNoControl,    // no control stands for this field: the user cannot change it
  kOutOfRange,   // no position of the field's control stands for this value
  kUnavailable,  // the device's firmware lacks the feature
  kNotOnOff,     // a toggle of a field that is not on/off
};

struct SetFieldsResult {
  FieldError error = FieldError::kNone;
  size_t index = 0;  // the first refused change
  bool ok() const { return error == FieldError::kNone; }
};

class PanelModel {
 public:
  PanelModel(PanelEngine& engine, protocol::TraceSink* trace);
  PanelModel(const PanelModel&) = delete;
  PanelModel& operator=(const PanelModel&) = delete;

  void AddObserver(PanelObserver* observer);
  void RemoveObserver(PanelObserver* observer);

  // --- What the controls show ---
  // A slider's position and range.
  int Position(int slider) const;
  int SliderMin(int slider) const;
  int SliderMax(int slider) const;
  // The device value a slider's position stands for.
  int SliderValue(int slider) const;
  // A value label's text (a number; the key label shows a note name).
  std::string LabelText(int label) const;
  // A check box: 0, 1, or 2 for any other value it was given (shown half-checked).
  int CheckValue(int check_box) const;
  // A radio group, by its first button: the index of the checked button, -1 for none.
  int RadioIndex(int first_button) const;
  bool Enabled(int control) const;
  // The caption of check box ctl::kAccompany, UTF-8.
  std::string_view AccompanyCaption() const;
  // The clip a pad button shows (0 when its caption is blank), by pad slot.
  int ShownPadClip(size_t slot) const;
  // Whether the controls stand for a device's values: from its first parameter report until
  // it goes away. Before that their values are the model's own, which no device holds, and the
  // window shows none of them.
  bool ShowsDeviceValues() const { return shows_device_values_; }
  // The device's active quick preset (0 to 5), -1 while no device's values are shown.
  int ActiveQuickPreset() const;

  // --- The records ---
  // What the device was last known to hold, and the copies rebuilt from the controls.
  const protocol::SettingRecord& sent_setting() const { return sent_setting_; }
  const protocol::AdvancedRecord& sent_advanced() const { return sent_advanced_; }
  const protocol::TexiaoRecord& sent_texiao() const { return sent_texiao_; }
  const protocol::SettingRecord& control_setting() const { return control_setting_; }
  const protocol::AdvancedRecord& control_advanced() const { return control_advanced_; }
  const protocol::TexiaoRecord& control_texiao() const { return control_texiao_; }
  // The clip a pad plays in the control-side copy, by pad slot (a slot above 5 means 0).
  int PadClip(size_t slot) const;

  // --- The user's changes ---
  // A slider moved to `position` (kept inside its range): its group's labels and record fields
  // follow, and the record is offered.
  void MoveSlider(int slider, int position);
  // A click on a check box (its new value) or on a radio button (its group's new index).
  void ClickSwitch(int control, int value);
  // Hidden button ctl::kDefaults: flat equaliser, volumes three steps below the top.
  void RestoreDefaults();
  // A left click on a quick preset button: the device switches to that slot's preset, and its
  // parameters are asked for once it has taken the switch, so the controls show the preset.
  void SelectQuickPreset(size_t slot);
  // A clip chosen for a pad (1 to 36): shown and sent when it differs from the pad's clip.
  void AssignPad(size_t slot, int clip);
  // 使用 of the effect list: the preset's settings go into both copies, onto the controls and
  // to the device.
  void ApplyPreset(const protocol::SettingRecord& settings);
  // Sets the given fields as the user would on their controls, in one step: each field's
  // control takes the value, the value and enable rules follow, and each record that changed
  // is offered once. Nothing is changed when any value is refused.
  SetFieldsResult SetFields(std::span<const FieldValue> changes);

  // --- The effect list's delete button ---
  // A new selection of the effect list (-1 for none): 删除 only for a user preset.
  void SelectEffect(int list_selection);
  // The last item was deleted: 删除 waits for the next selection.
  void DisableDelete();

  // --- The device ---
  void DisableDeviceControls();
  // All device controls on, except 删除 (only for a user preset at `list_selection`) and noise
  // reduction (only with firmware that has it).
  void EnableDeviceControls(int list_selection);
  bool DeviceControlsEnabled() const;
  // Which device controls are enabled, by DeviceControls() index, and that state given back (a
  // firmware write that failed leaves the panel as it was before the write).
  std::vector<bool> EnabledControls() const { return enabled_; }
  void RestoreEnabled(const std::vector<bool>& enabled);
  // The device identified itself: the live volume's range and noise reduction follow its
  // firmware level.
  void OnIdentified();
  // The three records the device reported, to the debug trace.
  void TraceDeviceRecords(const protocol::SettingRecord& setting,
                          const protocol::AdvancedRecord& advanced,
                          const protocol::TexiaoRecord& texiao);
  // The device's records: each that differs from its last-sent copy goes into both copies and
  // onto the controls.
  void ShowDeviceRecords(const protocol::SettingRecord& setting,
                         const protocol::AdvancedRecord& advanced,
                         const protocol::TexiaoRecord& texiao);
  // The device went away: controls off, records forgotten, switches without a record cleared.
  void OnDeviceRemoved();

  // --- The panel's steps ---
  // Offer the control-side copy of one record to the device when it differs from the last-sent
  // copy.
  void ControlToSetting();
  void ControlToAdvanced();
  void ControlToTexiao();
  // Show the last-sent copy of one record on the controls.
  void SettingToControls();
  void AdvancedToControls();
  void TexiaoToControls();
  // The controls were loaded with the model's values: a refresh follows.
  void LoadControls();
  // The refresh that follows a load: every slider group's labels are recomputed from the
  // positions and its record fields offered.
  void Refresh();

 private:
  class Batch;
  friend class Batch;

  struct SliderState {
    int position = 0;
    int label = 0;
  };

  // Indexes into sliders_, checks_ and radios_; one past the end for an unknown control.
  static size_t SliderIndex(int slider);
  static size_t CheckIndex(int check_box);
  static size_t RadioIndexOf(int first_button);
  int Check(int check_box) const;
  int Radio(int first_button) const;
  void SetPosition(size_t index, int position);
  void SetCheck(int check_box, int value);
  void SetRadio(int first_button, int value);
  void SetEnabled(int control, bool enabled);
  void SetEnabled(std::initializer_list<int> controls, bool enabled);
  bool NewerLive() const;
  void SetLabelFromValue(const SliderRule& rule, size_t index, int v);
  void ShowRecordOnSliders(protocol::RecordKind kind, std::span<const uint8_t> record);
  void ShowPadCaptions(bool show);

  // The refresh of one slider group, up to the record: labels from positions, the ducking rule,
  // the group's fields into the control-side copy. Answers the record written.
  protocol::RecordKind CollectGroup(SliderGroup group);
  void RefreshGroup(SliderGroup group);
  // A switch's value into its field and its rules; answers the record written, if any.
  bool ApplySwitch(int control, int value, protocol::RecordKind* record);
  void Offer(protocol::RecordKind kind);
  uint8_t& ControlField(protocol::RecordKind kind, size_t field);

  void ApplyEqualiserRule();
  void ApplyVoiceEffectRule();
  void ApplyDuckingRule();
  void ApplyPowerOffRule();
  void SetAccompanyCaption();

  FieldError CheckField(const FieldValue& change) const;

  void Changed(unsigned changes) { pending_changes_ |= changes; }
  void Notify();

  void Trace(std::string_view text);
  void DumpRecord(protocol::RecordKind kind, std::span<const uint8_t> record, int& counter);

  PanelEngine& engine_;
  protocol::TraceSink* trace_;
  std::vector<PanelObserver*> observers_;

  protocol::SettingRecord sent_setting_{};
  protocol::AdvancedRecord sent_advanced_{};
  protocol::TexiaoRecord sent_texiao_{};
  protocol::SettingRecord control_setting_{};
  protocol::AdvancedRecord control_advanced_{};
  protocol::TexiaoRecord control_texiao_{};

  std::vector<SliderState> sliders_;  // by SliderRules() index
  int live_volume_max_ = kLiveVolumeMax;
  std::string key_text_;         // the key label's note name
  std::vector<int> checks_;      // by BoundCheckBoxes() index
  std::array<int, 3> radios_{};  // the radio groups, in the order of their table
  std::vector<bool> enabled_;    // by DeviceControls() index
  bool accompany_hk_ = false;
  bool shows_device_values_ = false;
  std::array<int, protocol::texiao::kPads> shown_clips_{};

  int setting_dumps_ = 0;
  int advanced_dumps_ = 0;
  int texiao_dumps_ = 0;

  int batch_depth_ = 0;
  unsigned pending_changes_ = 0;
  bool refresh_wanted_ = false;    // a refresh is due
  bool refresh_announce_ = false;  // and the observers have not been told yet
};

}  // namespace qz3::model
