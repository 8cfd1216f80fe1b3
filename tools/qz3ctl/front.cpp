// qz3ctl: the Orbel's settings from the command line.
//
// This program starts with the C++ library and jsoncpp alone, and loads libsystemd's D-Bus
// client for the commands it takes through the panel. It answers --version and --help itself,
// and while the panel runs, the commands a key press or a status bar runs many times a day:
// get, set, toggle, mix, charge, quick-preset next and previous, pad play. Everything else (and
// any of these when the panel is not on the bus, or with --direct or --device) it hands to the
// full program, qz3ctl-full, by executing it in its own place: the same process, arguments,
// input and output, so that what the user sees and the exit status are the full program's own.
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "cli_common.h"
#include "model/record_fields.h"
#include "options.h"
#include "panel_reply.h"
#include "runtime/panel_bus.h"
#include "sd_bus_library.h"
#include "session/answer_codes.h"
#include "usage.h"
#include "version_option.h"

namespace qz3::ctl {
namespace {

using session::kExitFailure;
using session::kExitOk;

// The full program: beside this one (a build tree, a portable folder), or where the package
// installs it, QZ3_FULL_FROM_BIN relative to this program's folder.
[[noreturn]] void RunFull(char** argv) {
  char folder[PATH_MAX] = {};
  const ssize_t n = ::readlink("/proc/self/exe", folder, sizeof folder - 1);
  char* const slash = n > 0 ? std::strrchr(folder, '/') : nullptr;
  if (slash == nullptr) {
    std::cerr << "qz3ctl: cannot find its own folder: " << std::strerror(errno) << "\n";
    std::exit(kExitFailure);
  }
  *slash = '\0';
  constexpr const char* kFull[] = {"qz3ctl-full", QZ3_FULL_FROM_BIN "/qz3ctl-full"};
  char path[PATH_MAX];
  int error = ENOENT;
  for (const char* full : kFull) {
    std::snprintf(path, sizeof path, "%s/%s", folder, full);
    ::execv(path, argv);  // returns only when it failed
    if (errno != ENOENT) error = errno;
  }
  std::cerr << "qz3ctl: cannot run " << path << ": " << std::strerror(error) << "\n";
  std::exit(kExitFailure);
}

// The panel may hold its name a moment before its object is there (it is starting).
constexpr auto kStartingRetry = std::chrono::milliseconds(50);

// A method call's reply or error, freed when it goes.
struct Reply {
  explicit Reply(const SdBusLibrary& library) : sd(library) {}
  Reply(const Reply&) = delete;
  Reply& operator=(const Reply&) = delete;
  ~Reply() {
    sd.message_unref(message);
    sd.error_free(&error);
  }
  void Clear() {
    message = sd.message_unref(message);
    sd.error_free(&error);
  }
  const SdBusLibrary& sd;
  sd_bus_message* message = nullptr;
  sd_bus_error error = SD_BUS_ERROR_NULL;
  int result = 0;  // negative: an error
};

class PanelBus {
 public:
  // The session bus, when the panel's name has an owner on it; nullopt otherwise (no session
  // bus, no panel on it, or no libsystemd), and the full program decides what to do.
  static std::optional<PanelBus> Connect(std::chrono::milliseconds timeout) {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (!address || !*address) return std::nullopt;
    const SdBusLibrary* sd = SdBus();
    if (sd == nullptr) return std::nullopt;
    PanelBus panel(*sd, timeout);
    if (sd->open_user(&panel.bus_) < 0) return std::nullopt;
    Reply reply(*sd);
    reply.result = sd->call_method(panel.bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                   "org.freedesktop.DBus", "NameHasOwner", &reply.error,
                                   &reply.message, "s", bus::kServiceName);
    int owned = 0;
    if (reply.result < 0 || sd->read(reply.message, "b", &owned) < 0 || !owned) {
      return std::nullopt;
    }
    return panel;
  }

  PanelBus(PanelBus&& other) noexcept
      : sd_(other.sd_), timeout_(other.timeout_), bus_(std::exchange(other.bus_, nullptr)) {}
  PanelBus(const PanelBus&) = delete;
  PanelBus& operator=(const PanelBus&) = delete;
  PanelBus& operator=(PanelBus&&) = delete;
  ~PanelBus() { sd_.flush_close_unref(bus_); }

  const SdBusLibrary& sd() const { return sd_; }

