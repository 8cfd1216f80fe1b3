// The session core with the simulated device on the virtual bus, driven by the blocking loop:
// no write that the core answered as done is lost, and every answer and event means what it
// says.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <numeric>
#include <optional>
#include <random>
#include <vector>

#include "model/control_ids.h"
#include "presets/preset_file.h"
#include "runtime/event_loop.h"
#include "session/session.h"
#include "sim/update_service.h"
#include "sim/vhid_server.h"
#include "text/error_text.h"

namespace qz3::test {
namespace {

using namespace std::chrono_literals;
using model::FieldValue;
using protocol::RecordKind;
using session::Answer;
using session::Origin;
using session::Status;
namespace adv = protocol::advanced;
namespace set = protocol::setting;

// Every event, as the observers see it.
class Recorder : public session::SessionObserver {
 public:
  struct Fields {
    std::vector<FieldValue> fields;
    Origin origin;
  };
  void OnFieldsChanged(const std::vector<FieldValue>& f, Origin origin) override {
    fields.push_back({f, origin});
  }
  void OnWriteEnded(bool confirmed) override { writes.push_back(confirmed); }
  void OnWriteFailed(session::WriteFailure why) override { failures.push_back(why); }
  void OnActiveQuickPreset(int slot) override { active.push_back(slot); }
  void OnFirmwareChecked(bool offered) override { checks.push_back(offered); }
  void OnPresetsChanged(session::PresetsChange what) override { presets.push_back(what); }
  // The value a field took in the last event from `origin`, if any.
  std::optional<int> Last(Origin origin, RecordKind record, size_t field) const {
    for (auto e = fields.rbegin(); e != fields.rend(); ++e) {
      if (e->origin != origin) continue;
      for (const FieldValue& f : e->fields) {
        if (f.record == record && f.field == field) return f.value;
      }
    }
    return std::nullopt;
  }
  std::vector<Fields> fields;
  std::vector<bool> writes;
  std::vector<session::WriteFailure> failures;
  std::vector<int> active;
  std::vector<bool> checks;
  std::vector<session::PresetsChange> presets;
};

class SessionTest : public ::testing::Test {
 public:
  void SetUp() override {
    bus_ = std::filesystem::temp_directory_path() /
           ("qz3-session-" + std::to_string(getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(bus_ / "home");
    setenv("QZ3_VHID_DIR", bus_.c_str(), 1);
    // para.bin of the test's own.
    setenv("QZ3_PANEL_HOME", (bus_ / "home").c_str(), 1);
  }
  void TearDown() override {
    // The core before its loop: tasks its reader posted go with the loop.
    core_.reset();
    loop_.reset();
    server_.reset();
    std::filesystem::remove_all(bus_);
  }

  // Starts the device and the core, and waits until the device's values are on the controls.
  void Start(sim::SimConfig config = {}, std::chrono::milliseconds latency = 0ms,
             std::optional<update::UpdateSettings> update = std::nullopt) {
    sim::VhidServerOptions options;
    options.latency = latency;
    auto created =
        sim::VhidServer::Create((bus_ / "orbel.sock").string(), std::move(config), options);
    ASSERT_TRUE(created) << text::ErrorText(created.error());
    server_ = std::move(*created);
    server_->Start();
    loop_ = std::make_unique<runtime::BlockingLoop>();
    core_ = std::make_unique<session::Session>(*loop_, *loop_, nullptr, std::move(update));
    loop_->set_on_timer([this] { core_->OnTick(); });
    core_->AddObserver(&events_);
    ASSERT_TRUE(core_->Open());
    ASSERT_TRUE(RunUntil([&] { return core_->ready(); }));
  }

  bool RunUntil(const std::function<bool()>& done, std::chrono::seconds limit = 20s) {
    return loop_->RunUntil(done, std::chrono::steady_clock::now() + limit);
  }

  protocol::AdvancedRecord DeviceAdvanced() {
    protocol::AdvancedRecord r{};
    server_->WithDevice([&](sim::SimDevice& d) { r = d.advanced(); });
    return r;
  }
  protocol::SettingRecord DeviceSetting() {
    protocol::SettingRecord r{};
    server_->WithDevice([&](sim::SimDevice& d) { r = d.setting(); });
    return r;
  }
  protocol::TexiaoRecord DeviceTexiao() {
    protocol::TexiaoRecord r{};
    server_->WithDevice([&](sim::SimDevice& d) { r = d.texiao(); });
    return r;
  }

  // An answer slot for an operation.
  session::Session::Done Into(std::optional<Answer>& slot) {
    return [&slot](const Answer& a) { slot = a; };
  }

  std::filesystem::path bus_;
  std::unique_ptr<runtime::BlockingLoop> loop_;
  std::unique_ptr<sim::VhidServer> server_;
  std::unique_ptr<session::Session> core_;
  Recorder events_;
};

// Clients switch quick presets while others set volumes and equaliser bands, the device
// reporting its parameters on its own meanwhile: every write answered as done is on the device
// and on the controls, however the operations interleave.
TEST_F(SessionTest, QuickPresetSwitchesRacingFieldWritesKeepEveryAcknowledgedWrite) {
  sim::SimConfig config;
  config.params_period = 40ms;
  Start(config, 3ms);
  const FieldValue kinds[] = {{RecordKind::kAdvanced, adv::micVol, 0},
                              {RecordKind::kAdvanced, adv::musicVol, 0},
                              {RecordKind::kAdvanced, adv::monitorVol, 0},
                              {RecordKind::kSetting, set::rebvol, 0},
                              {RecordKind::kSetting, set::wet, 0}};
  std::mt19937 rng(21);
  std::map<std::pair<RecordKind, size_t>, int> expected;
  int switches = 0;
  for (int round = 0; round < 60; ++round) {
    SCOPED_TRACE(round);
    std::vector<std::optional<Answer>> answers(3);
    std::vector<FieldValue> writes;
    for (int w = 0; w < 2; ++w) {
      FieldValue f = kinds[rng() % std::size(kinds)];
      f.value = static_cast<int>(1 + rng() % 15);
      if (!writes.empty() && writes[0].record == f.record && writes[0].field == f.field) continue;
      writes.push_back(f);
    }
    const size_t slot = rng() % protocol::kPresetSlots;
    const size_t switch_at = rng() % (writes.size() + 1);
    for (size_t i = 0; i <= writes.size(); ++i) {
      if (i == switch_at) {
        core_->SelectQuickPreset(slot, Origin::kClient, Into(answers[2]));
        ++switches;
      }
      if (i < writes.size()) {
        core_->SetFields(std::span(&writes[i], 1), Origin::kClient, Into(answers[i]));
      }
    }
    ASSERT_TRUE(RunUntil([&] {
      return answers[2] && (writes.size() < 1 || answers[0]) && (writes.size() < 2 || answers[1]);
    }));
    for (size_t i = 0; i < writes.size(); ++i) {
      ASSERT_EQ(answers[i]->status, Status::kDone);
      expected[{writes[i].record, writes[i].field}] = writes[i].value;
    }
    ASSERT_EQ(answers[2]->status, Status::kDone);
    // Let the parameters asked for after the switch arrive and a spontaneous report pass.
    ASSERT_TRUE(RunUntil([&] { return core_->waiting() == 0; }));
    const auto setting = DeviceSetting();
    const auto advanced = DeviceAdvanced();
    EXPECT_EQ(advanced[adv::effectState], slot);
    for (const auto& [key, value] : expected) {
      const auto& device = key.first == RecordKind::kSetting ? std::span<const uint8_t>(setting)
                                                             : std::span<const uint8_t>(advanced);
      const auto& shown = key.first == RecordKind::kSetting
                              ? std::span<const uint8_t>(core_->model().control_setting())
                              : std::span<const uint8_t>(core_->model().control_advanced());
      EXPECT_EQ(device[key.second], value) << "field " << key.second << " lost on the device";
      EXPECT_EQ(shown[key.second], value) << "field " << key.second << " lost on the controls";
    }
  }
  EXPECT_EQ(switches, 60);
}

// The answer to an operation comes when the device has acknowledged the operation's own
// records: whatever the device holds at that moment already shows it, even with a quick preset
// switch and other writes queued around it.
TEST_F(SessionTest, AWriteAnswersOnlyAfterItsOwnRecordWasAcknowledged) {
  const struct {
    const char* name;
    std::function<void(session::Session&, session::Session::Done)> op;
    std::function<bool(SessionTest&)> on_device;
  } cases[] = {
      {"advanced field",
       [](session::Session& s, session::Session::Done done) {
         const FieldValue f{RecordKind::kAdvanced, adv::micVol, 3};
         s.SetFields(std::span(&f, 1), Origin::kClient, std::move(done));
       },
       [](SessionTest& t) { return t.DeviceAdvanced()[adv::micVol] == 3; }},
      {"setting field",
       [](session::Session& s, session::Session::Done done) {
         const FieldValue f{RecordKind::kSetting, set::rebvol, 2};
         s.SetFields(std::span(&f, 1), Origin::kClient, std::move(done));
       },
       [](SessionTest& t) { return t.DeviceSetting()[set::rebvol] == 2; }},
      {"pad",
       [](session::Session& s, session::Session::Done done) {
         s.AssignPad(4, 30, Origin::kClient, std::move(done));
       },
       [](SessionTest& t) { return t.DeviceTexiao()[protocol::texiao::texiaoIdx + 4] == 30; }},
      {"mix switch",
       [](session::Session& s, session::Session::Done done) {
         s.SetMix(true, Origin::kClient, std::move(done));
       },
       [](SessionTest& t) {
         bool on = false;
         t.server_->WithDevice([&](sim::SimDevice& d) { on = d.mix_switch() == 1; });
         return on;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    Start({}, 15ms);
    std::optional<Answer> before, mine, after;
    std::optional<bool> held;
    const FieldValue other{RecordKind::kAdvanced, adv::musicVol, 9};
    core_->SelectQuickPreset(2, Origin::kWindow, Into(before));
    c.op(*core_, [&](const Answer& a) {
      mine = a;
      held = c.on_device(*this);
    });
    core_->SetFields(std::span(&other, 1), Origin::kWindow, Into(after));
    ASSERT_TRUE(RunUntil([&] { return before && mine && after; }));
    EXPECT_EQ(mine->status, Status::kDone);
    EXPECT_TRUE(*held) << "answered before the device held the change";
    EXPECT_EQ(DeviceAdvanced()[adv::musicVol], 9);
    TearDown();
  }
}

// A preset applied while a write waits for the device, or a write right after a preset: the
// device ends with both, each record built from the newest values.
TEST_F(SessionTest, APresetApplyDuringAWriteKeepsBoth) {
  protocol::SettingRecord preset = sim::SimConfig{}.setting;
  preset[set::rebvol] = 12;
  preset[set::eqGain + 3] = 30;
  const struct {
    const char* name;
    FieldValue write;
    bool write_first;
    size_t field_on_device;  // where the write shows, in its record
  } cases[] = {
      {"volume, then preset", {RecordKind::kAdvanced, adv::micVol, 4}, true, adv::micVol},
      {"preset, then reverb wet", {RecordKind::kSetting, set::wet, 5}, false, set::wet},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    Start({}, 10ms);
    std::optional<Answer> write, apply;
    if (c.write_first) core_->SetFields(std::span(&c.write, 1), Origin::kClient, Into(write));
    core_->ApplyPreset(preset, Origin::kWindow, Into(apply));
    if (!c.write_first) core_->SetFields(std::span(&c.write, 1), Origin::kClient, Into(write));
    ASSERT_TRUE(RunUntil([&] { return write && apply; }));
    EXPECT_EQ(write->status, Status::kDone);
    EXPECT_EQ(apply->status, Status::kDone);
    protocol::SettingRecord want = preset;
    if (c.write.record == RecordKind::kSetting)
      want[c.write.field] = static_cast<uint8_t>(c.write.value);
    EXPECT_EQ(DeviceSetting(), want);
    if (c.write.record == RecordKind::kAdvanced) {
      EXPECT_EQ(DeviceAdvanced()[c.field_on_device], c.write.value);
    }
    TearDown();
  }
}

// A firmware write ends (confirmed or not) and the controls take writes again.
TEST_F(SessionTest, AfterAFlashWritesWorkAgain) {
  const struct {
    const char* name;
    uint8_t over_result;
    Status status;
  } cases[] = {{"confirmed", 1, Status::kDone}, {"not confirmed", 0, Status::kWriteFailed}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    sim::SimConfig config;
    config.over_result = c.over_result;
    Start(config);
    std::vector<uint8_t> image(1000);
    std::iota(image.begin(), image.end(), uint8_t{1});
    std::optional<Answer> flashed, during, after;
    core_->WriteFirmware(image, Origin::kClient, Into(flashed));
    const FieldValue f{RecordKind::kAdvanced, adv::micVol, 6};
    core_->SetFields(std::span(&f, 1), Origin::kClient, Into(during));
    ASSERT_TRUE(RunUntil([&] { return flashed && during; }));
    EXPECT_EQ(flashed->status, c.status);
    EXPECT_EQ(during->status, Status::kBusy);
    EXPECT_EQ(events_.writes, std::vector<bool>{c.status == Status::kDone});
    ASSERT_TRUE(RunUntil([&] { return core_->ready(); }));
    core_->SetFields(std::span(&f, 1), Origin::kClient, Into(after));
    ASSERT_TRUE(RunUntil([&] { return after.has_value(); }));
    EXPECT_EQ(after->status, Status::kDone);
    EXPECT_EQ(DeviceAdvanced()[adv::micVol], 6);
    events_ = {};
    TearDown();
  }
}

// A write that ends unconfirmed says why, just before its end: a step the device refused, the
// image it did not confirm, or no headway for the write's time-out (the device takes the
// blocks but never acknowledges one). Each time the device is usable again afterwards.
TEST_F(SessionTest, AnUnconfirmedWriteSaysWhy) {
  using session::WriteFailure;
  const struct {
    const char* name;
    std::function<void(sim::SimConfig&)> fault;
    WriteFailure why;
  } cases[] = {
      {"start refused", [](sim::SimConfig& c) { c.start_result = 5; }, WriteFailure::kStepRefused},
      {"image refused", [](sim::SimConfig& c) { c.over_result = 0; }, WriteFailure::kImageRefused},
      {"no block acknowledged", [](sim::SimConfig& c) { c.data_silent = true; },
       WriteFailure::kNoHeadway},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    sim::SimConfig config;
    c.fault(config);
    Start(config);
    core_->set_write_timeout(3000ms);
    std::vector<uint8_t> image(1000);
    std::iota(image.begin(), image.end(), uint8_t{3});
    std::optional<Answer> flashed;
    core_->WriteFirmware(image, Origin::kClient, Into(flashed));
    ASSERT_TRUE(RunUntil([&] { return flashed.has_value(); }));
    EXPECT_EQ(flashed->status, Status::kWriteFailed);
    EXPECT_EQ(events_.failures, std::vector<WriteFailure>{c.why});
    EXPECT_EQ(events_.writes, std::vector<bool>{false});
    EXPECT_FALSE(core_->writing_firmware());
    ASSERT_TRUE(RunUntil([&] { return core_->ready(); }));
    std::optional<Answer> after;
    const FieldValue f{RecordKind::kAdvanced, adv::micVol, 9};
    core_->SetFields(std::span(&f, 1), Origin::kClient, Into(after));
    ASSERT_TRUE(RunUntil([&] { return after.has_value(); }));
    EXPECT_EQ(after->status, Status::kDone);
    EXPECT_EQ(DeviceAdvanced()[adv::micVol], 9);
    events_ = {};
    TearDown();
  }
}

// Each change comes to every observer with who made it: the front end that called, or the
// device for its own reports.
TEST_F(SessionTest, EventsCarryTheirOrigin) {
  Start();
  Recorder second;
  core_->AddObserver(&second);
  const Origin origins[] = {Origin::kWindow, Origin::kClient, Origin::kCommandLine};
  int value = 2;
  for (const Origin origin : origins) {
    SCOPED_TRACE(static_cast<int>(origin));
    const FieldValue f{RecordKind::kAdvanced, adv::micVol, ++value};
    std::optional<Answer> answer;
    core_->SetFields(std::span(&f, 1), origin, Into(answer));
    ASSERT_TRUE(RunUntil([&] { return answer.has_value(); }));
    for (const Recorder* r : {&events_, &second}) {
      EXPECT_EQ(r->Last(origin, RecordKind::kAdvanced, adv::micVol), value);
      EXPECT_EQ(r->fields.back().origin, origin);
    }
  }
  // The device's own change (its knob) arrives in a report of its own.
  server_->WithDevice([](sim::SimDevice& d) {
    d.mutable_config().advanced[adv::musicVol] = 11;
    d.SendParams();
  });
  ASSERT_TRUE(RunUntil(
      [&] { return events_.Last(Origin::kDevice, RecordKind::kAdvanced, adv::musicVol) == 11; }));
  EXPECT_EQ(second.Last(Origin::kDevice, RecordKind::kAdvanced, adv::musicVol), 11);
  EXPECT_FALSE(events_.Last(Origin::kClient, RecordKind::kAdvanced, adv::musicVol));
  // A quick preset switch moves the active preset for every observer.
  std::optional<Answer> answer;
  core_->SelectQuickPreset(4, Origin::kClient, Into(answer));
  ASSERT_TRUE(RunUntil([&] { return answer.has_value(); }));
  EXPECT_EQ(second.active.back(), 4);
}

// Refusals come as answers, never as changes: a value no control has, a slot that is none,
// and no device.
TEST_F(SessionTest, RefusedOperationsChangeNothing) {
  Start();
  const auto advanced = DeviceAdvanced();
  std::optional<Answer> range, slot, clip;
  const FieldValue f{RecordKind::kAdvanced, adv::micVol, 200};
  core_->SetFields(std::span(&f, 1), Origin::kClient, Into(range));
  core_->SelectQuickPreset(6, Origin::kClient, Into(slot));
  core_->AssignPad(0, 37, Origin::kClient, Into(clip));
  ASSERT_TRUE(RunUntil([&] { return range && slot && clip; }));
  EXPECT_EQ(range->status, Status::kInvalidArgs);
  EXPECT_EQ(range->field_error, model::FieldError::kOutOfRange);
  EXPECT_EQ(slot->status, Status::kInvalidArgs);
  EXPECT_EQ(clip->status, Status::kInvalidArgs);
  EXPECT_EQ(DeviceAdvanced(), advanced);
  core_->Close();
  std::optional<Answer> gone;
  const FieldValue g{RecordKind::kAdvanced, adv::micVol, 3};
  core_->SetFields(std::span(&g, 1), Origin::kClient, Into(gone));
  ASSERT_TRUE(RunUntil([&] { return gone.has_value(); }));
  EXPECT_EQ(gone->status, Status::kNoDevice);
  // A quick preset replaced without a device keeps its name, and nobody is told otherwise.
  const size_t told = events_.presets.size();
  std::optional<Answer> replaced;
  core_->ReplaceQuickPreset(0, DeviceSetting(), "NEW", Origin::kClient, Into(replaced));
  ASSERT_TRUE(RunUntil([&] { return replaced.has_value(); }));
  EXPECT_EQ(replaced->status, Status::kNoDevice);
  EXPECT_EQ(events_.presets.size(), told);
  const auto names = core_->QuickPresetNames();
  EXPECT_EQ(std::count(names.begin(), names.end(), "NEW"), 0);
}

// Relative changes are worked out when they run: two steps sent at once both land, a step
// past the end of the control's range stops there, a toggle flips an on/off field, and two
// "next quick preset" at once move two slots.
TEST_F(SessionTest, RelativeChangesSentAtOnceAllCount) {
  Start();
  namespace st = protocol::setting;
  std::optional<Answer> first, second, top, toggled, not_on_off, no_control, next, next2;
  const int mic = DeviceAdvanced()[adv::micVol];
  ASSERT_LE(mic, 13);
  const FieldValue up{RecordKind::kAdvanced, adv::micVol, 1};
  const FieldValue up2{RecordKind::kAdvanced, adv::micVol, 2};
  core_->StepFields(std::span(&up, 1), Origin::kClient, Into(first));
  core_->StepFields(std::span(&up2, 1), Origin::kClient, Into(second));
  ASSERT_TRUE(RunUntil([&] { return first && second; }));
  EXPECT_TRUE(first->ok() && second->ok());
  EXPECT_EQ(DeviceAdvanced()[adv::micVol], mic + 3);

  // The microphone volume's control goes up to 16.
  const FieldValue far{RecordKind::kAdvanced, adv::micVol, 100};
  core_->StepFields(std::span(&far, 1), Origin::kClient, Into(top));
  ASSERT_TRUE(RunUntil([&] { return top.has_value(); }));
  EXPECT_TRUE(top->ok());
  EXPECT_EQ(DeviceAdvanced()[adv::micVol], 16);

  const int eq = DeviceSetting()[st::eqSwitch];
  const FieldValue flip{RecordKind::kSetting, st::eqSwitch, 0};
  core_->ToggleFields(std::span(&flip, 1), Origin::kClient, Into(toggled));
  const FieldValue volume{RecordKind::kAdvanced, adv::micVol, 0};
  core_->ToggleFields(std::span(&volume, 1), Origin::kClient, Into(not_on_off));
  const FieldValue hidden{RecordKind::kAdvanced, adv::sample_rate, 1};
  core_->StepFields(std::span(&hidden, 1), Origin::kClient, Into(no_control));
  ASSERT_TRUE(RunUntil([&] { return toggled && not_on_off && no_control; }));
  EXPECT_TRUE(toggled->ok());
  EXPECT_EQ(DeviceSetting()[st::eqSwitch], eq ? 0 : 1);
  EXPECT_EQ(not_on_off->status, Status::kInvalidArgs);
  EXPECT_EQ(not_on_off->field_error, model::FieldError::kNotOnOff);
  EXPECT_EQ(no_control->field_error, model::FieldError::kNoControl);
  EXPECT_EQ(DeviceAdvanced()[adv::micVol], 16);

  const int active = core_->model().ActiveQuickPreset();
  ASSERT_GE(active, 0);
  core_->StepQuickPreset(1, Origin::kClient, Into(next));
  core_->StepQuickPreset(1, Origin::kClient, Into(next2));
  ASSERT_TRUE(RunUntil([&] { return next && next2 && core_->idle(); }));
  EXPECT_TRUE(next->ok() && next2->ok());
  EXPECT_EQ(DeviceAdvanced()[adv::effectState], (active + 2) % 6);
  // Backwards from slot 0 goes round to slot 5.
  std::optional<Answer> select, back;
  core_->SelectQuickPreset(0, Origin::kClient, Into(select));
  core_->StepQuickPreset(-1, Origin::kClient, Into(back));
  ASSERT_TRUE(RunUntil([&] { return select && back && core_->idle(); }));
  EXPECT_EQ(DeviceAdvanced()[adv::effectState], 5);
}

// A preset saved from the controls is in para.bin and goes back to the device by its index,
// while a name that no longer matches the index changes nothing.
TEST_F(SessionTest, ASavedPresetIsAppliedByItsIndexAndName) {
  Start();
  std::optional<Answer> answer;
  const FieldValue wet{RecordKind::kSetting, set::wet, 7};
  core_->SetFields(std::span(&wet, 1), Origin::kWindow, Into(answer));
  ASSERT_TRUE(RunUntil([&] { return answer.has_value(); }));
  const protocol::SettingRecord saved_setting = core_->model().control_setting();
  size_t index = 0;
  presets::SaveResult saved;
  ASSERT_EQ(core_->SavePreset("Mine", &index, &saved), presets::AddResult::kAdded);
  EXPECT_TRUE(saved.ok());
  EXPECT_TRUE(std::filesystem::exists(bus_ / "home" / presets::kParaFileName));
  const FieldValue other{RecordKind::kSetting, set::wet, 2};
  answer.reset();
  core_->SetFields(std::span(&other, 1), Origin::kWindow, Into(answer));
  ASSERT_TRUE(RunUntil([&] { return answer.has_value(); }));

  std::optional<Answer> stale, applied;
  core_->ApplyPresetAt(index, "Other", Origin::kClient, Into(stale));
  ASSERT_TRUE(RunUntil([&] { return stale.has_value(); }));
  EXPECT_EQ(stale->status, Status::kInvalidArgs);
  EXPECT_EQ(DeviceSetting()[set::wet], 2);
  core_->ApplyPresetAt(index, "Mine", Origin::kClient, Into(applied));
  ASSERT_TRUE(RunUntil([&] { return applied.has_value(); }));
  EXPECT_EQ(applied->status, Status::kDone);
  EXPECT_EQ(DeviceSetting(), saved_setting);
}

// The good presets of a file join the user presets after those another program saved
// meanwhile; para.bin is written and the change announced only when any was added.
TEST_F(SessionTest, ImportedPresetsFollowOtherProgramsAndAreWrittenOnlyWhenAnyIsAdded) {
  Start();
  const std::filesystem::path para = bus_ / "home" / presets::kParaFileName;
  const protocol::SettingRecord good = core_->model().control_setting();
  protocol::SettingRecord refused = good;
  refused[set::delay] = 0;
  // Another program (qz3ctl --direct) saved a preset after the core read para.bin.
  const std::vector<presets::PresetEntry> theirs = {presets::MakePresetEntry(good, "Theirs")};
  ASSERT_TRUE(presets::WriteFileAtomically(para, presets::EncodeParaFile(theirs)).ok());

  const std::vector<presets::PresetEntry> file = {presets::MakePresetEntry(good, "A"),
                                                  presets::MakePresetEntry(refused, "B"),
                                                  presets::MakePresetEntry(good, "C")};
  events_.presets.clear();  // the quick preset names of the connection
  presets::SaveResult saved;
  const session::ImportReport report =
      core_->ImportPresets(presets::ParseParaFile(presets::EncodeParaFile(file)), &saved);
  EXPECT_TRUE(saved.ok()) << saved.detail;
  EXPECT_EQ(report.records, 3u);
  EXPECT_EQ(report.added, 2u);
  EXPECT_EQ(report.first, presets::kBuiltinCount + 1);
  ASSERT_EQ(report.skipped.size(), 1u);
  EXPECT_EQ(report.skipped[0].first, 1u);
  EXPECT_NE(report.skipped[0].second.find("delay"), std::string::npos) << report.skipped[0].second;
  const presets::ParaFileContents on_disk = presets::ReadParaFile(para);
  ASSERT_EQ(on_disk.entries.size(), 3u);
  EXPECT_EQ(on_disk.entries[0].NameBytes(), "Theirs");
  EXPECT_EQ(on_disk.entries[2].NameBytes(), "C");
  EXPECT_EQ(events_.presets, std::vector{session::PresetsChange::kTable});

  const presets::FileStamp before = presets::StampOf(para);
  const std::vector<presets::PresetEntry> none = {presets::MakePresetEntry(refused, "D")};
  presets::SaveResult untouched;
  const session::ImportReport nothing =
      core_->ImportPresets(presets::ParseParaFile(presets::EncodeParaFile(none)), &untouched);
  EXPECT_EQ(nothing.added, 0u);
  EXPECT_EQ(presets::StampOf(para), before);
  EXPECT_EQ(events_.presets.size(), 1u);
  EXPECT_EQ(core_->presets().table().user_count(), 3u);
}

// The update service is asked once per connection; the package it offers is written into the
// device as it was downloaded, and a second install while none is on offer is refused.
TEST_F(SessionTest, TheOfferedFirmwareIsCheckedAndInstalled) {
  sim::UpdateService service;
  ASSERT_FALSE(service.Start({}));
  std::vector<uint8_t> image(600);
  std::iota(image.begin(), image.end(), uint8_t{9});
  service.OfferFirmware(image, "1.0.3", "x");
  update::UpdateSettings settings;
  settings.service_url = service.service_url();
  Start({}, 0ms, settings);
  ASSERT_TRUE(RunUntil([&] { return !events_.checks.empty(); }));
  EXPECT_EQ(events_.checks, std::vector<bool>{true});
  ASSERT_NE(core_->firmware_offer().package(), nullptr);
  EXPECT_EQ(core_->firmware_offer().package()->newVersion, "1.0.3");

  std::optional<Answer> installed, again;
  core_->InstallOfferedFirmware(Origin::kClient, Into(installed));
  core_->InstallOfferedFirmware(Origin::kClient, Into(again));
  ASSERT_TRUE(RunUntil([&] { return installed && again; }));
  EXPECT_EQ(installed->status, Status::kDone);
  EXPECT_EQ(again->status, Status::kBusy);
  std::vector<uint8_t> written;
  server_->WithDevice([&](sim::SimDevice& d) { written = d.image(); });
  EXPECT_EQ(written, image);
  // The restarted link asks again: one check per connection of the link.
  ASSERT_TRUE(RunUntil([&] { return events_.checks.size() == 2; }));
}

// The firmware check (libcurl, TLS and a request on a thread of its own) keeps off the way of the
// device's values to the controls: it starts once they have come, whatever the link's speed, and
// where they never come it starts anyway, a while after the CP serial.
TEST_F(SessionTest, TheFirmwareCheckWaitsForTheDevicesValues) {
  using Clock = std::chrono::steady_clock;
  class RecordsSeen : public session::SessionObserver {
   public:
    void OnDeviceRecords(const protocol::SettingRecord&, const protocol::AdvancedRecord&,
                         const protocol::TexiaoRecord&) override {
      if (!at) at = Clock::now();
    }
    std::optional<Clock::time_point> at;
  };
  for (const bool params_silent : {false, true}) {
    SCOPED_TRACE(params_silent ? "records never come" : "records come");
    TearDown();
    SetUp();
    events_ = {};
    sim::UpdateService service;
    ASSERT_FALSE(service.Start({}));
    service.OfferFirmware(std::vector<uint8_t>(600, 7), "1.0.3", "x");
    std::mutex mutex;
    std::optional<Clock::time_point> asked;
    service.set_request_observer([&](const sim::RecordedRequest&) {
      const std::lock_guard lock(mutex);
      if (!asked) asked = Clock::now();
    });
    update::UpdateSettings settings;
    settings.service_url = service.service_url();
    sim::SimConfig config;
    config.params_silent = params_silent;
    sim::VhidServerOptions options;
    // Slow enough that the records come long after the CP serial.
    options.latency = 40ms;
    auto created = sim::VhidServer::Create((bus_ / "orbel.sock").string(), config, options);
    ASSERT_TRUE(created) << text::ErrorText(created.error());
    server_ = std::move(*created);
    server_->Start();
    loop_ = std::make_unique<runtime::BlockingLoop>();
    core_ = std::make_unique<session::Session>(*loop_, *loop_, nullptr, settings);
    loop_->set_on_timer([this] { core_->OnTick(); });
    RecordsSeen records;
    core_->AddObserver(&records);
    core_->AddObserver(&events_);
    const Clock::time_point opened = Clock::now();
    ASSERT_TRUE(core_->Open());
    ASSERT_TRUE(RunUntil([&] { return !events_.checks.empty(); }));
    const std::lock_guard lock(mutex);
    ASSERT_TRUE(asked);
    if (params_silent) {
      EXPECT_FALSE(records.at);
      EXPECT_GE(*asked - opened, session::kFirmwareCheckWait);
    } else {
      ASSERT_TRUE(records.at);
      EXPECT_GE(*asked, *records.at);
    }
    core_->RemoveObserver(&records);
  }
}

}  // namespace
}  // namespace qz3::test
