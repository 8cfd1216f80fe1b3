// The panel's model without a window or a device: value and label rules, enable rules, what
// reaches the engine and when.
#include "model/panel_model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "protocol/mfi.h"

namespace qz3::model {
namespace {

namespace set = protocol::setting;
namespace adv = protocol::advanced;
namespace tex = protocol::texiao;
using protocol::AdvancedRecord;
using protocol::RecordKind;
using protocol::SettingRecord;
using protocol::TexiaoRecord;

// Records the commands the model gives; answers the firmware level test from `level`
// (1.0.2 is level 102).
class FakeEngine final : public PanelEngine {
 public:
  bool ParamsReceived() const override { return params_received; }
  bool FirmwareNewerThan(int n) const override { return level > n; }
  void SendSetting(const SettingRecord& r) override { settings.push_back(r); }
  void SendAdvanced(const AdvancedRecord& r) override { advanced.push_back(r); }
  void SendTexiao(const TexiaoRecord& r) override { texiao.push_back(r); }
  void SetMixSwitch(int on) override { mix.push_back(on); }
  void SetChargeSwitch(int on) override { charge.push_back(on); }
  // Counts the getpara arranged after the command just sent, with that command's place.
  void GetParamsWhenAcknowledged() override { params_after.push_back(advanced.size()); }

  size_t sends() const { return settings.size() + advanced.size() + texiao.size(); }
  void Clear() {
    settings.clear();
    advanced.clear();
    texiao.clear();
  }

  bool params_received = false;
  int level = 102;
  std::vector<SettingRecord> settings;
  std::vector<AdvancedRecord> advanced;
  std::vector<TexiaoRecord> texiao;
  std::vector<int> mix;
  std::vector<int> charge;
  std::vector<size_t> params_after;  // advanced.size() at each arrangement
};

class TraceLines final : public protocol::TraceSink {
 public:
  void Trace(std::string_view text) override { lines.emplace_back(text); }
  std::vector<std::string> lines;
};

class CountingObserver final : public PanelObserver {
 public:
  void OnPanelChanged(unsigned c) override { changes.push_back(c); }
  void OnRefreshWanted() override { ++refreshes; }
  std::vector<unsigned> changes;
  int refreshes = 0;
};

// A device whose every field lies inside its control's range.
SettingRecord DeviceSetting() {
  SettingRecord s{};
  s[set::rebvol] = 8;
  s[set::wet] = 4;
  s[set::type] = 2;
  s[set::delay] = 10;
  s[set::hpfCutoff] = 3;
  s[set::lpfCutoff] = 17;
  s[set::effectSwitch] = 1;
  s[set::effectPitch] = 12;
  s[set::effectTone] = 5;
  s[set::toneCent] = 7;
  s[set::eqSwitch] = 1;
  for (size_t i = 0; i < set::kEqBands; ++i) s[set::eqGain + i] = static_cast<uint8_t>(20 + i);
  return s;
}

AdvancedRecord DeviceAdvanced() {
  AdvancedRecord a{};
  a[adv::effectState] = 2;
  a[adv::monitorVol] = 10;
  a[adv::micVol] = 11;
  a[adv::musicVol] = 12;
  a[adv::liveVol] = 13;
  a[adv::dodgeSwitch] = 1;
  a[adv::dodgeThreshold] = 3;
  a[adv::dodgeSpeed] = 4;
  a[adv::dodgeLevel] = 5;
  a[adv::auto_poweroff] = 1;
  a[adv::auto_poweroff_time] = 15;
  a[adv::micSwitch] = 2;
  a[adv::sample_rate] = 1;
  a[adv::denoise_switch] = 1;
  a[adv::denoise_thr] = 9;
  a[adv::noise_ctr] = 6;
  return a;
}

TexiaoRecord DeviceTexiao() {
  return {7, 1, 2, 3, 34, 5, 36};
}

// Brings `m` to the state of a device of firmware `level` that has been identified and whose
// records are about to arrive.
void GoLive(PanelModel& m, FakeEngine& e, int level) {
  e.level = level;
  m.OnIdentified();
  m.Refresh();
  e.params_received = true;
  m.EnableDeviceControls(0);
}

// A model with a live device that has reported DeviceSetting(), DeviceAdvanced() and
// DeviceTexiao(), refreshed as the window refreshes after a load.
class LiveModel : public ::testing::Test {
 protected:
  void SetUp() override { model.AddObserver(&observer); }