  // Calls one of the panel's methods, its arguments appended by `append`; the answer in
  // `reply`. kExitOk, or the exit status of the error, which is printed.
  int Call(const char* method, const std::function<int(sd_bus_message*)>& append, Reply* reply) {
    const auto deadline = std::chrono::steady_clock::now() + timeout_;
    while (true) {
      reply->Clear();
      const auto left = std::chrono::duration_cast<std::chrono::microseconds>(
          deadline - std::chrono::steady_clock::now());
      sd_bus_message* call = nullptr;
      reply->result = sd_.new_method_call(bus_, &call, bus::kServiceName, bus::kServicePath,
                                          bus::kServiceInterface, method);
      if (reply->result >= 0 && append) reply->result = append(call);
      if (reply->result >= 0) {
        reply->result =
            sd_.call(bus_, call, static_cast<uint64_t>(std::max<long long>(left.count(), 1000)),
                     &reply->error, &reply->message);
      }
      sd_.message_unref(call);
      // No object yet: the panel is starting. A method unknown to an object that is there is
      // not retried (the panel is older).
      const bool starting =
          reply->result < 0 &&
          sd_.error_has_name(&reply->error, "org.freedesktop.DBus.Error.UnknownObject");
      if (!starting || std::chrono::steady_clock::now() >= deadline) break;
      std::this_thread::sleep_for(kStartingRetry);
    }
    if (reply->result >= 0) return kExitOk;
    // The bus library's own failures: no answer in time is the bus's NoReply, as the panel's
    // other clients see it.
    if (reply->result == -ETIMEDOUT || sd_.error_has_name(&reply->error, SD_BUS_ERROR_TIMEOUT)) {
      return ReportBusError(SD_BUS_ERROR_NO_REPLY, "");
    }
    if (!sd_.error_is_set(&reply->error)) {
      return ReportBusError(SD_BUS_ERROR_FAILED, std::strerror(-reply->result));
    }
    return ReportBusError(reply->error.name, reply->error.message ? reply->error.message : "");
  }

  int Call(const char* method, const std::function<int(sd_bus_message*)>& append = {}) {
    Reply reply(sd_);
    return Call(method, append, &reply);
  }

