// qz3-sim: a simulated Orbel on the virtual device bus, for tests and the demo mode.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "link/vhid.h"
#include "sim/vhid_server.h"
#include "text/error_text.h"
#include "text/gbk.h"
#include "version_option.h"

namespace {

using qz3::sim::SimConfig;
using qz3::sim::VhidServer;
using qz3::sim::VhidServerOptions;

constexpr const char* kUsage = R"(Usage: qz3-sim [OPTION]...
Serves a simulated Orbel microphone on the virtual device bus.

Where:
  --socket PATH            listen on PATH (default: $QZ3_VHID_DIR/NAME)
  --name NAME              socket file name in $QZ3_VHID_DIR (default: qz3-sim.sock)
  --ready-file PATH        write the socket path into PATH once listening, remove it
                           at exit (otherwise "listening on PATH" is printed on stdout)
  --log                    write one line per packet received, and the faults, to stderr
  --record FILE            write every output report the host sends into FILE, as it came
                           (report id first), in hexadecimal, one report per line
  --state-log FILE         write what the device holds into FILE: a line at start and one
                           after every output report that changed it, each the steady
                           clock (CLOCK_MONOTONIC) in nanoseconds, then setting=HEX
                           advanced=HEX texiao=HEX mix=N charge=N

Identification:
  --device-name TEXT       name (default: Orbel)
  --model TEXT             model (default: QZ3)
  --manufacturer TEXT      manufacturer (default: Velmar)
  --serial TEXT            serial number, at least 11 characters (default: QZ3A24120001)
  --firmware VERSION       firmware version (default: 1.0.2; 1.0.1 and older use the
                           20-byte advanced record)
  --hardware VERSION       hardware version (default: 1.0)
  --flashed-firmware VER   version reported after a confirmed firmware write (default: 1.0.3)
  --cp-serial TEXT         CP serial, at most 30 characters (default: CP2412000001)
  --vendor ID              vendor id in the hello (default: 0x0416)
  --product ID             product id in the hello (default: 0x1292)

Device state:
  --setting LIST           setting record, 18 comma-separated numbers
  --advanced LIST          advanced record, 23 comma-separated numbers
  --texiao LIST            host-effect record, 7 comma-separated numbers
  --preset-names LIST      six comma-separated quick preset names, at most 10 bytes each
  --battery-value N        battery in hundredths of a volt (default: 410)

Reports:
  --input-length N         input report length with the report-id byte, 17 to 4097
                           (default: 65)
  --output-length N        output report length with the report-id byte, 65 to 4097
                           (default: 65)
  --latency MS             delay of each answer after the host's write (default: 0)
  --gap MS                 pause between the reports of one packet (default: 0)
  --battery MS             send the battery report every MS (default: 0, never)
  --params MS              send the parameter report every MS (default: 0, never)
  --close-after N          close the first connection after N host reports (a removal)
  --close-every            with --close-after: cut every connection, not only the first
  --shared                 a shared node, as hidraw is: any number of hosts at once, each
                           one's reports reach the device, the device's go to all of them

Faults (probabilities from 0 to 1, drawn from the seeded generator):
  --drop P                 a packet is not sent
  --repeat P               each report of a packet is sent twice in a row
  --corrupt P              one byte of a packet is altered (its checksum fails)
  --split P                a packet goes out in pieces cut at random points, each a
                           shorter report of its own
  --seed N                 seed of the generator (default: 1)
  --silent                 read everything, answer nothing

Firmware writing:
  --unlock                 ask for the unlock exchange before accepting the start command
  --data-shortfall N       report N bytes fewer than each data block carried
  --data-status2-every N   answer every N-th data block with status 2
  --data-status S          answer every data block with status S
  --data-silent            take data blocks but never acknowledge them
  --unlock-result R        result of 0x95 for a right answer (default: 1)
  --select-result R        result of 0x96 (default: 1)
  --start-result R         result of 0x90 (default: 1)
  --erase-result R         result of 0x91 (default: 1)
  --over-result R          result of 0x93 for a complete image (default: 1)

  --help                   show this text and exit
  --version                show the version and exit

Numbers may be given in decimal or, with 0x, in hexadecimal. Texts are given in UTF-8 and
sent in GBK, as the device sends its texts; length limits count GBK bytes. The simulator runs until SIGINT or SIGTERM and then removes its socket.
)";

// Read by the signal handler; it is set only while `server` is alive, and cleared before the
// server is destroyed.
std::atomic<VhidServer*> g_server{nullptr};