  void Connect() {
    GoLive(model, engine, 102);
    model.TraceDeviceRecords(setting, advanced, texiao);
    model.ShowDeviceRecords(setting, advanced, texiao);
    model.Refresh();
    engine.Clear();
  }

  SettingRecord setting = DeviceSetting();
  AdvancedRecord advanced = DeviceAdvanced();
  TexiaoRecord texiao = DeviceTexiao();
  FakeEngine engine;
  TraceLines trace;
  CountingObserver observer;
  PanelModel model{engine, &trace};
};

// Each slider shows a device value at its position and in its label, and hands the value of a
// position back: vertical sliders count from the top, the equaliser and pitch labels are offset,
// the key label is a note name.
TEST_F(LiveModel, SlidersShowDeviceValuesAndHandThemBack) {
  struct Case {
    int slider;
    int label;
    RecordKind record;
    size_t field;
    int value;
    int position;
    const char* text;
  };
  const Case cases[] = {
      {ctl::kMonitorVolume, ctl::kMonitorVolumeLabel, RecordKind::kAdvanced, adv::monitorVol, 10, 6,
       "10"},
      {ctl::kLiveVolume, ctl::kLiveVolumeLabel, RecordKind::kAdvanced, adv::liveVol, 20, 4, "20"},
      {ctl::kEqGain2, ctl::kEqGain2Label, RecordKind::kSetting, set::eqGain + 2, 30, 18, "6"},
      {ctl::kEqGain6, ctl::kEqGain6Label, RecordKind::kSetting, set::eqGain + 6, 0, 48, "-24"},
      {ctl::kReverbDelay, ctl::kReverbDelayLabel, RecordKind::kSetting, set::delay, 5, 16, "5"},
      {ctl::kHpfCutoff, ctl::kHpfCutoffLabel, RecordKind::kSetting, set::hpfCutoff, 1, 20, "1"},
      {ctl::kReverbType, ctl::kReverbTypeLabel, RecordKind::kSetting, set::type, 6, 0, "6"},
      // The key as every other vertical slider: its top (position 0) is B, byte 11.
      {ctl::kEffectTone, ctl::kEffectToneLabel, RecordKind::kSetting, set::effectTone, 1, 10, "C#"},
      {ctl::kEffectTone, ctl::kEffectToneLabel, RecordKind::kSetting, set::effectTone, 11, 0, "B"},
      {ctl::kEffectTone, ctl::kEffectToneLabel, RecordKind::kSetting, set::effectTone, 0, 11, "C"},
      {ctl::kEffectPitch, ctl::kEffectPitchLabel, RecordKind::kSetting, set::effectPitch, 0, 24,
       "-12"},
      {ctl::kToneCent, ctl::kToneCentLabel, RecordKind::kSetting, set::toneCent, 20, 0, "20"},
      {ctl::kDodgeLevel, ctl::kDodgeLevelLabel, RecordKind::kAdvanced, adv::dodgeLevel, 8, 1, "8"},
      {ctl::kPowerOffTime, ctl::kPowerOffTimeLabel, RecordKind::kAdvanced, adv::auto_poweroff_time,
       20, 1, "20"},
      {ctl::kDenoiseRange, ctl::kDenoiseRangeLabel, RecordKind::kAdvanced, adv::denoise_thr, 7, 7,
       "7"},
      {ctl::kNoiseFloor, ctl::kNoiseFloorLabel, RecordKind::kAdvanced, adv::noise_ctr, 16, 16,
       "16"},
      {ctl::kHostEffectVolume, ctl::kHostEffectVolumeLabel, RecordKind::kTexiao, tex::texiaoVol, 9,
       9, "9"},
  };
  Connect();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.slider);
    SettingRecord s = setting;
    AdvancedRecord a = advanced;
    TexiaoRecord t = texiao;
    if (c.record == RecordKind::kSetting) s[c.field] = static_cast<uint8_t>(c.value);
    if (c.record == RecordKind::kAdvanced) a[c.field] = static_cast<uint8_t>(c.value);
    if (c.record == RecordKind::kTexiao) t[c.field] = static_cast<uint8_t>(c.value);
    model.ShowDeviceRecords(s, a, t);
    model.Refresh();
    EXPECT_EQ(model.Position(c.slider), c.position);
    EXPECT_EQ(model.SliderValue(c.slider), c.value);
    EXPECT_EQ(model.LabelText(c.label), c.text);
    // A value the device reported is not sent back.
    EXPECT_EQ(engine.sends(), 0u);

