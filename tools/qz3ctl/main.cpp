// qz3ctl: the Orbel's settings from the command line.
#include <json/json.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "cli_common.h"
#include "device_session.h"
#include "fields_command.h"
#include "flash_runner.h"
#include "model/record_fields.h"
#include "options.h"
#include "panel_client.h"
#include "preset_commands.h"
#include "presets/pads.h"
#include "protocol/mfi.h"
#include "runtime/device_locator.h"
#include "status_command.h"
#include "text/control_chars.h"
#include "text/error_text.h"
#include "text/gbk.h"
#include "update_commands.h"
#include "usage.h"
#include "version_option.h"

namespace qz3::ctl {
namespace {

using model::Assignment;
using model::FailingField;
using model::ParseAssignment;
using model::Records;
using model::RecordsToJson;
using model::RecordsToText;

// Errors made here are printed by Run through UsageError from their context text; the code 0
// carries no device status.
Error Invalid(std::string why) {
  return Error(ErrorKind::kInvalidArgument, 0, std::move(why));
}

// Device strings arrive in GBK; every text shown to the user or written as JSON goes through this
// conversion first.
std::string Utf8(std::string_view gbk) {
  return text::GbkToUtf8(gbk);
}

// The key batteryText appears only once a battery text is known, and it is copied without GBK
// conversion, unlike the identity fields.
Json::Value InfoToJson(const protocol::DeviceInfo& info) {
  Json::Value out(Json::objectValue);
  out["name"] = Utf8(info.name);
  out["model"] = Utf8(info.model);
  out["manufacturer"] = Utf8(info.manufacturer);
  out["serialNumber"] = Utf8(info.serialNumber);
  out["firmwareVersion"] = Utf8(info.firmwareVersion);
  out["hardwareVersion"] = Utf8(info.hardwareVersion);
  out["cpSerial"] = Utf8(info.cpSerial);
  if (!info.batteryText.empty()) out["batteryText"] = info.batteryText;
  return out;
}

// Each value is converted to UTF-8 and then has its control characters escaped, so a device string
// prints as visible text on its own line.
std::string InfoToText(const protocol::DeviceInfo& info) {
  std::string out;
  auto line = [&](const char* name, std::string_view value) {
    out += std::string(name) + ": " + text::EscapeControlCharacters(Utf8(value)) + "\n";
  };
  line("name", info.name);
  line("model", info.model);
  line("manufacturer", info.manufacturer);
  line("serialNumber", info.serialNumber);
  line("firmwareVersion", info.firmwareVersion);
  line("hardwareVersion", info.hardwareVersion);
  line("cpSerial", info.cpSerial);
  if (!info.batteryText.empty()) line("batteryText", info.batteryText);
  return out;
}

// The records as the core's controls hold them: the device's, with any change not yet
// acknowledged on top.
Records ControlRecords(const session::Session& core) {
  // Reads the model's control records, not its device records, so a value just set but not yet
  // acknowledged already shows here.
  const model::PanelModel& m = core.model();
  return {m.control_setting(), m.control_advanced(), m.control_texiao()};
}

// Reads a firmware image file. Only a regular file is read, and only once its size is known
// to fit: a folder, a FIFO (opened without waiting for a writer) or a device such as
// /dev/zero is refused before a byte is read.
Result<std::vector<uint8_t>> ReadImage(const std::string& path) {
  // O_NONBLOCK keeps open from waiting on a FIFO that has no writer; the fstat below then refuses
  // it as not regular.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return Invalid("cannot read " + path + ": " + std::strerror(errno));
  struct stat st {};
  // fstat runs on the open descriptor, so the file whose type and size are checked is the same one
  // that is read.
  const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  const auto size = regular ? static_cast<uint64_t>(st.st_size) : 0;
  // Both an empty file and one larger than kFirmwareImageMax are refused before any allocation, so
  // a huge size never reaches the vector below.
  if (!regular || size == 0 || size > protocol::kFirmwareImageMax) {
    ::close(fd);
    return Invalid(!regular ? path + " is not a regular file"
                            : path + ": a firmware image has 1 to 98,304 bytes, not " +
                                  std::to_string(size));
  }
  // The buffer has the size fstat reported; the loop fills it across short reads.
  std::vector<uint8_t> image(size);
  size_t got = 0;
  while (got < image.size()) {
    const ssize_t n = ::read(fd, image.data() + got, image.size() - got);
    // A read interrupted by a signal is retried instead of being taken as the end of the file.
    if (n < 0 && errno == EINTR) continue;
    // Zero means the file ended early and a negative value is a read error; either way the loop
    // stops and the size check below reports it.
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  // For example, a file of 1000 bytes at fstat that is cut to 600 returns 600 and then 0, so got
  // is 600 and the image is refused.
  if (got != image.size()) return Invalid("cannot read " + path + ": it changed while being read");
  return image;
}

// Writes *value only for "on" or "off"; any other word returns false and leaves it as it was.
bool OnOff(const std::string& word, int* value) {
  if (word == "on") return *value = 1, true;
  if (word == "off") return *value = 0, true;
  return false;
}

// Lists the found devices without opening a session; JSON collects them into one array printed at
// the end, while text prints a tab-separated line per device as it goes.
int CmdList(const Options& o) {
  const auto devices = runtime::ListDevices();
  Json::Value list(Json::arrayValue);
  for (const auto& d : devices) {
    if (o.json) {
      Json::Value item(Json::objectValue);
      item["uri"] = d.entry.uri;
      item["path"] = d.entry.path;
      item["openable"] = d.openable;
      if (!d.openable) item["problem"] = text::ErrorLine(d.problem);
      list.append(item);
    } else {
      std::cout << text::EscapeControlCharacters(d.entry.uri) << "\t"
                << (d.openable ? "ok" : "cannot be opened: " + text::ErrorLine(d.problem)) << "\n";
    }
  }
  // Printing the array only after the loop means an empty list still prints as an empty JSON
  // array.
  if (o.json) PrintJson(list);
  return kExitOk;
}

int CmdInfo(CoreRun& run, const Options& o) {
  // A non-zero status from the wait, such as a timeout, is returned as the exit status and nothing
  // is printed.
  if (const int rc = run.WaitIdentityComplete()) return rc;
  const auto& info = run.core().identity();
  // The void cast gives both arms of the conditional the same type, so one expression picks JSON
  // or text.
  o.json ? PrintJson(InfoToJson(info)) : void(std::cout << InfoToText(info));
  return kExitOk;
}

int CmdGet(CoreRun& run, const Options& o) {
  // Waits until the session is ready so the control records hold the device's values, not the
  // model's defaults.
  if (const int rc = run.WaitReady()) return rc;
  const Records records = ControlRecords(run.core());
  o.json ? PrintJson(RecordsToJson(records)) : void(std::cout << RecordsToText(records));
  return kExitOk;
}

// As the panel takes a client's fields: a record the device would refuse is refused before
// anything is sent; the core sends each changed record and answers when all were
// acknowledged.
int CmdSet(CoreRun& run, const std::vector<Assignment>& assignments,
           const std::vector<std::string>& args) {
  if (const int rc = run.WaitReady()) return rc;
  session::Session& core = run.core();
  // The assignments are applied to a copy, and the whole resulting set of records is checked, so a
  // combination the device would refuse is caught even when each value is fine on its own.
  Records after = ControlRecords(core);
  for (const auto& a : assignments) model::Apply(a, after);
  // Which records count as valid depends on whether the connected firmware is newer than
  // kExtendedRecordsFirmware.
  const bool extended = protocol::FirmwareNewerThan(core.identity().firmwareVersion,
                                                    protocol::kExtendedRecordsFirmware);
  // A refusal returns kExitRefused before anything is sent, so the device keeps its records
  // unchanged.
  if (const model::RecordsRefusal refusal = model::RefusalOf(after, extended); refusal.error) {
    std::cerr << "qz3ctl: " << refusal.text << "\n";
    return kExitRefused;
  }
  std::vector<model::FieldValue> changes;
  // changes keeps the order of args, so the index in the session's answer points at both the
  // argument and the assignment it came from.
  for (const auto& a : assignments) changes.push_back({a.kind, a.offset, a.value});
  session::Answer answer;
  const int rc = run.Run(
      [&](session::Session::Done done) {
        core.SetFields(changes, session::Origin::kCommandLine, std::move(done));
      },
      &answer);
  // The index is checked against args before use; the field name shown is the text before '=', so
  // "micVol=200" reports micVol with its value.
  if (answer.field_error != model::FieldError::kNone && answer.index < args.size()) {
    const std::string& arg = args[answer.index];
    std::cerr << "qz3ctl: "
              << model::FieldErrorText(answer.field_error, arg.substr(0, arg.find('=')),
                                       assignments[answer.index].value)
              << "\n";
  }
  return rc;
}

int CmdOperation(CoreRun& run, const std::function<void(session::Session::Done)>& start) {
  // An operation starts only once the session is ready; its exit status is the one Run gives for
  // the answer.
  if (const int rc = run.WaitReady()) return rc;
  return run.Run(start);
}

// A relative change on the core: steps, or toggles of on/off fields; a field the core refuses
// is named on stderr.
int CmdRelative(CoreRun& run, const std::vector<model::FieldStep>& steps,
                const std::vector<std::string>& names, bool toggle) {
  if (const int rc = run.WaitReady()) return rc;
  std::vector<model::FieldValue> fields;
  // For toggles Run stores a step of 0, which ToggleFields receives unused.
  for (const auto& s : steps) fields.push_back({s.kind, s.offset, s.step});
  session::Answer answer;
  const int rc = run.Run(
      [&](session::Session::Done done) {
        toggle ? run.core().ToggleFields(fields, session::Origin::kCommandLine, std::move(done))
               : run.core().StepFields(fields, session::Origin::kCommandLine, std::move(done));
      },
      &answer);
  // names runs parallel to steps, so the answer's index names the field the core refused; the
  // value passed is 0 since a step has no target value.
  if (answer.field_error != model::FieldError::kNone && answer.index < names.size()) {
    std::cerr << "qz3ctl: " << model::FieldErrorText(answer.field_error, names[answer.index], 0)
              << "\n";
  }
  return rc;
}

// One monitor line (or JSON object) for a battery, parameter or identification event.
void PrintEvent(int code, const protocol::DeviceInfo& info, const Records& records,
                const Options& o) {
  Json::Value event(Json::objectValue);
  std::string line;
  // Only the three event codes print; any other code returns before writing or flushing.
  switch (code) {
    case protocol::kNotifyBattery:
      event["event"] = "battery";
      event["batteryText"] = info.batteryText;
      line = "battery " + info.batteryText;
      break;
    case protocol::kNotifyParams: {
      // The params event starts as the records' JSON and gains an "event" key, so JSON output
      // carries every record under its own name.
      event = RecordsToJson(records);
      event["event"] = "params";
      line = "params";
      for (auto kind : {protocol::RecordKind::kSetting, protocol::RecordKind::kAdvanced,
                        protocol::RecordKind::kTexiao}) {
        const auto& values = event[std::string(protocol::RecordName(kind))];
        line += " " + std::string(protocol::RecordName(kind)) + "=";
        // An empty indentation makes writeString put each record on one line, keeping the text
        // event to a single line.
        Json::StreamWriterBuilder b;
        b["indentation"] = "";
        line += Json::writeString(b, values);
      }
      break;
    }
    case protocol::kNotifyIdentified:
      event = InfoToJson(info);
      event["event"] = "identified";
      // The whole identified line is escaped, since the name, firmware and serial come from the
      // device.
      line = text::EscapeControlCharacters("identified " + Utf8(info.name) + " firmware " +
                                           Utf8(info.firmwareVersion) + " serial " +
                                           Utf8(info.serialNumber));
      break;
    default:
      return;
  }
  o.json ? PrintJson(event) : void(std::cout << line << "\n");
  // The flush lets a reader at the other end of a pipe see each event as it happens, not when the
  // buffer fills.
  std::cout.flush();
}

void PrintRemoved(const Options& o) {
  Json::Value event(Json::objectValue);
  event["event"] = "removed";
  // Like the other events, removed is an object with an "event" key in JSON, and a bare word in
  // text.
  o.json ? PrintJson(event) : void(std::cout << "removed\n");
  std::cout.flush();
}

// Prints the core's battery, parameter and identification events as they come.
class MonitorPrinter final : public session::SessionObserver {
 public:
  // Registering in the constructor and leaving in the destructor ties event printing to the
  // printer's scope in CmdMonitor.
  MonitorPrinter(session::Session& core, const Options& o) : core_(core), o_(o) {
    core_.AddObserver(this);
  }
  ~MonitorPrinter() override { core_.RemoveObserver(this); }
  // Copying is deleted: a copy would unregister the same observer a second time when destroyed.
  MonitorPrinter(const MonitorPrinter&) = delete;
  MonitorPrinter& operator=(const MonitorPrinter&) = delete;

  // The millivolts are ignored; the line uses the battery text the identity holds.
  void OnBattery(int /*millivolts*/) override {
    PrintEvent(protocol::kNotifyBattery, core_.identity(), {}, o_);
  }
  void OnDeviceRecords(const protocol::SettingRecord& setting,
                       const protocol::AdvancedRecord& advanced,
                       const protocol::TexiaoRecord& texiao) override {
    // The device records come with the event, so the printed params are the device's values, not
    // pending control changes.
    PrintEvent(protocol::kNotifyParams, core_.identity(), {setting, advanced, texiao}, o_);
  }
  void OnConnected(const protocol::DeviceInfo& identity) override {
    PrintEvent(protocol::kNotifyIdentified, identity, {}, o_);
  }

 private:
  session::Session& core_;
  // Both references must outlive the printer; CmdMonitor keeps the session and options alive for
  // its whole loop.
  const Options& o_;
};

int CmdMonitor(CoreRun& run, const Options& o) {
  run.set_messages_fatal(false);
  const MonitorPrinter printer(run.core(), o);
  for (;;) {
    // The predicate never holds, so Wait returns only on an interruption, a failure or the
    // timeout.
    const int rc = run.Wait([] { return false; });
    // Any status other than a timeout with the device lost ends the monitor; kExitFailure maps to
    // kExitOk since an interruption is how a monitor normally stops.
    if (rc != kExitTimeout || !run.lost()) {
      return rc == kExitFailure ? kExitOk : rc;  // interrupted is the normal end
    }
    // A lost device prints the removed event once per unplugging, before waiting for it to return.
    PrintRemoved(o);
    // A monitor outlives unplugging: it waits for the device to come back.
    if (run.WaitForDevice(std::chrono::milliseconds(500)) != kExitOk) return kExitOk;
  }
}

// A device command through the running panel, with the output of the direct way.
int RunThroughPanel(PanelClient& panel, const std::string& command,
                    const std::vector<std::string>& args,
                    const std::vector<Assignment>& assignments,
                    const std::vector<model::FieldStep>& steps,
                    const std::vector<std::string>& step_names, int switch_value, int clip,
                    const Options& o) {
  // Toggle and step sets go to the panel by field name; the panel resolves the names itself.
  if (command == "toggle") return panel.ToggleFields(step_names);
  if (command == "set" && !steps.empty()) {
    std::vector<std::pair<std::string, int>> fields;
    // steps and step_names were filled together in Run, so the same index gives a field's name and
    // step.
    for (size_t i = 0; i < steps.size(); ++i) fields.emplace_back(step_names[i], steps[i].step);
    return panel.StepFields(fields);
  }
  if (command == "info") {
    protocol::DeviceInfo info;
    if (const int rc = panel.Info(&info)) return rc;
    o.json ? PrintJson(InfoToJson(info)) : void(std::cout << InfoToText(info));
    return kExitOk;
  }
  if (command == "get") {
    Records records;
    if (const int rc = panel.GetRecords(&records)) return rc;
    o.json ? PrintJson(RecordsToJson(records)) : void(std::cout << RecordsToText(records));
    return kExitOk;
  }
  if (command == "set") {
    std::vector<std::pair<std::string, int>> fields;
    for (size_t i = 0; i < args.size(); ++i) {
      // With no steps, every argument became an assignment in the same order, so args[i] and
      // assignments[i] match and the name is the text before '='.
      fields.emplace_back(args[i].substr(0, args[i].find('=')), assignments[i].value);
    }
    return panel.SetFields(fields);
  }
  if (command == "mix")
    return switch_value < 0 ? panel.ToggleMix() : panel.SetMix(switch_value != 0);
  if (command == "charge") return panel.SetCharge(switch_value != 0);
  if (command == "try-listen") return panel.TryListen(clip);
  // Of the commands Run passes here, only monitor reaches this point; it stays in the panel's
  // event loop until interrupted or the panel goes.
  return panel.Monitor(
      [&](int code, const protocol::DeviceInfo& info, const Records& records) {
        PrintEvent(code, info, records, o);
      },
      [&] { PrintRemoved(o); },
      [&](const std::vector<std::pair<std::string, int>>& fields, const std::string& origin) {
        // Changes made by other clients of the panel are printed with their origin, so a monitor
        // shows who changed what.
        Json::Value event(Json::objectValue);
        event["event"] = "changed";
        event["origin"] = origin;
        std::string line = "changed by " + origin;
        for (const auto& [name, value] : fields) {
          event["fields"][name] = value;
          line += " " + name + "=" + std::to_string(value);
        }
        o.json ? PrintJson(event) : void(std::cout << line << "\n");
        std::cout.flush();
      });
}

// monitor --waybar / --format: the panel's live state as one line per change. The device is
// never opened here: a status bar must not take it from the panel.
int FollowPanel(const Options& o) {
  // --waybar and --format are exclusive, which Run checks before calling this.
  auto line = [&](const LiveStatus& live) {
    return o.waybar ? WaybarLine(live) : FormatLine(live, o.format);
  };
  std::string last;
  // An unchanged line is skipped and counts as success; false is returned only when writing to
  // stdout fails, which ends the following.
  auto print = [&](const LiveStatus& live) {
    const std::string now = line(live);
    if (now == last) return true;
    last = now;
    std::cout << now << "\n" << std::flush;
    return static_cast<bool>(std::cout);
  };
  // ConnectToBus needs only a session bus, not a running panel, so the bar can wait for the panel
  // to appear.
  auto client = PanelClient::ConnectToBus();
  if (!client) {
    // The empty status is printed once so the bar shows something before exiting.
    print({});
    std::cerr << "qz3ctl: no session bus: the panel cannot be followed\n";
    return kExitNoDevice;
  }
  return client->Follow(print);
}

int Run(int argc, char** argv) {
  const auto parsed = ParseOptions(argc, argv);
  // Any option error ends here as a usage error with the parser's text.
  if (!parsed) return UsageError(parsed.error().context);
  const Options& o = *parsed;
  if (o.help) {
    PrintHelp();
    return kExitOk;
  }
  if (o.words.empty()) return UsageError("no command given");

  const std::string& command = o.words[0];
  const std::vector<std::string> args(o.words.begin() + 1, o.words.end());
  // Seconds are rounded up to whole milliseconds: 0.0015 s gives 1.5 and then 2 ms; the parser's
  // limit of a day keeps the value within range.
  const CommonOptions common{
      o.device, std::chrono::milliseconds(static_cast<long long>(std::ceil(o.timeout_s * 1000))),
      o.trace, o.json};
  // While the panel runs, the device and para.bin are its own: these commands ask it.
  std::unique_ptr<PanelClient> panel;
  // These commands use the panel whenever it runs, unless --direct or --device asks for the device
  // itself.
  const bool owned_command = command == "preset" || command == "quick-preset" || command == "pad" ||
                             command == "update" || command == "flash";
  // Connect gives null without a session bus or without the panel, so the handlers below may
  // receive a null panel.
  if (owned_command && !o.direct && o.device.empty()) {
    panel = PanelClient::Connect(common.timeout);
  }
  // Each handler returns no value for a command that is not its own, and the command goes on to
  // the checks below.
  if (const auto rc = RunPresetCommand(command, args, common, panel.get())) return *rc;
  if (const auto rc = RunUpdateCommand(command, args, common, panel.get())) return *rc;
  // The bar-style monitor is handled apart from the plain one and never falls through to opening
  // the device.
  if (o.waybar || !o.format.empty()) {
    if (command != "monitor") return UsageError("--waybar and --format are for monitor");
    if (o.waybar && !o.format.empty()) return UsageError("monitor takes --waybar or --format");
    if (!args.empty()) return UsageError("monitor takes no arguments");
    return FollowPanel(o);
  }
  if (command == "fields" || command == "status") {
    std::unique_ptr<PanelClient> client;
    if (!o.direct && o.device.empty()) client = PanelClient::Connect(common.timeout);
    if (command == "fields") {
      PanelFirmware firmware;
      // The firmware callback is set only with a panel; it captures client by reference, which
      // stays alive until the return.
      if (client) firmware = [&] { return client->ConnectedFirmware(); };
      return *RunFieldsCommand(command, args, common, firmware);
    }
    if (!args.empty()) return UsageError("status takes no arguments");
    DeviceStatus status;
    // Status comes from the panel when one answers and from the device otherwise; either way a
    // failure's exit status is returned.
    if (const int rc = client ? client->State(&status) : DirectStatus(common, &status)) return rc;
    PrintStatus(status, o.json);
    return kExitOk;
  }

  // Check the whole command line before touching the device.
  std::vector<Assignment> assignments;
  std::vector<model::FieldStep> steps;  // set NAME+=STEP, or toggle NAME
  std::vector<std::string> step_names;
  std::vector<uint8_t> image;
  int switch_value = 0;
  int clip = 0;
  // list returns before any device or panel is used.
  if (command == "list") {
    if (!args.empty()) return UsageError("list takes no arguments");
    return CmdList(o);
  }
  if (command == "info" || command == "get" || command == "monitor") {
    if (!args.empty()) return UsageError(command + " takes no arguments");
  } else if (command == "set") {
    if (args.empty()) return UsageError("set needs NAME=VALUE or NAME+=STEP");
    for (const auto& a : args) {
      // No result means the word is not a step at all; a result holding an error means step syntax
      // with a bad part, which is a usage error.
      if (const auto step = model::ParseStep(a)) {
        if (!*step) return UsageError(step->error().context);
        steps.push_back(**step);
        // The name is the text before the sign ahead of '=': for "micVol+=3" the '=' is at index
        // 7, so substr(0, 6) gives "micVol".
        step_names.push_back(a.substr(0, a.find('=') - 1));
        continue;
      }
      const auto assignment = ParseAssignment(a);
      if (!assignment) return UsageError(assignment.error().context);
      assignments.push_back(*assignment);
    }
    // A single set is either all values or all steps, which lets each path index its lists in
    // parallel.
    if (!steps.empty() && !assignments.empty()) {
      return UsageError("set takes values (NAME=VALUE) or steps (NAME+=STEP), not both at once");
    }
  } else if (command == "toggle") {
    if (args.empty()) return UsageError("toggle needs NAME");
    for (const auto& name : args) {
      const auto field = model::ParseFieldName(name);
      if (!field) return UsageError(field.error().context);
      // A toggle is stored as a step of 0 so toggles and steps share one list and one code path.
      steps.push_back({field->kind, field->offset, 0});
      step_names.push_back(name);
    }
  } else if (command == "mix" && args.size() == 1 && args[0] == "toggle") {
    switch_value = -1;
  } else if (command == "mix" || command == "charge") {
    if (args.size() != 1 || !OnOff(args[0], &switch_value)) {
      return UsageError(command == "mix" ? "mix needs on, off or toggle"
                                         : command + " needs on or off");
    }
  } else if (command == "flash") {
    if (args.size() != 1) return UsageError("flash needs the image file");
    // The image is read and checked before the device is touched, so a bad file ends as a usage
    // error.
    auto read = ReadImage(args[0]);
    if (!read) return UsageError(read.error().context);
    image = std::move(*read);
  } else if (command == "try-listen") {
    // Without an argument the text is empty, which from_chars refuses, so a missing clip gets the
    // same message as a bad one.
    const std::string& t = args.empty() ? std::string() : args[0];
    const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), clip);
    // from_chars must use up the whole text: "7x" stops at 'x' and is refused; the number must
    // also lie from 1 to kClipCount.
    if (args.size() != 1 || ec != std::errc() || end != t.data() + t.size() || clip < 1 ||
        clip > presets::kClipCount) {
      return UsageError("try-listen needs a clip number from 1 to 36");
    }
  } else {
    return UsageError("unknown command " + command);
  }