// Only asks the server to stop; `Run` then returns and `main` does the cleanup outside the
// handler.
void OnSignal(int) {
  if (VhidServer* server = g_server.load()) server->RequestStop();
}

// Report lengths below these cannot carry the link. In reports of 8 packet bytes the zero
// padding of the device's texts gives two identical reports in a row, and the host rightly
// drops the second as a repeat; 16 bytes a report is the shortest the tests bring up. The host
// writes each packet in one report, and its longest (an accessory packet with a 52-byte
// application payload) has 64 bytes.
constexpr long long kMinInputLength = 17;
// Text appended to the usage error when `--input-length` is below the minimum, so the message
// gives the reason.
constexpr const char* kMinInputLengthWhy =
    "reports shorter than 17 bytes cut the device's packets into pieces of which two in a row "
    "can be identical, and the host drops the second as a repeat";
constexpr long long kMinOutputLength = 65;
constexpr const char* kMinOutputLengthWhy =
    "the host writes each packet in one report, and its longest packet has 64 bytes";

// Usage errors end with status 2; failures at run time (output files, socket, ready file) end with
// status 1.
[[noreturn]] void UsageError(const std::string& message) {
  std::fprintf(stderr, "qz3-sim: %s (see --help)\n", message.c_str());
  std::exit(2);
}

// Decimal or 0x-prefixed hexadecimal, the whole text, within [min, max].
long long ParseInteger(std::string_view option, std::string_view text, long long min,
                       long long max) {
  // A "0x" or "0X" prefix switches to base 16 only when at least one digit follows; a bare "0x"
  // stays base 10 and fails, because the 'x' is left unparsed. Example: "0x1F" gives 31.
  int base = 10;
  std::string_view digits = text;
  if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
    base = 16;
    digits.remove_prefix(2);
  }
  long long value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
  // Rejects empty text, unparsable text, trailing characters ("12a") and values outside [min,
  // max]; a leading '-' parses in base 10 and is then caught by the range check.
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() || value < min ||
      value > max) {
    UsageError(std::string(option) + " wants a number from " + std::to_string(min) + " to " +
               std::to_string(max) + ", not '" + std::string(text) + "'");
  }
  return value;
}

double ParseProbability(std::string_view option, std::string_view text) {
  const std::string copy(text);
  char* end = nullptr;
  const double value = std::strtod(copy.c_str(), &end);
  // The negated range test also rejects NaN, since every comparison with NaN is false; trailing
  // characters such as "0.5x" are rejected through `end`.
  if (copy.empty() || *end != '\0' || !(value >= 0.0 && value <= 1.0)) {
    UsageError(std::string(option) + " wants a probability from 0 to 1, not '" + copy + "'");
  }
  return value;
}

// The device's texts are GBK; the command line's are UTF-8.
std::string DeviceText(std::string_view option, std::string_view utf8) {
  // Fails when the UTF-8 text contains a character with no GBK encoding, so no option can silently
  // store a lossy text.
  auto gbk = qz3::text::Utf8ToGbk(utf8);
  if (!gbk) UsageError(std::string(option) + " holds text that GBK cannot represent");
  return *gbk;
}

// Always returns at least one part: "" gives one empty part, "1,,3" gives "1", "" and "3", and a
// trailing comma adds a final empty part.
std::vector<std::string> SplitCommas(std::string_view text) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    const size_t comma = text.find(',', start);
    // When no comma is left, `comma` is npos, so `substr` takes the rest of the text.
    parts.emplace_back(text.substr(start, comma == std::string_view::npos ? comma : comma - start));
    if (comma == std::string_view::npos) return parts;
    start = comma + 1;
  }
}

// Requires exactly N numbers, each from 0 to 255; an empty item such as in "1,,3" fails in
// ParseInteger. Example: `--texiao 1,2` fails with "wants 7 comma-separated numbers".
template <size_t N>
void ParseRecord(std::string_view option, std::string_view text, std::array<uint8_t, N>* record) {
  const auto parts = SplitCommas(text);
  if (parts.size() != N) {
    UsageError(std::string(option) + " wants " + std::to_string(N) + " comma-separated numbers");
  }
  for (size_t i = 0; i < N; ++i) {
    (*record)[i] = static_cast<uint8_t>(ParseInteger(option, parts[i], 0, 255));
  }
}