    // Moving the slider away and back sends the value of each position.
    const int away = c.position == model.SliderMin(c.slider) ? c.position + 1 : c.position - 1;
    model.MoveSlider(c.slider, away);
    model.MoveSlider(c.slider, c.position);
    EXPECT_EQ(engine.sends(), 2u);
    EXPECT_EQ(model.LabelText(c.label), c.text);
    const auto& last = c.record == RecordKind::kSetting    ? model.sent_setting()[c.field]
                       : c.record == RecordKind::kAdvanced ? model.sent_advanced()[c.field]
                                                           : model.sent_texiao()[c.field];
    EXPECT_EQ(last, c.value);
    engine.Clear();
    // Back to the connection's records for the next case.
    model.ShowDeviceRecords(setting, advanced, texiao);
    model.Refresh();
    engine.Clear();
  }
}

// Firmware above 1.0.0 lets the live volume reach 24; firmware above 1.0.1 has noise reduction.
TEST_F(LiveModel, FirmwareLevelSetsLiveVolumeRangeAndNoiseReduction) {
  struct Case {
    int level;
    int live_max;
    bool noise_reduction;
  };
  for (const Case c : {Case{100, 16, false}, Case{101, 24, false}, Case{102, 24, true}}) {
    SCOPED_TRACE(c.level);
    FakeEngine e;
    PanelModel m(e, nullptr);
    GoLive(m, e, c.level);
    EXPECT_EQ(m.SliderMax(ctl::kLiveVolume), c.live_max);
    EXPECT_EQ(m.Enabled(ctl::kDenoiseSwitch), c.noise_reduction);
    EXPECT_EQ(m.Enabled(ctl::kDenoiseRange), c.noise_reduction);
    EXPECT_EQ(m.Enabled(ctl::kNoiseFloor), c.noise_reduction);
    EXPECT_TRUE(m.Enabled(ctl::kMonitorVolume));
    // The live volume's label counts from the range.
    m.MoveSlider(ctl::kLiveVolume, 0);
    EXPECT_EQ(m.LabelText(ctl::kLiveVolumeLabel), std::to_string(c.live_max));
    EXPECT_EQ(m.sent_advanced()[adv::liveVol], c.live_max);
  }
}