  // panel is non-null only when the owned-command check above connected, so flash goes through the
  // panel only then.
  if (command == "flash" && panel) return panel->Flash(image);
  // Flash without a panel never tries the panel here and opens the device directly; the second
  // argument tells Connect whether a monitor follows.
  if (!o.direct && o.device.empty() && command != "flash") {
    if (auto client = PanelClient::Connect(common.timeout, command == "monitor")) {
      return RunThroughPanel(*client, command, args, assignments, steps, step_names, switch_value,
                             clip, o);
    }
  }

  // A monitor runs until interrupted, however quiet the device is.
  const auto timeout = command == "monitor"
                           ? std::chrono::milliseconds(std::chrono::hours(24 * 365))
                           : common.timeout;
  CoreRun run(timeout, o.trace);
  // Only the long-running commands quit on signals; the others end by their timeout.
  if (command == "monitor" || command == "flash") QuitOnSignals(run);
  // Failing to open the device returns its exit status before any command runs.
  if (const int rc = run.Open(o.device)) return rc;

  session::Session& core = run.core();
  constexpr auto kOrigin = session::Origin::kCommandLine;
  if (command == "info") return CmdInfo(run, o);
  if (command == "get") return CmdGet(run, o);
  // Steps are checked before plain set, since both use the command "set".
  if (command == "toggle") return CmdRelative(run, steps, step_names, true);
  if (command == "set" && !steps.empty()) return CmdRelative(run, steps, step_names, false);
  if (command == "set") return CmdSet(run, assignments, args);
  if (command == "mix") {
    // The lambda captures core and switch_value by reference; CmdOperation calls it before
    // returning, while both are still alive.
    return CmdOperation(run, [&](auto done) {
      switch_value < 0 ? core.ToggleMix(kOrigin, done)
                       : core.SetMix(switch_value != 0, kOrigin, done);
    });
  }
  if (command == "charge") {
    return CmdOperation(run, [&](auto done) { core.SetCharge(switch_value != 0, kOrigin, done); });
  }
  if (command == "try-listen") {
    return CmdOperation(run, [&](auto done) { core.TryListen(clip, kOrigin, done); });
  }
  if (command == "flash") return RunFlash(run, image);
  // Every other command returned above, so only monitor reaches this line.
  return CmdMonitor(run, o);
}

}  // namespace
}  // namespace qz3::ctl

int main(int argc, char** argv) {
  // The version request is handled before ParseOptions, which has no version option and refuses
  // any unknown word starting with "--".
  if (qz3::PrintVersionIfAsked("qz3ctl", argc, argv)) return 0;
  return qz3::ctl::Run(argc, argv);
}