 private:
  PanelBus(const SdBusLibrary& sd, std::chrono::milliseconds timeout)
      : sd_(sd), timeout_(timeout) {}
  const SdBusLibrary& sd_;
  std::chrono::milliseconds timeout_;
  sd_bus* bus_ = nullptr;
};

// Reads one array of bytes of a reply.
std::vector<uint8_t> ReadBytes(const Reply& reply) {
  const void* data = nullptr;
  size_t size = 0;
  if (reply.sd.read_array(reply.message, 'y', &data, &size) < 0 || data == nullptr) return {};
  const auto* bytes = static_cast<const uint8_t*>(data);
  return std::vector<uint8_t>(bytes, bytes + size);
}

int Get(PanelBus& panel, const Options& o) {
  Reply reply(panel.sd());
  if (const int rc = panel.Call("GetRecords", {}, &reply)) return rc;
  const std::vector<uint8_t> setting = ReadBytes(reply);
  const std::vector<uint8_t> advanced = ReadBytes(reply);
  const std::vector<uint8_t> texiao = ReadBytes(reply);
  const model::Records records = RecordsFromBytes(setting, advanced, texiao);
  o.json ? PrintJson(model::RecordsToJson(records))
         : void(std::cout << model::RecordsToText(records));
  return kExitOk;
}

// A map of field names to numbers (a{si}).
int AppendFields(const SdBusLibrary& sd, sd_bus_message* m,
                 const std::map<std::string, int>& fields) {
  int r = sd.open_container(m, 'a', "{si}");
  for (auto it = fields.begin(); r >= 0 && it != fields.end(); ++it) {
    r = sd.append(m, "{si}", it->first.c_str(), it->second);
  }
  return r < 0 ? r : sd.close_container(m);
}

// set NAME=VALUE ... or set NAME+=STEP ...; nullopt for anything else (a mix of both, a word
// that is neither), which the full program refuses with its usage error.
std::optional<int> Set(PanelBus* panel, const std::vector<std::string>& args) {
  std::map<std::string, int> values;
  std::map<std::string, int> steps;
  for (const std::string& a : args) {
    if (const auto step = model::ParseStep(a)) {
      if (!*step) return std::nullopt;
      steps[a.substr(0, a.find('=') - 1)] += (*step)->step;
      continue;
    }
    const auto assignment = model::ParseAssignment(a);
    if (!assignment) return std::nullopt;
    values[a.substr(0, a.find('='))] = assignment->value;
  }
  if (args.empty() || (!steps.empty() && !values.empty())) return std::nullopt;
  if (!panel) return kExitOk;
  const bool stepping = !steps.empty();
  return panel->Call(stepping ? "StepFields" : "SetFields", [&](sd_bus_message* m) {
    return AppendFields(panel->sd(), m, stepping ? steps : values);
  });
}

std::optional<int> Toggle(PanelBus* panel, const std::vector<std::string>& names) {
  if (names.empty()) return std::nullopt;
  for (const std::string& name : names) {
    if (!model::ParseFieldName(name)) return std::nullopt;
  }
  if (!panel) return kExitOk;
  const SdBusLibrary& sd = panel->sd();
  return panel->Call("ToggleFields", [&](sd_bus_message* m) {
    int r = sd.open_container(m, 'a', "s");
    for (auto it = names.begin(); r >= 0 && it != names.end(); ++it) {
      r = sd.append(m, "s", it->c_str());
    }
    return r < 0 ? r : sd.close_container(m);
  });
}

// mix on|off|toggle, charge on|off.
std::optional<int> Switch(PanelBus* panel, const std::string& command,
                          const std::vector<std::string>& args) {
  if (args.size() != 1) return std::nullopt;
  const std::string& word = args[0];
  if (command == "mix" && word == "toggle") return panel ? panel->Call("ToggleMix") : kExitOk;
  if (word != "on" && word != "off") return std::nullopt;
  if (!panel) return kExitOk;
  return panel->Call(command == "mix" ? "SetMix" : "SetCharge", [&](sd_bus_message* m) {
    return panel->sd().append(m, "b", static_cast<int>(word == "on"));
  });
}

// quick-preset next|previous.
std::optional<int> QuickPreset(PanelBus* panel, const std::vector<std::string>& args) {
  if (args.size() != 1 || (args[0] != "next" && args[0] != "previous")) return std::nullopt;
  if (!panel) return kExitOk;
  return panel->Call("StepQuickPreset", [&](sd_bus_message* m) {
    return panel->sd().append(m, "i", args[0] == "next" ? 1 : -1);
  });
}

// pad play SLOT: the clip the panel's pad of SLOT holds, played on the device.
std::optional<int> PadPlay(PanelBus* panel, const std::vector<std::string>& args) {
  constexpr size_t kPads = 6;
  const bool slot_word = args.size() == 2 && args[1].size() == 1 && args[1][0] >= '0' &&
                         static_cast<size_t>(args[1][0] - '0') < kPads;
  if (args.empty() || args[0] != "play" || !slot_word) return std::nullopt;
  if (!panel) return kExitOk;
  const auto slot = static_cast<size_t>(args[1][0] - '0');
  std::array<int, kPads> clips{};
  const SdBusLibrary& sd = panel->sd();
  Reply reply(sd);
  if (const int rc = panel->Call("ListPads", {}, &reply)) return rc;
  if (sd.enter_container(reply.message, 'a', "(sis)") >= 0) {
    const char* pad = nullptr;
    const char* caption = nullptr;
    int clip = 0;
    for (size_t i = 0; i < kPads && sd.read(reply.message, "(sis)", &pad, &clip, &caption) > 0;
         ++i) {
      clips[i] = clip;
    }
  }
  return panel->Call("TryListen",
                     [&](sd_bus_message* m) { return sd.append(m, "i", clips[slot]); });
}

// The command through the panel on `panel`; with none, only whether this program takes the
// command line (kExitOk) or leaves it to the full program (nullopt).
std::optional<int> Dispatch(PanelBus* panel, const Options& o) {
  const std::string& command = o.words[0];
  const std::vector<std::string> args(o.words.begin() + 1, o.words.end());
  if (command == "get") {
    if (!args.empty()) return std::nullopt;
    return panel ? Get(*panel, o) : kExitOk;
  }
  if (command == "set") return Set(panel, args);
  if (command == "toggle") return Toggle(panel, args);
  if (command == "mix" || command == "charge") return Switch(panel, command, args);
  if (command == "quick-preset") return QuickPreset(panel, args);
  if (command == "pad") return PadPlay(panel, args);
  return std::nullopt;
}

int Run(int argc, char** argv) {
  const auto parsed = ParseOptions(argc, argv);
  if (!parsed) RunFull(argv);
  const Options& o = *parsed;
  if (o.help) {
    PrintHelp();
    return kExitOk;
  }
  // The device itself, the panel followed, or a command line this program does not take: the
  // full program's.
  if (o.words.empty() || o.direct || !o.device.empty() || o.waybar || !o.format.empty() ||
      !Dispatch(nullptr, o)) {
    RunFull(argv);
  }
  const auto timeout =
      std::chrono::milliseconds(static_cast<long long>(std::ceil(o.timeout_s * 1000)));
  auto panel = PanelBus::Connect(timeout);
  if (!panel) RunFull(argv);
  return *Dispatch(&*panel, o);
}

}  // namespace
}  // namespace qz3::ctl

int main(int argc, char** argv) {
  if (qz3::PrintVersionIfAsked("qz3ctl", argc, argv)) return 0;
  return qz3::ctl::Run(argc, argv);
}