// Each switch enables the controls it governs by its new value, and the device's records do the
// same when they are shown.
TEST_F(LiveModel, SwitchesEnableTheirControls) {
  struct Case {
    int control;
    int value;
    std::vector<int> on;
    std::vector<int> off;
  };
  const Case cases[] = {
      {ctl::kEqSwitch, 0, {}, {ctl::kEqGain0, ctl::kEqGain3, ctl::kEqGain6}},
      {ctl::kEqSwitch, 1, {ctl::kEqGain0, ctl::kEqGain3, ctl::kEqGain6}, {}},
      {ctl::kEffectOff, 0, {}, {ctl::kEffectTone, ctl::kToneCent, ctl::kEffectPitch}},
      {ctl::kEffectTune, 1, {ctl::kEffectTone, ctl::kToneCent}, {ctl::kEffectPitch}},
      {ctl::kEffectVoice, 2, {ctl::kEffectPitch}, {ctl::kEffectTone, ctl::kToneCent}},
      {ctl::kDodgeSwitch, 0, {}, {ctl::kDodgeThreshold, ctl::kDodgeSpeed, ctl::kDodgeLevel}},
      {ctl::kDodgeSwitch, 1, {ctl::kDodgeThreshold, ctl::kDodgeSpeed, ctl::kDodgeLevel}, {}},
      {ctl::kAutoPowerOff, 0, {}, {ctl::kPowerOffTime}},
      {ctl::kAutoPowerOff, 1, {ctl::kPowerOffTime}, {}},
      {ctl::kDenoiseSwitch, 0, {ctl::kDenoiseSwitch}, {ctl::kDenoiseRange, ctl::kNoiseFloor}},
      {ctl::kDenoiseSwitch, 1, {ctl::kDenoiseRange, ctl::kNoiseFloor}, {}},
  };
  Connect();
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.control << " := " << c.value);
    model.ClickSwitch(c.control, c.value);
    for (const int id : c.on) EXPECT_TRUE(model.Enabled(id)) << id;
    for (const int id : c.off) EXPECT_FALSE(model.Enabled(id)) << id;
  }

  // From the device: ducking and power-off on, voice effect 1 (电音), equaliser on.
  model.DisableDeviceControls();
  model.OnDeviceRemoved();
  model.EnableDeviceControls(0);
  model.ShowDeviceRecords(setting, advanced, texiao);
  model.Refresh();
  for (const int id : {ctl::kEqGain0, ctl::kEffectTone, ctl::kToneCent, ctl::kDodgeLevel,
                       ctl::kPowerOffTime, ctl::kDenoiseRange}) {
    EXPECT_TRUE(model.Enabled(id)) << id;
  }
  EXPECT_FALSE(model.Enabled(ctl::kEffectPitch));
  EXPECT_EQ(model.CheckValue(ctl::kAutoPowerOff), 1);
  EXPECT_EQ(model.RadioIndex(ctl::kMicAuto), 2);
}

// A drag sends one record for each distinct position seen and none for a repeat; the device's
// echo of what was sent changes nothing and sends nothing.
TEST_F(LiveModel, OneRecordPerDistinctChangeAndNoneOnTheEcho) {
  Connect();
  const int start = model.Position(ctl::kEqGain2);
  for (const int p : {start - 1, start - 2, start - 2, start - 3, start, start}) {
    model.MoveSlider(ctl::kEqGain2, p);
  }
  ASSERT_EQ(engine.settings.size(), 4u);
  EXPECT_EQ(engine.settings[0][set::eqGain + 2], setting[set::eqGain + 2] + 1);
  EXPECT_EQ(engine.settings[2][set::eqGain + 2], setting[set::eqGain + 2] + 3);
  EXPECT_EQ(engine.settings[3], setting);
  EXPECT_TRUE(engine.advanced.empty());

  // A refresh without a change, and the echo, send nothing and move nothing.
  model.ClickSwitch(ctl::kPromptTone, 1);
  ASSERT_EQ(engine.advanced.size(), 1u);
  engine.Clear();
  observer.changes.clear();
  model.Refresh();
  model.ShowDeviceRecords(model.sent_setting(), model.sent_advanced(), model.sent_texiao());
  EXPECT_EQ(engine.sends(), 0u);
  for (const unsigned c : observer.changes) EXPECT_EQ(c & kChangedRecords, 0u);
  EXPECT_EQ(model.CheckValue(ctl::kPromptTone), 1);

  // Clicking the same switch value again sends nothing.
  model.ClickSwitch(ctl::kPromptTone, 1);
  EXPECT_EQ(engine.sends(), 0u);
}

