/*
 * Holds the panel's controls (slider positions and labels, check boxes, radio groups, enabled
 * flags, pad captions) and two copies of each device record. The control-side copy is what the
 * controls have written. The sent copy is what the device was last told or known to hold. User
 * actions write the control copy and Offer it: offering copies it to the sent side and hands it to
 * the PanelEngine only once the device's parameters have arrived. ShowDeviceRecords overwrites
 * both copies, pushes the values onto the controls and asks observers for a refresh, which reads
 * slider positions back into the records. Changing calls run inside a Batch, so observers hear one
 * combined change mask when the outermost call ends.
 */
#include "model/panel_model.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include "model/field_catalogue.h"
#include "presets/pads.h"
#include "protocol/mfi.h"
#include "text/translatable.h"

namespace qz3::model {
namespace {

// The caption of the accompaniment check box: the standard it follows.
constexpr ShownText kAccompanyCn = QZ3_TR("国标");
constexpr ShownText kAccompanyHk = QZ3_TR("港标");

namespace set = protocol::setting;
namespace adv = protocol::advanced;
namespace tex = protocol::texiao;
using protocol::RecordKind;

// Each radio group: its first button and its size.
struct RadioGroup {
  int first;
  int size;
};
// A group is named by its first button id, and its buttons must have consecutive ids. The position
// in this array is also the index into radios_ used by Radio and SetRadio.
constexpr RadioGroup kRadioGroups[] = {
    {ctl::kEffectOff, 3},
    {ctl::kMicAuto, 3},
    {ctl::kAccompanyMainland, 2},
};

// The defaults button: a flat equaliser, and the volumes three steps below the top.
constexpr int kFlatEqPosition = 24;
constexpr int kDefaultVolumePosition = 3;
constexpr int kDefaultVolume = 13;
// Three steps below the live volume's top of 24 on newer firmware.
constexpr int kDefaultLiveVolumeNewer = 21;

// A value written from a control into a record is the control's low 8 bits.
uint8_t Low8(int v) {
  // Negative or large values wrap: -1 becomes 255 and 300 becomes 44.
  return static_cast<uint8_t>(v & 0xFF);
}

int RadioGroupSize(int first_button) {
  for (const RadioGroup& g : kRadioGroups) {
    if (g.first == first_button) return g.size;
  }
  // 0 when no group starts at first_button.
  return 0;
}

// The radio group a button belongs to, by its first button; 0 for none.
int RadioGroupOf(int button) {
  for (const RadioGroup& g : kRadioGroups) {
    // For the group {kMicAuto, 3}, kMicAuto + 2 is inside it and yields kMicAuto.
    if (button >= g.first && button < g.first + g.size) return g.first;
  }
  return 0;
}

}  // namespace

// Observers hear of a model call's changes once, when the outermost call returns.
class PanelModel::Batch {
 public:
  // Batches nest through batch_depth_. For example, SettingToControls run inside ShowDeviceRecords
  // takes the depth from 2 to 1 and back, and only the outer destructor calls Notify.
  explicit Batch(PanelModel& model) : model_(model) { ++model_.batch_depth_; }
  ~Batch() {
    if (--model_.batch_depth_ == 0) model_.Notify();
  }
  Batch(const Batch&) = delete;
  Batch& operator=(const Batch&) = delete;