// Two lowercase digits per byte, high nibble first: 0xA5 becomes "a5".
void AppendHex(std::string* line, std::span<const uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  for (const uint8_t b : bytes) {
    line->push_back(kDigits[b >> 4]);
    line->push_back(kDigits[b & 0xF]);
  }
}

// The records and switches the device holds, as the --state-log lines show them.
std::string HeldState(const qz3::sim::SimDevice& device) {
  // The format is fixed by the usage text; the state log's change detection compares whole strings
  // of this form.
  std::string state = "setting=";
  AppendHex(&state, device.setting());
  state += " advanced=";
  AppendHex(&state, device.advanced());
  state += " texiao=";
  AppendHex(&state, device.texiao());
  state += " mix=" + std::to_string(device.mix_switch());
  state += " charge=" + std::to_string(device.charge_switch());
  return state;
}

// Writes one line and flushes it, so that a reader sees it while the simulator runs.
void WriteLine(FILE* file, const std::string& line) {
  // The flush lets a test read the line while the simulator is still running.
  std::fputs(line.c_str(), file);
  std::fputc('\n', file);
  std::fflush(file);
}

FILE* OpenOutput(const std::string& path) {
  // Mode "w" truncates an existing file; failing to open it ends the program with status 1 before
  // the socket is created.
  FILE* file = std::fopen(path.c_str(), "w");
  if (!file) {
    std::fprintf(stderr, "qz3-sim: cannot write %s: %s\n", path.c_str(), std::strerror(errno));
    std::exit(1);
  }
  return file;
}