// Before the device's records arrive a change is taken as offered and dropped; the device's
// records then replace it.
TEST_F(LiveModel, ChangesBeforeTheRecordsArriveAreDropped) {
  model.MoveSlider(ctl::kMonitorVolume, 2);
  model.ClickSwitch(ctl::kEqSwitch, 1);
  EXPECT_EQ(engine.sends(), 0u);
  EXPECT_EQ(model.sent_advanced()[adv::monitorVol], 14);
  Connect();
  EXPECT_EQ(model.sent_advanced(), advanced);
  EXPECT_EQ(model.LabelText(ctl::kMonitorVolumeLabel), "10");
}

// A device value beyond its slider's range shows at the slider's end; the refresh after the
// load sends the clamped value back.
TEST_F(LiveModel, OutOfRangeDeviceValuesAreClampedAndSentBack) {
  struct Case {
    int level;
    RecordKind record;
    size_t field;
    int value;
    int slider;
    int label;
    const char* shown;
    int sent;
  };
  const Case cases[] = {
      {100, RecordKind::kAdvanced, adv::liveVol, 20, ctl::kLiveVolume, ctl::kLiveVolumeLabel, "16",
       16},
      {102, RecordKind::kAdvanced, adv::monitorVol, 30, ctl::kMonitorVolume,
       ctl::kMonitorVolumeLabel, "16", 16},
      {102, RecordKind::kSetting, set::delay, 0, ctl::kReverbDelay, ctl::kReverbDelayLabel, "1", 1},
      {102, RecordKind::kSetting, set::eqGain + 4, 60, ctl::kEqGain4, ctl::kEqGain4Label, "24", 48},
      {102, RecordKind::kAdvanced, adv::dodgeThreshold, 0, ctl::kDodgeThreshold,
       ctl::kDodgeThresholdLabel, "1", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.slider);
    FakeEngine e;
    PanelModel m(e, nullptr);
    GoLive(m, e, c.level);
    SettingRecord s = setting;
    AdvancedRecord a = advanced;
    if (c.record == RecordKind::kSetting) s[c.field] = static_cast<uint8_t>(c.value);
    if (c.record == RecordKind::kAdvanced) a[c.field] = static_cast<uint8_t>(c.value);
    m.ShowDeviceRecords(s, a, texiao);
    EXPECT_EQ(e.sends(), 0u);
    m.Refresh();
    EXPECT_EQ(m.LabelText(c.label), c.shown);
    ASSERT_EQ(e.sends(), 1u);
    if (c.record == RecordKind::kSetting) {
      SettingRecord expected = s;
      expected[c.field] = static_cast<uint8_t>(c.sent);
      EXPECT_EQ(e.settings.at(0), expected);
    } else {
      AdvancedRecord expected = a;
      expected[c.field] = static_cast<uint8_t>(c.sent);
      EXPECT_EQ(e.advanced.at(0), expected);
    }
  }
}