 private:
  PanelModel& model_;
};

PanelModel::PanelModel(PanelEngine& engine, protocol::TraceSink* trace)
    : engine_(engine),
      trace_(trace),
      sliders_(SliderRules().size()),
      checks_(BoundCheckBoxes().size()),
      // The device controls are off until a device is live.
      enabled_(DeviceControls().size(), false) {
  // Every slider starts at position 0, kept inside its range.
  for (size_t i = 0; i < sliders_.size(); ++i) SetPosition(i, 0);
  // SetPosition above marked value changes. They are cleared so that construction itself is not
  // reported as a change.
  pending_changes_ = 0;
}

void PanelModel::AddObserver(PanelObserver* observer) {
  observers_.push_back(observer);
}

void PanelModel::RemoveObserver(PanelObserver* observer) {
  std::erase(observers_, observer);
}

void PanelModel::Notify() {
  // Both flags are cleared before any observer runs, so an observer that calls back into the model
  // starts from a clean mask. Every observer gets the same mask and the same refresh request.
  const unsigned changes = std::exchange(pending_changes_, 0u);
  const bool announce = std::exchange(refresh_announce_, false);
  for (PanelObserver* o : observers_) {
    if (changes) o->OnPanelChanged(changes);
    if (announce) o->OnRefreshWanted();
  }
}

void PanelModel::Trace(std::string_view text) {
  if (trace_) trace_->Trace(text);
}

// --- What the controls show ---

size_t PanelModel::SliderIndex(int slider) {
  const auto rules = SliderRules();
  size_t i = 0;
  while (i < rules.size() && rules[i].slider != slider) ++i;
  // An unknown slider yields rules.size(), which equals sliders_.size() because the constructor
  // sized sliders_ from the rules. Callers treat that value as not found.
  return i;
}

int PanelModel::Position(int slider) const {
  const size_t i = SliderIndex(slider);
  return i < sliders_.size() ? sliders_[i].position : 0;
}

int PanelModel::SliderMin(int slider) const {
  const size_t i = SliderIndex(slider);
  return i < sliders_.size() ? SliderRules()[i].min : 0;
}

int PanelModel::SliderMax(int slider) const {
  const size_t i = SliderIndex(slider);
  if (i >= sliders_.size()) return 0;
  // The live volume's maximum depends on the device's firmware and is set in OnIdentified and
  // OnDeviceRemoved. The other sliders take their maximum from their rule.
  return slider == ctl::kLiveVolume ? live_volume_max_ : SliderRules()[i].max;
}

int PanelModel::SliderValue(int slider) const {
  const size_t i = SliderIndex(slider);
  if (i >= sliders_.size()) return 0;
  // The shown value is derived from the position through the rule, using the firmware test for the
  // live volume.
  return ValueAt(SliderRules()[i], sliders_[i].position, NewerLive());
}

std::string PanelModel::LabelText(int label) const {
  // The effect tone's label is text (a note name) kept in key_text_, not a number.
  if (label == ctl::kEffectToneLabel) return key_text_;
  const auto rules = SliderRules();
  for (size_t i = 0; i < rules.size(); ++i) {
    if (rules[i].label == label) return std::to_string(sliders_[i].label);
  }
  return {};
}

int PanelModel::CheckValue(int check_box) const {
  return Check(check_box);
}

int PanelModel::RadioIndex(int first_button) const {
  return Radio(first_button);
}

bool PanelModel::Enabled(int control) const {
  const auto ids = DeviceControls();
  const auto it = std::find(ids.begin(), ids.end(), control);
  // A control outside DeviceControls is always reported as enabled.
  return it == ids.end() || enabled_[static_cast<size_t>(it - ids.begin())];
}

bool PanelModel::DeviceControlsEnabled() const {
  // The first volume slider is on exactly while the device controls are.
  return Enabled(ctl::kMonitorVolume);
}

std::string_view PanelModel::AccompanyCaption() const {
  return accompany_hk_ ? kAccompanyHk : kAccompanyCn;
}

int PanelModel::ShownPadClip(size_t slot) const {
  return slot < shown_clips_.size() ? shown_clips_[slot] : 0;
}

int PanelModel::ActiveQuickPreset() const {
  // Reads the sent copy, so it shows what the device holds rather than a pending click.
  const int slot = sent_advanced_[adv::effectState];
  // -1 means no preset is highlighted: either no device records are shown yet, or the slot has no
  // button.
  if (!shows_device_values_ || slot >= static_cast<int>(ctl::kQuickPresetButtons.size())) return -1;
  return slot;
}

int PanelModel::PadClip(size_t slot) const {
  return control_texiao_[tex::texiaoIdx + presets::PadSlotOrFirst(static_cast<long>(slot))];
}

// --- Setting control values ---

size_t PanelModel::CheckIndex(int check_box) {
  const auto ids = BoundCheckBoxes();
  // Yields the list's size when check_box is not bound. Check and SetCheck treat that as not
  // found.
  return static_cast<size_t>(std::find(ids.begin(), ids.end(), check_box) - ids.begin());
}

size_t PanelModel::RadioIndexOf(int first_button) {
  size_t i = 0;
  while (i < std::size(kRadioGroups) && kRadioGroups[i].first != first_button) ++i;
  return i;
}

int PanelModel::Check(int check_box) const {
  const size_t i = CheckIndex(check_box);
  return i < checks_.size() ? checks_[i] : 0;
}

int PanelModel::Radio(int first_button) const {
  const size_t i = RadioIndexOf(first_button);
  return i < radios_.size() ? radios_[i] : -1;
}

void PanelModel::SetPosition(size_t index, int position) {
  // A slider keeps its position inside its range: a value beyond it shows at the end.
  const SliderRule& rule = SliderRules()[index];
  const int max = rule.slider == ctl::kLiveVolume ? live_volume_max_ : rule.max;
  // For example, with a maximum of 16, a position of 20 shows as 16 and a position of -2 shows at
  // the rule's minimum.
  sliders_[index].position = std::clamp(position, rule.min, max);
  Changed(kChangedValues);
}

void PanelModel::SetCheck(int check_box, int value) {
  const size_t i = CheckIndex(check_box);
  if (i >= checks_.size()) return;
  // A check box holds 0 or 1; any other value shows it half-checked and reads back as 2.
  checks_[i] = (value == 0 || value == 1) ? value : 2;
  Changed(kChangedValues);
}

void PanelModel::SetRadio(int first_button, int value) {
  const size_t i = RadioIndexOf(first_button);
  if (i >= radios_.size()) return;
  // An index outside the group checks no button.
  radios_[i] = (value >= 0 && value < kRadioGroups[i].size) ? value : -1;
  Changed(kChangedValues);
}

void PanelModel::SetEnabled(int control, bool enabled) {
  const auto ids = DeviceControls();
  const auto it = std::find(ids.begin(), ids.end(), control);
  if (it == ids.end()) return;
  const auto i = static_cast<size_t>(it - ids.begin());
  // An unchanged flag sets no change bit, so a batch that re-applies the same rules notifies
  // nothing about enabling.
  if (enabled_[i] == enabled) return;
  enabled_[i] = enabled;
  Changed(kChangedEnabled);
}

void PanelModel::SetEnabled(std::initializer_list<int> controls, bool enabled) {
  for (const int id : controls) SetEnabled(id, enabled);
}

bool PanelModel::NewerLive() const {
  return engine_.FirmwareNewerThan(kLiveVolumeFirmware);
}

void PanelModel::SetLabelFromValue(const SliderRule& rule, size_t index, int v) {
  // Only the note-name label uses key_text_. Every other label stores the value plus the rule's
  // offset.
  if (rule.label_kind == LabelKind::kNoteName) {
    key_text_ = std::string(NoteName(v));
  } else {
    sliders_[index].label = v + rule.label_offset;
  }
  Changed(kChangedValues);
}

void PanelModel::LoadControls() {
  Batch batch(*this);
  Changed(kChangedValues);
  // Several loads in one batch, or before the next Refresh, lead to a single refresh request.
  // Refresh clears refresh_wanted_ so the next load can ask again.
  if (refresh_wanted_) return;
  refresh_wanted_ = true;
  // Notify turns this flag into OnRefreshWanted once the outermost batch ends.
  refresh_announce_ = true;
}

void PanelModel::ShowPadCaptions(bool show) {
  for (size_t slot = 0; slot < shown_clips_.size(); ++slot) {
    // Hiding the captions sets each shown clip to 0. The record's clip numbers themselves are
    // kept.
    shown_clips_[slot] = show ? control_texiao_[tex::texiaoIdx + slot] : 0;
  }
  Changed(kChangedCaptions);
}

// --- Enable rules ---

void PanelModel::ApplyEqualiserRule() {
  for (const int id : ctl::kEqualiserSliders) SetEnabled(id, Check(ctl::kEqSwitch) != 0);
}

void PanelModel::ApplyVoiceEffectRule() {
  // Radio gives -1 for no checked button, and the default branch then leaves the enabled flags as
  // they are.
  switch (Radio(ctl::kEffectOff)) {
    case 0:
      SetEnabled({ctl::kEffectTone, ctl::kToneCent, ctl::kEffectPitch}, false);
      break;
    case 1:
      SetEnabled({ctl::kEffectTone, ctl::kToneCent}, true);
      SetEnabled(ctl::kEffectPitch, false);
      break;
    case 2:
      SetEnabled({ctl::kEffectTone, ctl::kToneCent}, false);
      SetEnabled(ctl::kEffectPitch, true);
      break;
    default:
      break;
  }
}

void PanelModel::ApplyDuckingRule() {
  for (const int id : ctl::kDuckingSliders) SetEnabled(id, Check(ctl::kDodgeSwitch) != 0);
}

void PanelModel::ApplyPowerOffRule() {
  SetEnabled(ctl::kPowerOffTime, Check(ctl::kAutoPowerOff) != 0);
}

void PanelModel::SetAccompanyCaption() {
  accompany_hk_ = Check(ctl::kAccompany) != 0;
  Changed(kChangedCaptions);
}

void PanelModel::DisableDeviceControls() {
  Batch batch(*this);
  for (const int id : DeviceControls()) SetEnabled(id, false);
}

void PanelModel::EnableDeviceControls(int list_selection) {
  Batch batch(*this);
  // Everything is enabled first, and then the delete button and the noise-reduction controls are
  // narrowed. Reversing this order would undo those two rules.
  for (const int id : DeviceControls()) SetEnabled(id, true);
  protocol::TraceLine(trace_, "%d\n", list_selection);
  SetEnabled(ctl::kDeletePreset, list_selection >= kFirstUserPreset);
  SetEnabled({ctl::kDenoiseSwitch, ctl::kDenoiseRange, ctl::kNoiseFloor},
             engine_.FirmwareNewerThan(protocol::kExtendedRecordsFirmware));
}

void PanelModel::RestoreEnabled(const std::vector<bool>& enabled) {
  const auto ids = DeviceControls();
  // A vector of a different length from DeviceControls is ignored completely.
  if (enabled.size() != ids.size()) return;
  Batch batch(*this);
  for (size_t i = 0; i < ids.size(); ++i) SetEnabled(ids[i], enabled[i]);
}

void PanelModel::SelectEffect(int list_selection) {
  Batch batch(*this);
  SetEnabled(ctl::kDeletePreset, list_selection >= kFirstUserPreset);
}

void PanelModel::DisableDelete() {
  Batch batch(*this);
  SetEnabled(ctl::kDeletePreset, false);
}

// --- Offering records ---

// Each offers its control-side copy when it differs from the last-sent copy. The copy is taken
// whether or not the engine can send yet, so a change made before the device's records arrived
// is dropped, not retried.
void PanelModel::ControlToSetting() {
  Batch batch(*this);
  if (control_setting_ == sent_setting_) return;
  sent_setting_ = control_setting_;
  // The change bit and the sent copy are updated even when nothing is sent below.
  Changed(kChangedRecords);
  if (!engine_.ParamsReceived()) return;
  Trace("ControlToSetting\n");
  engine_.SendSetting(sent_setting_);
}

void PanelModel::ControlToAdvanced() {
  Batch batch(*this);
  if (control_advanced_ == sent_advanced_) return;
  // Another quick preset brings the device's own values for the effects, which the device
  // reports only when asked.
  const bool preset_changed =
      control_advanced_[adv::effectState] != sent_advanced_[adv::effectState];
  sent_advanced_ = control_advanced_;
  Changed(kChangedRecords);
  if (!engine_.ParamsReceived()) return;
  Trace("ControlToAdvanced\n");
  engine_.SendAdvanced(sent_advanced_);
  // Asked only after the send, so the parameters requested reflect the new preset.
  if (preset_changed) engine_.GetParamsWhenAcknowledged();
}

void PanelModel::ControlToTexiao() {
  Batch batch(*this);
  if (control_texiao_ == sent_texiao_) return;
  sent_texiao_ = control_texiao_;
  Changed(kChangedRecords);
  if (!engine_.ParamsReceived()) return;
  Trace("ControlToTexiao\n");
  engine_.SendTexiao(sent_texiao_);
}

void PanelModel::Offer(RecordKind kind) {
  switch (kind) {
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

// field is a raw byte index into the record, not an index into the field list.
uint8_t& PanelModel::ControlField(RecordKind kind, size_t field) {
  switch (kind) {
    case RecordKind::kSetting:
      return control_setting_[field];
    case RecordKind::kAdvanced:
      return control_advanced_[field];
    case RecordKind::kTexiao:
      break;
  }
  return control_texiao_[field];
}

// --- Records onto the controls ---

void PanelModel::ShowRecordOnSliders(RecordKind kind, std::span<const uint8_t> record) {
  // Texiao sliders never use the firmware-dependent mapping.
  const bool newer = kind == RecordKind::kTexiao ? false : NewerLive();
  const auto rules = SliderRules();
  for (size_t i = 0; i < rules.size(); ++i) {
    if (rules[i].record != kind) continue;
    // The raw byte 0..255 is mapped to a position. SetPosition then clamps it into the slider's
    // range.
    const int v = record[rules[i].field];
    SetPosition(i, PositionOf(rules[i], v, newer));
    // The label shows the device's value until the refresh reads the position back.
    SetLabelFromValue(rules[i], i, v);
  }
}

void PanelModel::SettingToControls() {
  Batch batch(*this);
  // The sliders show the sent copy. The radio and check boxes are set before the enable rules,
  // because the rules read them. The final load asks for a refresh. That refresh writes the
  // positions back into the control copy, so a device value that had to be clamped differs from
  // the sent copy and is then offered.
  ShowRecordOnSliders(RecordKind::kSetting, sent_setting_);
  SetRadio(ctl::kEffectOff, sent_setting_[set::effectSwitch]);
  SetCheck(ctl::kEqSwitch, sent_setting_[set::eqSwitch]);
  ApplyEqualiserRule();
  ApplyVoiceEffectRule();
  ApplyDuckingRule();
  ApplyPowerOffRule();
  LoadControls();
}

void PanelModel::AdvancedToControls() {
  Batch batch(*this);
  ShowRecordOnSliders(RecordKind::kAdvanced, sent_advanced_);
  for (const SwitchRule& rule : CheckBoxFields()) {
    // Only the check boxes bound to Advanced bytes are set here. The equaliser switch is a Setting
    // byte and is set in SettingToControls.
    if (rule.record == RecordKind::kAdvanced) SetCheck(rule.control, sent_advanced_[rule.field]);
  }
  // The hidden accompaniment pair also stands for `accompany`, but only towards the device.
  SetRadio(ctl::kMicAuto, sent_advanced_[adv::micSwitch]);
  // These flags follow the record bytes directly, not the check boxes the user sees.
  SetEnabled({ctl::kDenoiseRange, ctl::kNoiseFloor}, sent_advanced_[adv::denoise_switch] != 0);
  SetEnabled(ctl::kPowerOffTime, sent_advanced_[adv::auto_poweroff] != 0);
  SetAccompanyCaption();
  LoadControls();
}

void PanelModel::TexiaoToControls() {
  Batch batch(*this);
  ShowRecordOnSliders(RecordKind::kTexiao, sent_texiao_);
  ShowPadCaptions(true);
  LoadControls();
}

// --- The refresh ---

RecordKind PanelModel::CollectGroup(SliderGroup group) {
  // Runs in two passes over the group's sliders. The first updates the labels from the positions.
  // The second writes the values into the control copy. The group's record is taken from its last
  // rule, and it stays Setting if no rule has the group, so a group must lie inside one record.
  const bool newer = NewerLive();
  const auto rules = SliderRules();
  for (size_t i = 0; i < rules.size(); ++i) {
    if (rules[i].group == group) {
      SetLabelFromValue(rules[i], i, ValueAt(rules[i], sliders_[i].position, newer));
    }
  }
  // The ducking rule runs after its labels are updated, while the Dodge switch is unchanged.
  if (group == SliderGroup::kDucking) ApplyDuckingRule();
  // The group's values go into the control-side record.
  RecordKind record = RecordKind::kSetting;
  for (size_t i = 0; i < rules.size(); ++i) {
    if (rules[i].group != group) continue;
    record = rules[i].record;
    ControlField(record, rules[i].field) = Low8(ValueAt(rules[i], sliders_[i].position, newer));
  }
  return record;
}

void PanelModel::RefreshGroup(SliderGroup group) {
  // The group's record is offered whole. If another group changed the same record since the last
  // send, those bytes go out too.
  Offer(CollectGroup(group));
}

void PanelModel::Refresh() {
  Batch batch(*this);
  // Every group is offered in turn. Offering a record a second time in the same refresh finds the
  // copies equal and sends nothing.
  refresh_wanted_ = false;
  for (const SliderGroup group : kSliderGroups) RefreshGroup(group);
}

// --- The user's changes ---

void PanelModel::MoveSlider(int slider, int position) {
  Batch batch(*this);
  const size_t i = SliderIndex(slider);
  // An unknown slider id changes nothing.
  if (i >= sliders_.size()) return;
  SetPosition(i, position);
  // Only the moved slider's group is read back and offered.
  RefreshGroup(SliderRules()[i].group);
}

bool PanelModel::ApplySwitch(int control, int value, RecordKind* record) {
  // Whether the control is a radio button or a check box is decided by its group membership. A
  // radio button stores its value in its group's slot, and value is taken as the index of the
  // button to check.
  const int group = RadioGroupOf(control);
  if (group) {
    SetRadio(group, value);
  } else {
    SetCheck(control, value);
  }
  switch (control) {
    case ctl::kDodgeSwitch:
      control_advanced_[adv::dodgeSwitch] = Low8(Check(control));
      ApplyDuckingRule();
      break;
    case ctl::kStereoMix:
      engine_.SetMixSwitch(Check(control));
      // The stereo mix and charging have commands of their own and no record byte, so there is
      // nothing to offer.
      return false;
    case ctl::kAutoPowerOff:
      control_advanced_[adv::auto_poweroff] = Low8(Check(control));
      ApplyPowerOffRule();
      break;
    case ctl::kPromptTone:
      control_advanced_[adv::promptSwitch] = Low8(Check(control));
      break;
    case ctl::kEqSwitch:
      control_setting_[set::eqSwitch] = Low8(Check(control));
      ApplyEqualiserRule();
      *record = RecordKind::kSetting;
      return true;
    case ctl::kChargeSwitch:
      engine_.SetChargeSwitch(Check(control));
      return false;
    case ctl::kAccompanyMainland:
    case ctl::kAccompanyHongKong:
      // The accompaniment byte is written both from this radio pair and from the kAccompany check
      // box, and whichever was applied last wins.
      control_advanced_[adv::accompany] = Low8(Radio(ctl::kAccompanyMainland));
      break;
    case ctl::kEffectOff:
    case ctl::kEffectTune:
    case ctl::kEffectVoice:
      control_setting_[set::effectSwitch] = Low8(Radio(ctl::kEffectOff));
      ApplyVoiceEffectRule();
      *record = RecordKind::kSetting;
      return true;
    case ctl::kEarReturn:
      control_advanced_[adv::erfan] = Low8(Check(control));
      break;
    case ctl::kMicAuto:
    case ctl::kMicTop:
    case ctl::kMicFront:
      control_advanced_[adv::micSwitch] = Low8(Radio(ctl::kMicAuto));
      break;
    case ctl::kAccompany:
      control_advanced_[adv::accompany] = Low8(Check(control));
      SetAccompanyCaption();
      break;
    case ctl::kDenoiseSwitch:
      control_advanced_[adv::denoise_switch] = Low8(Check(control));
      protocol::TraceLine(trace_, "denoise_switch(%d)\n", Check(control));
      SetEnabled({ctl::kDenoiseRange, ctl::kNoiseFloor}, Check(control) != 0);
      break;
    default:
      // A control without a record byte offers nothing.
      return false;
  }
  *record = RecordKind::kAdvanced;
  return true;
}

void PanelModel::ClickSwitch(int control, int value) {
  Batch batch(*this);
  // Read only when ApplySwitch returns true, and ApplySwitch sets it in every such case.
  RecordKind record{};
  if (ApplySwitch(control, value, &record)) Offer(record);
}

void PanelModel::RestoreDefaults() {
  Batch batch(*this);
  for (size_t band = 0; band < ctl::kEqualiserSliders.size(); ++band) {
    const size_t i = SliderIndex(ctl::kEqualiserSliders[band]);
    SetPosition(i, kFlatEqPosition);
    // Label 0 matches the flat position 24, which is shown as raw - 24.
    sliders_[i].label = 0;
  }
  for (const int id : ctl::kVolumeSliders) {
    const size_t i = SliderIndex(id);
    SetPosition(i, kDefaultVolumePosition);
    sliders_[i].label = kDefaultVolume;
  }
  // On newer firmware the live volume label shows 21. Otherwise it shows 13, like the other
  // volumes.
  if (NewerLive()) sliders_[SliderIndex(ctl::kLiveVolume)].label = kDefaultLiveVolumeNewer;
  LoadControls();
  for (size_t band = 0; band < set::kEqBands; ++band) {
    // The equaliser bytes are written straight into the control copy and go out with
    // ControlToSetting below.
    control_setting_[set::eqGain + band] = Low8(kFlatEqPosition);
  }
  for (size_t v = 0; v < ctl::kVolumeSliders.size(); ++v) {
    // Volume bytes are taken as consecutive from monitorVol, in the order of kVolumeSliders.
    control_advanced_[adv::monitorVol + v] =
        Low8(sliders_[SliderIndex(ctl::kVolumeSliders[v])].label);
  }
  // The Advanced bytes go out with the refresh of the volume group that follows the load.
  ControlToSetting();
}

void PanelModel::SelectQuickPreset(size_t slot) {
  Batch batch(*this);
  // The active quick preset's own button finds the copies equal and sends nothing. The effect
  // controls show the quick preset when the device reports its parameters, which are asked for
  // once it has acknowledged the switch.
  control_advanced_[adv::effectState] = static_cast<uint8_t>(slot);
  ControlToAdvanced();
}

void PanelModel::AssignPad(size_t slot, int clip) {
  Batch batch(*this);
  protocol::TraceLine(trace_, "select(%d)\n", clip);
  uint8_t& current =
      control_texiao_[tex::texiaoIdx + presets::PadSlotOrFirst(static_cast<long>(slot))];
  // Picking the clip a pad already has changes and sends nothing.
  if (clip == current) return;
  current = Low8(clip);
  ShowPadCaptions(true);
  ControlToTexiao();
}

void PanelModel::ApplyPreset(const protocol::SettingRecord& settings) {
  Batch batch(*this);
  // Both copies, so that the refresh after showing them finds nothing more to send.
  sent_setting_ = settings;
  control_setting_ = settings;
  Changed(kChangedRecords);
  SettingToControls();
  Trace("mfiSetPara\n");
  // The preset goes straight to the engine rather than through Offer, because the sent copy
  // already equals it and Offer would find nothing to send.
  engine_.SendSetting(sent_setting_);
}

// The searches run in order: sliders, check boxes, radio groups, the quick-preset byte and then
// the pad clip bytes, and the first match decides. Because ValueAt can fall as the position rises,
// the ends are ordered with min and max. For example, ends that give 16 and 0 become the range {0,
// 16}.
std::optional<ControlRange> ControlRangeOf(RecordKind record, size_t field, bool newer_live) {
  for (const SliderRule& rule : SliderRules()) {
    if (rule.record != record || rule.field != field) continue;
    const int a = ValueAt(rule, rule.min, newer_live);
    const int b = ValueAt(rule, SliderMax(rule, newer_live), newer_live);
    const bool noise = rule.slider == ctl::kDenoiseRange || rule.slider == ctl::kNoiseFloor;
    return ControlRange{std::min(a, b), std::max(a, b),
                        noise ? protocol::kExtendedRecordsFirmware : 0};
  }
  for (const SwitchRule& rule : CheckBoxFields()) {
    if (rule.record != record || rule.field != field) continue;
    return ControlRange{
        0, 1, rule.control == ctl::kDenoiseSwitch ? protocol::kExtendedRecordsFirmware : 0};
  }
  for (const SwitchRule& rule : RadioGroupFields()) {
    if (rule.record != record || rule.field != field) continue;
    // For example, the microphone group of three buttons takes 0..2.
    return ControlRange{0, RadioGroupSize(rule.control) - 1, 0};
  }
  if (record == RecordKind::kAdvanced && field == adv::effectState) {
    return ControlRange{0, static_cast<int>(ctl::kQuickPresetButtons.size()) - 1, 0};
  }
  if (record == RecordKind::kTexiao && field >= tex::texiaoIdx &&
      field < tex::texiaoIdx + tex::kPads) {
    // Pad clips count from 1, unlike every other range here.
    return ControlRange{1, presets::kClipCount, 0};
  }
  return std::nullopt;
}

FieldError PanelModel::CheckField(const FieldValue& change) const {
  // The checks run in order: no control, then range, then firmware. So an out-of-range value for a
  // noise field on old firmware reports kOutOfRange.
  const auto range = ControlRangeOf(change.record, change.field, NewerLive());
  if (!range) return FieldError::kNoControl;
  if (change.value < range->min || change.value > range->max) return FieldError::kOutOfRange;
  if (range->newer_than != 0 && !engine_.FirmwareNewerThan(range->newer_than)) {
    return FieldError::kUnavailable;
  }
  return FieldError::kNone;
}

SetFieldsResult PanelModel::SetFields(std::span<const FieldValue> changes) {
  Batch batch(*this);
  // Every change is checked before any is applied. On an error nothing changes, and the result
  // names the first failing change's index.
  if (!DeviceControlsEnabled()) return {FieldError::kNoDevice, 0};
  for (size_t i = 0; i < changes.size(); ++i) {
    const FieldError error = CheckField(changes[i]);
    if (error != FieldError::kNone) return {error, i};
  }
  // Indexed by RecordKind's value, so the three kinds must map to 0, 1 and 2.
  bool touched[3] = {};
  auto touch = [&](RecordKind kind) { touched[static_cast<size_t>(kind)] = true; };
  std::vector<SliderGroup> groups;
  bool pads = false;
  for (const FieldValue& change : changes) {
    const auto rules = SliderRules();
    bool done = false;
    for (size_t i = 0; i < rules.size() && !done; ++i) {
      if (rules[i].record != change.record || rules[i].field != change.field) continue;
      const bool newer = change.record == RecordKind::kTexiao ? false : NewerLive();
      SetPosition(i, PositionOf(rules[i], change.value, newer));
      // Groups are read back only after every change is applied. A group can be listed twice, and
      // collecting it again writes the same bytes.
      groups.push_back(rules[i].group);
      done = true;
    }
    const auto radios = RadioGroupFields();
    for (size_t i = 0; i < radios.size() && !done; ++i) {
      // The accompaniment is the check box's, which shows it too.
      if (radios[i].control == ctl::kAccompanyMainland) continue;
      if (radios[i].record != change.record || radios[i].field != change.field) continue;
      // A click on the button of that index: a group's buttons have consecutive ids.
      RecordKind record{};
      if (ApplySwitch(radios[i].control + change.value, change.value, &record)) touch(record);
      done = true;
    }
    for (const SwitchRule& rule : CheckBoxFields()) {
      if (done || rule.record != change.record || rule.field != change.field) continue;
      RecordKind record{};
      if (ApplySwitch(rule.control, change.value, &record)) touch(record);
      done = true;
    }
    if (done) continue;
    // A quick preset slot or a pad's clip.
    ControlField(change.record, change.field) = Low8(change.value);
    touch(change.record);
    // Only raw pad bytes need the captions redrawn. The quick-preset byte does not.
    pads = pads || change.record == RecordKind::kTexiao;
  }
  for (const SliderGroup group : groups) touch(CollectGroup(group));
  if (pads) ShowPadCaptions(true);
  for (const RecordKind kind : {RecordKind::kSetting, RecordKind::kAdvanced, RecordKind::kTexiao}) {
    // Each touched record is offered once, in the order Setting, Advanced, Texiao.
    if (touched[static_cast<size_t>(kind)]) Offer(kind);
  }
  return {};
}

// --- The device ---

void PanelModel::OnIdentified() {
  Batch batch(*this);
  live_volume_max_ = NewerLive() ? kLiveVolumeMaxNewer : kLiveVolumeMax;
  // Setting the current position again clamps it into the new range. For example, 20 becomes 16
  // when the maximum drops to 16.
  SetPosition(SliderIndex(ctl::kLiveVolume), Position(ctl::kLiveVolume));
  SetEnabled({ctl::kDenoiseSwitch, ctl::kDenoiseRange, ctl::kNoiseFloor},
             engine_.FirmwareNewerThan(protocol::kExtendedRecordsFirmware));
  // The live volume's label now counts from the new range.
  LoadControls();
}

void PanelModel::DumpRecord(RecordKind kind, std::span<const uint8_t> record, int& counter) {
  struct Line {
    std::string name;
    size_t offset;
  };
  std::vector<Line> lines;
  // Fields with a count above 1 become one line per byte, as name[i].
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

  protocol::TraceLine(trace_, "------------(%d start)---------------\n", counter);
  for (const Line& line : lines)
    protocol::TraceLine(trace_, "%s(%d)\n", line.name.c_str(), record[line.offset]);
  protocol::TraceLine(trace_, "------------(%d end)---------------\n", counter);
  // Each record kind keeps its own counter, which numbers the start and end markers of its dumps.
  ++counter;
}

void PanelModel::TraceDeviceRecords(const protocol::SettingRecord& setting,
                                    const protocol::AdvancedRecord& advanced,
                                    const protocol::TexiaoRecord& texiao) {
  DumpRecord(RecordKind::kSetting, setting, setting_dumps_);
  DumpRecord(RecordKind::kAdvanced, advanced, advanced_dumps_);
  DumpRecord(RecordKind::kTexiao, texiao, texiao_dumps_);
}

void PanelModel::ShowDeviceRecords(const protocol::SettingRecord& setting,
                                   const protocol::AdvancedRecord& advanced,
                                   const protocol::TexiaoRecord& texiao) {
  Batch batch(*this);
  if (!shows_device_values_) {
    // The first device records switch the quick-preset highlight on. See ActiveQuickPreset.
    shows_device_values_ = true;
    Changed(kChangedValues);
  }
  // A record equal to what the device was last known to hold leaves its controls alone, so the
  // echo of the user's own change moves nothing.
  if (setting != sent_setting_) {
    sent_setting_ = setting;
    control_setting_ = setting;
    Changed(kChangedRecords);
    SettingToControls();
  }
  if (advanced != sent_advanced_) {
    sent_advanced_ = advanced;
    control_advanced_ = advanced;
    Changed(kChangedRecords);
    AdvancedToControls();
  }
  if (texiao != sent_texiao_) {
    sent_texiao_ = texiao;
    control_texiao_ = texiao;
    Changed(kChangedRecords);
    TexiaoToControls();
  }
}

void PanelModel::OnDeviceRemoved() {
  Batch batch(*this);
  DisableDeviceControls();
  // The quick-preset highlight goes off and the live volume falls back to the older range before
  // it is clamped again.
  shows_device_values_ = false;
  Changed(kChangedValues);
  live_volume_max_ = kLiveVolumeMax;
  SetPosition(SliderIndex(ctl::kLiveVolume), Position(ctl::kLiveVolume));
  ShowPadCaptions(false);
  // The stereo mix and charging are not held in any record, so they are cleared by hand.
  SetCheck(ctl::kStereoMix, 0);
  SetCheck(ctl::kChargeSwitch, 0);
  // Forget the device's records, so that the next connection shows whatever it holds.
  sent_setting_ = {};
  sent_advanced_ = {};
  sent_texiao_ = {};
  control_setting_ = {};
  control_advanced_ = {};
  control_texiao_ = {};
  Changed(kChangedRecords);
  // Pushing the zeroed records onto the controls resets the sliders, switches and captions. Each
  // push also asks for a refresh.
  SettingToControls();
  AdvancedToControls();
  TexiaoToControls();
}

}  // namespace qz3::model