// Returns false when opening, writing, closing or renaming fails; the caller reports errno.
bool WriteReadyFile(const std::string& path, const std::string& content) {
  // Written under another name and renamed, so a waiting test never reads half of it.
  const std::string temporary = path + ".tmp";
  FILE* file = std::fopen(temporary.c_str(), "w");
  if (!file) return false;
  const bool written = std::fputs(content.c_str(), file) >= 0;
  if (std::fclose(file) != 0 || !written) return false;
  return std::rename(temporary.c_str(), path.c_str()) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Handled before option parsing, so `--version` works even alongside options that would fail to
  // parse.
  if (qz3::PrintVersionIfAsked("qz3-sim", argc, argv)) return 0;
  SimConfig config;
  VhidServerOptions options;
  std::string socket_path;
  std::string socket_name = "qz3-sim.sock";
  std::string ready_file;
  std::string record_file;
  std::string state_file;
  bool log = false;

  using Handler = std::function<void(std::string_view option, std::string_view value)>;
  // Each factory returns a handler bound to one field of `main`'s locals, which outlive the option
  // table built from them.
  auto path = [](std::string* field) {
    return [field](std::string_view, std::string_view v) { field->assign(v); };
  };
  auto text = [](std::string* field) {
    return [field](std::string_view o, std::string_view v) { *field = DeviceText(o, v); };
  };
  // At most one day in milliseconds (86,400,000).
  auto milliseconds = [](std::chrono::milliseconds* field) {
    return [field](std::string_view o, std::string_view v) {
      *field = std::chrono::milliseconds(ParseInteger(o, v, 0, 86'400'000));
    };
  };
  auto byte = [](uint8_t* field) {
    return [field](std::string_view o, std::string_view v) {
      *field = static_cast<uint8_t>(ParseInteger(o, v, 0, 255));
    };
  };
  auto integer = [](int* field, long long min, long long max) {
    return [field, min, max](std::string_view o, std::string_view v) {
      *field = static_cast<int>(ParseInteger(o, v, min, max));
    };
  };
  // Values from 2 up to the link's largest report are accepted; anything below `min` is refused
  // with the protocol reason. Example: `--input-length 16` is in range but fails with
  // kMinInputLengthWhy.
  auto report_length = [](uint16_t* field, long long min, const char* why) {
    return [field, min, why](std::string_view o, std::string_view v) {
      const long long n = ParseInteger(o, v, 2, qz3::link::kMaxReportLength);
      if (n < min) {
        UsageError(std::string(o) + " " + std::string(v) + " cannot carry the protocol: " + why);
      }
      *field = static_cast<uint16_t>(n);
    };
  };
  auto probability = [](double* field) {
    return [field](std::string_view o, std::string_view v) { *field = ParseProbability(o, v); };
  };
  // Giving the option engages the optional; when the option is absent, the field keeps whatever
  // VhidServerOptions starts with.
  auto id = [](std::optional<uint16_t>* field) {
    return [field](std::string_view o, std::string_view v) {
      *field = static_cast<uint16_t>(ParseInteger(o, v, 0, 0xFFFF));
    };
  };

  // `std::less<>` makes the comparator transparent, so `find` takes the string_view argument
  // without building a std::string.
  const std::map<std::string, Handler, std::less<>> with_value = {
      {"--socket", path(&socket_path)},
      {"--name", path(&socket_name)},
      {"--ready-file", path(&ready_file)},
      {"--record", path(&record_file)},
      {"--state-log", path(&state_file)},
      {"--device-name", text(&config.name)},
      {"--model", text(&config.model)},
      {"--manufacturer", text(&config.manufacturer)},
      {"--serial", text(&config.serial_number)},
      {"--firmware", text(&config.firmware_version)},
      {"--hardware", text(&config.hardware_version)},
      {"--flashed-firmware", text(&config.flashed_firmware_version)},
      {"--cp-serial", text(&config.cp_serial)},
      {"--vendor", id(&options.vendor_id)},
      {"--product", id(&options.product_id)},
      {"--setting", [&](auto o, auto v) { ParseRecord(o, v, &config.setting); }},
      {"--advanced", [&](auto o, auto v) { ParseRecord(o, v, &config.advanced); }},
      {"--texiao", [&](auto o, auto v) { ParseRecord(o, v, &config.texiao); }},
      {"--preset-names",
       [&](std::string_view o, std::string_view v) {
         // The count must match the config's array. The 10-byte limit is checked after GBK
         // conversion, so six Chinese characters take 12 bytes and are refused.
         const auto names = SplitCommas(v);
         if (names.size() != config.preset_names.size())
           UsageError(std::string(o) + " wants 6 names");
         for (size_t i = 0; i < names.size(); ++i) {
           config.preset_names[i] = DeviceText(o, names[i]);
           if (config.preset_names[i].size() > 10) {
             UsageError("preset name '" + names[i] + "' is over 10 bytes in GBK");
           }
         }
       }},
      {"--battery-value",
       [&](std::string_view o, std::string_view v) {
         // In hundredths of a volt, so 410 means 4.10 V.
         config.battery = static_cast<uint16_t>(ParseInteger(o, v, 0, 0xFFFF));
       }},
      {"--input-length",
       report_length(&config.input_report_length, kMinInputLength, kMinInputLengthWhy)},
      {"--output-length",
       report_length(&config.output_report_length, kMinOutputLength, kMinOutputLengthWhy)},
      {"--latency", milliseconds(&options.latency)},
      {"--gap", milliseconds(&options.report_gap)},
      {"--battery", milliseconds(&config.battery_period)},
      {"--params", milliseconds(&config.params_period)},
      {"--close-after", integer(&options.close_after_reports, 0, std::numeric_limits<int>::max())},
      {"--drop", probability(&config.drop)},
      {"--repeat", probability(&config.repeat)},
      {"--corrupt", probability(&config.corrupt)},
      {"--split", probability(&config.split)},
      {"--seed",
       [&](std::string_view o, std::string_view v) {
         // Any 32-bit value; the same seed repeats the same sequence of faults.
         config.seed = static_cast<uint32_t>(ParseInteger(o, v, 0, 0xFFFFFFFF));
       }},
      {"--data-shortfall", integer(&config.data_count_shortfall, 0, 255)},
      {"--data-status2-every", integer(&config.data_status2_every, 0, 1'000'000)},
      {"--data-status", integer(&config.data_other_status, 0, 255)},
      {"--unlock-result", byte(&config.unlock_result)},
      {"--select-result", byte(&config.select_result)},
      {"--start-result", byte(&config.start_result)},
      {"--erase-result", byte(&config.erase_result)},
      {"--over-result", byte(&config.over_result)},
  };
  const std::map<std::string, std::function<void()>, std::less<>> flags = {
      {"--log", [&] { log = true; }},
      {"--silent", [&] { config.silent = true; }},
      {"--unlock", [&] { config.unlock_required = true; }},
      {"--data-silent", [&] { config.data_silent = true; }},
      {"--close-every", [&] { options.close_every_connection = true; }},
      {"--shared", [&] { options.shared_node = true; }},
  };

  // `--help` prints and exits 0 wherever it appears, unless an earlier option has already exited
  // with a usage error.
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    std::string_view value;
    bool has_value = false;
    // The "--opt=value" form is split only for arguments starting with "--"; the part after the
    // first '=' is the value.
    if (const size_t eq = arg.find('='); arg.starts_with("--") && eq != std::string_view::npos) {
      value = arg.substr(eq + 1);
      arg = arg.substr(0, eq);
      has_value = true;
    }
    // Flags are looked up first and refuse an attached value such as `--log=1`.
    if (const auto flag = flags.find(arg); flag != flags.end()) {
      if (has_value) UsageError(std::string(arg) + " takes no value");
      flag->second();
      continue;
    }
    const auto option = with_value.find(arg);
    if (option == with_value.end()) UsageError("unknown option " + std::string(arg));
    // Otherwise the next argument is taken as the value whatever it looks like, even when it
    // begins with "--".
    if (!has_value) {
      if (i + 1 >= argc) UsageError(std::string(arg) + " needs a value");
      value = argv[++i];
    }
    option->second(arg, value);
  }

  if (config.data_other_status == 1) config.data_other_status = 0;  // 1 is the normal status
  // `--socket` takes precedence; only without it are QZ3_VHID_DIR and `--name` used, and the name
  // must be a bare file name.
  if (socket_path.empty()) {
    const char* dir = std::getenv(qz3::link::kVhidDirVariable);
    if (!dir || !*dir) UsageError("give --socket PATH or set QZ3_VHID_DIR");
    if (socket_name.empty() || socket_name.find('/') != std::string::npos) {
      UsageError("--name wants a file name without '/'");
    }
    socket_path = std::string(dir) + "/" + socket_name;
  }

  // `%.*s` with the size prints the string_view without needing a terminating zero.
  const auto to_stderr = [](std::string_view line) {
    std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
  };
  // The server log is set before creation; the device log is attached afterwards through
  // WithDevice.
  if (log) options.log = to_stderr;

  // Opened before the server is created, so an unwritable path ends the program before any socket
  // exists.
  FILE* record = record_file.empty() ? nullptr : OpenOutput(record_file);
  FILE* state_log = state_file.empty() ? nullptr : OpenOutput(state_file);
  auto created = VhidServer::Create(socket_path, config, options);
  if (!created) {
    std::fprintf(stderr, "qz3-sim: %s\n", qz3::text::ErrorText(created.error()).c_str());
    return 1;
  }
  std::unique_ptr<VhidServer> server = std::move(*created);
  if (log) {
    server->WithDevice([&](qz3::sim::SimDevice& device) { device.set_log(to_stderr); });
  }

  // Both files are written on the server's loop, under its lock; they stay open until exit.
  if (record || state_log) {
    server->WithDevice([&](qz3::sim::SimDevice& device) {
      const auto stamped = [](const std::string& state) {
        const auto now = std::chrono::steady_clock::now().time_since_epoch();
        return std::to_string(std::chrono::nanoseconds(now).count()) + " " + state;
      };
      // The initial state is logged once at start, then again only when a host report changes it.
      std::string held = HeldState(device);
      if (state_log) WriteLine(state_log, stamped(held));
      device.set_host_report_hook(
          [record, state_log, stamped, held, &device](std::span<const uint8_t> report) mutable {
            if (record) {
              std::string line;
              AppendHex(&line, report);
              WriteLine(record, line);
            }
            if (!state_log) return;
            std::string now_held = HeldState(device);
            if (now_held == held) return;
            held = std::move(now_held);
            WriteLine(state_log, stamped(held));
          });
    });
  }

  // Stored before the handlers are installed, so a signal arriving from then on finds the server.
  g_server.store(server.get());
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  // With SIGPIPE ignored, writing to a host that has closed its end fails with an error instead of
  // ending the process.
  signal(SIGPIPE, SIG_IGN);

  // The ready file or the "listening" line appears only after the server exists and signals are
  // handled, so whoever waits for it can connect and stop the simulator.
  if (!ready_file.empty()) {
    if (!WriteReadyFile(ready_file, socket_path + "\n")) {
      std::fprintf(stderr, "qz3-sim: cannot write %s: %s\n", ready_file.c_str(),
                   std::strerror(errno));
      return 1;
    }
  } else {
    std::printf("listening on %s\n", socket_path.c_str());
    std::fflush(stdout);
  }

  // Blocks until OnSignal calls RequestStop.
  server->Run();
  // Cleared before the reset below, so a late signal cannot reach a destroyed server.
  g_server.store(nullptr);
  server.reset();  // removes the socket file
  if (record) std::fclose(record);
  if (state_log) std::fclose(state_log);
  // Removing the ready file at exit means its presence marks a running simulator.
  if (!ready_file.empty()) std::remove(ready_file.c_str());
  return 0;
}