// Removing the device forgets all six copies, blanks the pads, clears the switches without a
// record and turns the device controls off; the next device's records are shown whatever they
// hold, also when they equal the last device's.
TEST_F(LiveModel, RemovalForgetsTheRecords) {
  Connect();
  model.ClickSwitch(ctl::kStereoMix, 1);
  model.ClickSwitch(ctl::kChargeSwitch, 1);
  EXPECT_EQ(engine.mix, std::vector<int>{1});
  EXPECT_EQ(engine.charge, std::vector<int>{1});
  EXPECT_EQ(model.ShownPadClip(3), 34);

  engine.params_received = false;
  engine.level = 0;
  model.OnDeviceRemoved();
  EXPECT_EQ(model.sent_setting(), SettingRecord{});
  EXPECT_EQ(model.control_setting(), SettingRecord{});
  EXPECT_EQ(model.sent_advanced(), AdvancedRecord{});
  EXPECT_EQ(model.control_advanced(), AdvancedRecord{});
  EXPECT_EQ(model.sent_texiao(), TexiaoRecord{});
  EXPECT_EQ(model.control_texiao(), TexiaoRecord{});
  for (size_t slot = 0; slot < tex::kPads; ++slot) EXPECT_EQ(model.ShownPadClip(slot), 0);
  EXPECT_EQ(model.CheckValue(ctl::kStereoMix), 0);
  EXPECT_EQ(model.CheckValue(ctl::kChargeSwitch), 0);
  // The refresh after the load finds the switches off and leaves every device control off.
  model.Refresh();
  for (const int id : DeviceControls()) EXPECT_FALSE(model.Enabled(id)) << id;
  EXPECT_EQ(model.SliderMax(ctl::kLiveVolume), kLiveVolumeMax);
  EXPECT_EQ(engine.sends(), 0u);

  Connect();
  EXPECT_EQ(model.sent_setting(), setting);
  EXPECT_EQ(model.LabelText(ctl::kMonitorVolumeLabel), "10");
  EXPECT_EQ(model.ShownPadClip(3), 34);
  EXPECT_EQ(model.CheckValue(ctl::kStereoMix), 0);
}

// A quick preset button sends the slot once; a pad sends its clip only when it changes.
TEST_F(LiveModel, QuickPresetAndPadSelections) {
  Connect();
  model.SelectQuickPreset(advanced[adv::effectState]);
  EXPECT_EQ(engine.sends(), 0u);
  model.SelectQuickPreset(4);
  model.SelectQuickPreset(4);
  ASSERT_EQ(engine.advanced.size(), 1u);
  EXPECT_EQ(engine.advanced[0][adv::effectState], 4);

  model.AssignPad(2, model.PadClip(2));
  EXPECT_EQ(engine.texiao.size(), 0u);
  model.AssignPad(2, 34);
  ASSERT_EQ(engine.texiao.size(), 1u);
  EXPECT_EQ(engine.texiao[0][tex::texiaoIdx + 2], 34);
  EXPECT_EQ(model.ShownPadClip(2), 34);
  EXPECT_EQ(trace.lines.back(), "ControlToTexiao\n");
}

// 使用 puts the preset into both copies and sends it even when the device holds it already.
TEST_F(LiveModel, ApplyPresetShowsAndSendsIt) {
  Connect();
  SettingRecord preset = setting;
  preset[set::rebvol] = 16;
  preset[set::effectSwitch] = 2;
  model.ApplyPreset(preset);
  model.Refresh();
  ASSERT_EQ(engine.settings.size(), 1u);
  EXPECT_EQ(engine.settings[0], preset);
  EXPECT_EQ(model.control_setting(), preset);
  EXPECT_EQ(model.LabelText(ctl::kReverbVolumeLabel), "16");
  EXPECT_TRUE(model.Enabled(ctl::kEffectPitch));
  model.ApplyPreset(preset);
  EXPECT_EQ(engine.settings.size(), 2u);
}

// Fields set from elsewhere go through their controls: one record per changed record, the
// rules applied, and nothing at all when one value is refused.
TEST_F(LiveModel, SetFieldsActsAsTheUser) {
  Connect();
  const FieldValue change[] = {
      {RecordKind::kSetting, set::eqGain + 0, 30},   {RecordKind::kSetting, set::eqSwitch, 0},
      {RecordKind::kSetting, set::effectSwitch, 2},  {RecordKind::kAdvanced, adv::monitorVol, 3},
      {RecordKind::kAdvanced, adv::accompany, 1},    {RecordKind::kAdvanced, adv::micSwitch, 1},
      {RecordKind::kTexiao, tex::texiaoIdx + 5, 12},
  };
  ASSERT_TRUE(model.SetFields(change).ok());
  ASSERT_EQ(engine.settings.size(), 1u);
  ASSERT_EQ(engine.advanced.size(), 1u);
  ASSERT_EQ(engine.texiao.size(), 1u);
  EXPECT_EQ(engine.settings[0][set::eqGain], 30);
  EXPECT_EQ(engine.settings[0][set::eqSwitch], 0);
  EXPECT_EQ(engine.settings[0][set::effectSwitch], 2);
  EXPECT_EQ(engine.advanced[0][adv::monitorVol], 3);
  EXPECT_EQ(engine.advanced[0][adv::accompany], 1);
  EXPECT_EQ(engine.advanced[0][adv::micSwitch], 1);
  EXPECT_EQ(engine.texiao[0][tex::texiaoIdx + 5], 12);
  EXPECT_EQ(model.LabelText(ctl::kEqGain0Label), "6");
  EXPECT_EQ(model.LabelText(ctl::kMonitorVolumeLabel), "3");
  EXPECT_FALSE(model.Enabled(ctl::kEqGain0));
  EXPECT_TRUE(model.Enabled(ctl::kEffectPitch));
  EXPECT_EQ(model.AccompanyCaption(), "港标");
  EXPECT_EQ(model.RadioIndex(ctl::kMicAuto), 1);
  EXPECT_EQ(model.ShownPadClip(5), 12);

  struct Refused {
    FieldValue change;
    FieldError error;
  };
  const Refused refused[] = {
      {{RecordKind::kSetting, set::eqGain, 49}, FieldError::kOutOfRange},
      {{RecordKind::kSetting, set::delay, 0}, FieldError::kOutOfRange},
      {{RecordKind::kAdvanced, adv::liveVol, 25}, FieldError::kOutOfRange},
      {{RecordKind::kAdvanced, adv::dodgeSwitch, 2}, FieldError::kOutOfRange},
      {{RecordKind::kAdvanced, adv::micSwitch, 3}, FieldError::kOutOfRange},
      {{RecordKind::kAdvanced, adv::effectState, 6}, FieldError::kOutOfRange},
      {{RecordKind::kTexiao, tex::texiaoIdx, 0}, FieldError::kOutOfRange},
      {{RecordKind::kTexiao, tex::texiaoIdx, 37}, FieldError::kOutOfRange},
      {{RecordKind::kAdvanced, adv::sample_rate, 0}, FieldError::kNoControl},
  };
  engine.Clear();
  const AdvancedRecord before = model.control_advanced();
  for (const Refused& r : refused) {
    SCOPED_TRACE(r.change.field);
    const FieldValue pair[] = {{RecordKind::kAdvanced, adv::monitorVol, 9}, r.change};
    const SetFieldsResult result = model.SetFields(pair);
    EXPECT_EQ(result.error, r.error);
    EXPECT_EQ(result.index, 1u);
    EXPECT_EQ(engine.sends(), 0u);
    EXPECT_EQ(model.control_advanced(), before);
  }

  // Old firmware has no noise reduction; no device takes nothing.
  FakeEngine old;
  PanelModel m(old, nullptr);
  const FieldValue denoise[] = {{RecordKind::kAdvanced, adv::denoise_switch, 1}};
  EXPECT_EQ(m.SetFields(denoise).error, FieldError::kNoDevice);
  GoLive(m, old, 101);
  EXPECT_EQ(m.SetFields(denoise).error, FieldError::kUnavailable);
}

// Observers hear of each call once, and several loads ask for one refresh.
TEST_F(LiveModel, ObserversHearOncePerCall) {
  Connect();
  observer.changes.clear();
  observer.refreshes = 0;
  model.OnDeviceRemoved();
  ASSERT_EQ(observer.changes.size(), 1u);
  EXPECT_EQ(observer.changes[0],
            kChangedValues | kChangedEnabled | kChangedCaptions | kChangedRecords);
  EXPECT_EQ(observer.refreshes, 1);
  model.SettingToControls();
  EXPECT_EQ(observer.refreshes, 1);
  model.Refresh();
  model.TexiaoToControls();
  EXPECT_EQ(observer.refreshes, 2);
}

// The device's records go to the trace as they arrived, the Setting dump writing the low-pass
// cut-off before the high-pass one; the refresh traces each record it sends.
TEST_F(LiveModel, TracesDumpsAndSends) {
  Connect();
  const auto start =
      std::find(trace.lines.begin(), trace.lines.end(), "------------(0 start)---------------\n");
  ASSERT_GE(trace.lines.end() - start, 20);
  EXPECT_EQ(start[1], "rebvol(8)\n");
  EXPECT_EQ(start[5], "lpfCutoff(17)\n");
  EXPECT_EQ(start[6], "hpfCutoff(3)\n");
  EXPECT_EQ(start[18], "eqGain[6](26)\n");
  EXPECT_EQ(start[19], "------------(0 end)---------------\n");
  EXPECT_EQ(start[20], "------------(0 start)---------------\n");
  trace.lines.clear();
  model.ClickSwitch(ctl::kDenoiseSwitch, 0);
  EXPECT_EQ(trace.lines, (std::vector<std::string>{"denoise_switch(0)\n", "ControlToAdvanced\n"}));
}

// The controls stand for a device's values only from its first report until it goes; in
// between, the active quick preset is the one the device holds, whoever chose it.
TEST_F(LiveModel, DeviceValuesAndTheActiveQuickPreset) {
  EXPECT_FALSE(model.ShowsDeviceValues()) << "at start-up no device holds the model's values";
  EXPECT_EQ(model.ActiveQuickPreset(), -1);
  // Identified, controls enabled, but no report yet.
  GoLive(model, engine, 102);
  EXPECT_FALSE(model.ShowsDeviceValues());

  model.ShowDeviceRecords(setting, advanced, texiao);
  model.Refresh();
  EXPECT_TRUE(model.ShowsDeviceValues());
  EXPECT_EQ(model.ActiveQuickPreset(), advanced[adv::effectState]);

  // The device reports another preset on its own: shown, and nothing asked of it.
  AdvancedRecord elsewhere = advanced;
  elsewhere[adv::effectState] = 5;
  model.ShowDeviceRecords(setting, elsewhere, texiao);
  EXPECT_EQ(model.ActiveQuickPreset(), 5);
  EXPECT_TRUE(engine.params_after.empty());

  const FieldValue to_slot_1[] = {{RecordKind::kAdvanced, adv::effectState, 1}};
  const FieldValue volume[] = {{RecordKind::kAdvanced, adv::monitorVol, 3}};
  const struct {
    const char* name;
    std::function<void()> act;
    int active;
    size_t advanced_sent;  // Advanced records sent so far
    std::vector<size_t> params_after;
  } steps[] = {
      // The device's values for the new preset are asked for right after its switch.
      {"click on slot 4", [&] { model.SelectQuickPreset(4); }, 4, 1, {1}},
      {"click on the active slot", [&] { model.SelectQuickPreset(4); }, 4, 1, {1}},
      {"another Advanced change", [&] { ASSERT_TRUE(model.SetFields(volume).ok()); }, 4, 2, {1}},
      {"slot 1 set by a program",
       [&] { ASSERT_TRUE(model.SetFields(to_slot_1).ok()); },
       1,
       3,
       {1, 3}},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    step.act();
    EXPECT_EQ(model.ActiveQuickPreset(), step.active);
    EXPECT_EQ(engine.advanced.size(), step.advanced_sent);
    EXPECT_EQ(engine.params_after, step.params_after);
  }

  model.OnDeviceRemoved();
  EXPECT_FALSE(model.ShowsDeviceValues());
  EXPECT_EQ(model.ActiveQuickPreset(), -1);

  // A click before the device's records have arrived sends nothing and asks nothing.
  engine.params_received = false;
  engine.Clear();
  engine.params_after.clear();
  model.SelectQuickPreset(3);
  EXPECT_EQ(engine.sends(), 0u);
  EXPECT_TRUE(engine.params_after.empty());
}

}  // namespace
}  // namespace qz3::model
