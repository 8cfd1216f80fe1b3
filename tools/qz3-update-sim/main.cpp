// qz3-update-sim: a stand-in for the maker's update service on 127.0.0.1, for tests and the demo.
#include <signal.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/device_info.h"
#include "sim/loopback_tls.h"
#include "sim/update_service.h"
#include "text/error_text.h"
#include "version_option.h"

namespace {

using qz3::sim::ReleaseOffer;
using qz3::sim::ServeFault;
using qz3::sim::UpdateService;

constexpr const char* kUsage = R"(Usage: qz3-update-sim [OPTION]...
Serves a stand-in of the Orbel update service on 127.0.0.1: the checkVersion request on
/admin/appios for the firmware ("qz3-release") and the panel ("panel-qz3-release"), the
firmware image, the panel's link file and a download page.

Service:
  --port N                 listen on port N (default 0: any free port)
  --https                  serve https, with a test certificate authority made at start
  --cert-name NAME         a name of the https certificate; repeat for more (default:
                           127.0.0.1 and localhost)
  --ca-out PATH            write the test authority's certificate (PEM) to PATH, for
                           QZ3_UPDATE_CA_FILE
  --ready-file PATH        write the service URL into PATH once listening, and remove
                           it at exit
  --log                    write one line per request to stderr
  --service-cut-off N      close the first N checkVersion requests without an answer
  --service-delay MS       answer checkVersion this late
  --service-stall          never answer checkVersion

Firmware ("qz3-release"):
  --firmware FILE          the image to offer (default: a generated image)
  --firmware-size N        size of the generated image (default 98304)
  --firmware-version V     the version offered (default 1.0.3); a device that reports it
                           already is told that nothing is new
  --firmware-description TEXT
                           what the new firmware improves (default: 修复已知问题)
  --no-firmware            offer no firmware
  --firmware-status TEXT   the answer's "status" (default 112304: a newer one exists)
  --firmware-filesize N    the answer's "filesize" (default: the image's size)
  --firmware-checksum TEXT the answer's "checksum" (default: the image's)
  --firmware-url URL       the answer's "urlPath" (default: the image served here)
  --firmware-answer TEXT   answer the firmware's checkVersion with TEXT as it is
  --firmware-cut-off N     close the first N downloads of the image without an answer
  --firmware-delay MS      answer each download this late
  --firmware-stall         never answer a download

Panel ("panel-qz3-release"):
  --panel-version V        offer a newer panel V (default: no newer panel)
  --panel-link URL         the link in the link file (default: this service's /Download)
  --panel-filesize N       the answer's "filesize" (default: the link file's size)

  --help                   show this text and exit
  --version                show the version and exit

Prints "QZ3_UPDATE_URL=URL" (and "QZ3_UPDATE_CA_FILE=PATH" with --ca-out) on stdout once
listening, then runs until SIGINT or SIGTERM. Numbers are decimal.
)";

// Every malformed command line ends here with exit status 2. Because it never returns, the value
// lambda and Number need no value after calling it.
[[noreturn]] void UsageError(const std::string& message) {
  std::fprintf(stderr, "qz3-update-sim: %s (see --help)\n", message.c_str());
  std::exit(2);
}

// Accepts only a whole decimal string from 0 to max. from_chars must consume every character, so
// "12x" fails, and a value past long long fails through ec. A leading minus parses but is rejected
// as negative. For example, Number("--port", "70000", 65535) exits with "--port wants a number
// from 0 to 65535, not '70000'".
long long Number(std::string_view option, std::string_view text, long long max) {
  long long value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || value < 0 ||
      value > max) {
    UsageError(std::string(option) + " wants a number from 0 to " + std::to_string(max) +
               ", not '" + std::string(text) + "'");
  }
  return value;
}

// Writes PATH.tmp beside PATH, then renames it over PATH. A reader polling PATH therefore sees no
// file or the whole content, never a half-written one. Returns false if the flush or the rename
// fails; the .tmp file then stays behind.
bool WriteFileAtomically(const std::string& path, const std::string& content) {
  const std::string temporary = path + ".tmp";
  {
    // The inner scope closes the stream before the rename, so every byte is in the file by the
    // time PATH appears.
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << content;
    if (!out.flush()) return false;
  }
  return std::rename(temporary.c_str(), path.c_str()) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (qz3::PrintVersionIfAsked("qz3-update-sim", argc, argv)) return 0;
  UpdateService::Options options;
  std::vector<std::string> cert_names;
  std::string ca_out, ready_file, firmware_file;
  bool log = false, no_firmware = false;
  // The generated image defaults to kFirmwareImageMax bytes. This size is not used when --firmware
  // names a file.
  size_t firmware_size = qz3::protocol::kFirmwareImageMax;
  ReleaseOffer firmware;
  firmware.software_version = "1.0.3";
  firmware.description = "修复已知问题";
  ServeFault firmware_fault, service_fault;
  std::string panel_version, panel_link;
  std::optional<uint64_t> panel_filesize;

  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Consumes the next argument by advancing i, so the loop does not see it again. An option at
    // the end of the line with no value exits through UsageError.
    const auto value = [&]() -> std::string {
      if (i + 1 >= argc) UsageError(arg + " needs a value");
      return argv[++i];
    };
    // Delays are capped at 3600000 ms, one hour.
    const auto ms = [&] { return std::chrono::milliseconds(Number(arg, value(), 3600000)); };
    // Options apply in order, and a repeated option keeps its last value. --cert-name is the
    // exception: its values accumulate.
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (arg == "--port") {
      // The bound 65535 fits uint16_t, so the cast cannot truncate. 0 is allowed and means any
      // free port.
      options.port = static_cast<uint16_t>(Number(arg, value(), 65535));
    } else if (arg == "--https") {
      options.https = qz3::sim::MakeTestServiceTls;
    } else if (arg == "--cert-name") {
      cert_names.push_back(value());
    } else if (arg == "--ca-out") {
      ca_out = value();
    } else if (arg == "--ready-file") {
      ready_file = value();
    } else if (arg == "--log") {
      log = true;
    } else if (arg == "--service-cut-off") {
      service_fault.cut_off_first = static_cast<int>(Number(arg, value(), 1000000));
    } else if (arg == "--service-delay") {
      service_fault.delay = ms();
    } else if (arg == "--service-stall") {
      service_fault.stall = true;
    } else if (arg == "--firmware") {
      firmware_file = value();
    } else if (arg == "--firmware-size") {
      // 16 << 20 is 16777216 bytes, the largest image that can be generated.
      firmware_size = static_cast<size_t>(Number(arg, value(), 16 << 20));
    } else if (arg == "--firmware-version") {
      firmware.software_version = value();
    } else if (arg == "--firmware-description") {
      firmware.description = value();
    } else if (arg == "--no-firmware") {
      no_firmware = true;
    } else if (arg == "--firmware-status") {
      firmware.status = value();
    } else if (arg == "--firmware-filesize") {
      // 1LL << 40 is 1099511627776. The filesize in the answer is set independently of the image
      // actually served.
      firmware.filesize = static_cast<uint64_t>(Number(arg, value(), 1LL << 40));
    } else if (arg == "--firmware-checksum") {
      firmware.checksum = value();
    } else if (arg == "--firmware-url") {
      firmware.url_path = value();
    } else if (arg == "--firmware-answer") {
      firmware.raw_answer = value();
    } else if (arg == "--firmware-cut-off") {
      firmware_fault.cut_off_first = static_cast<int>(Number(arg, value(), 1000000));
    } else if (arg == "--firmware-delay") {
      firmware_fault.delay = ms();
    } else if (arg == "--firmware-stall") {
      firmware_fault.stall = true;
    } else if (arg == "--panel-version") {
      panel_version = value();
    } else if (arg == "--panel-link") {
      panel_link = value();
    } else if (arg == "--panel-filesize") {
      panel_filesize = static_cast<uint64_t>(Number(arg, value(), 1LL << 40));
    } else {
      UsageError("unknown option " + arg);
    }
  }
  // Given names replace the service's defaults rather than adding to them. With no --cert-name the
  // defaults stay.
  if (!cert_names.empty()) options.certificate_names = cert_names;

  std::vector<uint8_t> image;
  // A file that cannot be opened is a usage error with status 2. An empty file is still accepted
  // and served as an empty image.
  if (!firmware_file.empty()) {
    std::ifstream in(firmware_file, std::ios::binary);
    if (!in) UsageError("cannot read " + firmware_file);
    // istreambuf_iterator copies raw bytes without skipping whitespace, so binary images arrive
    // intact.
    image.assign(std::istreambuf_iterator<char>(in), {});
  } else {
    image = qz3::sim::DemoFirmwareImage(firmware_size);
  }

  // SIGINT and SIGTERM are taken by sigwait below; no thread of the service sees them.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  // The mask is set before service.Start, so threads created later inherit it. sigwait also needs
  // the signals blocked to collect them.
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  UpdateService service;
  if (log) {
    service.set_request_observer([](const qz3::sim::RecordedRequest& r) {
      std::fprintf(stderr, "%s %s (%zu body bytes)\n", r.method.c_str(), r.target.c_str(),
                   r.body.size());
    });
  }
  // An Error that tests true means the service did not start. Files and releases are registered
  // only after a successful Start.
  if (const qz3::Error error = service.Start(options)) {
    std::fprintf(stderr, "qz3-update-sim: %s\n", qz3::text::ErrorText(error).c_str());
    return 1;
  }
  if (!no_firmware) {
    // With the default version this path is /firmware/qz3-1.0.3.bin. --firmware-url changes only
    // what the answer advertises; the image is still served at this path.
    const std::string path = "/firmware/qz3-" + firmware.software_version + ".bin";
    qz3::sim::ServedFile file;
    file.body.assign(image.begin(), image.end());
    file.fault = firmware_fault;
    service.SetFile(path, file);
    // The advertised URL falls back to the served path only when --firmware-url was not given.
    if (firmware.url_path.empty()) firmware.url_path = path;
    firmware.hardware_version = "1.0";
    service.SetRelease("qz3-release", firmware);
  }
  if (!panel_version.empty()) {
    // The panel's link file is offered whenever a panel version is given. A separate panel release
    // entry is registered only when --panel-filesize is also set.
    service.OfferPanel(panel_version, panel_link);
    if (panel_filesize) {
      ReleaseOffer panel;
      panel.software_version = panel_version;
      panel.hardware_version = "1.0.0";
      panel.description = "Orbel panel " + panel_version;
      panel.url_path = "/panel/link.txt";
      panel.filesize = panel_filesize;
      service.SetRelease("panel-qz3-release", panel);
    }
  }
  service.SetServiceFault(service_fault);

  // The authority certificate is written before the URL is printed. A reader that sees
  // QZ3_UPDATE_URL can therefore already load QZ3_UPDATE_CA_FILE.
  if (!ca_out.empty() && !WriteFileAtomically(ca_out, service.authority_pem())) {
    std::fprintf(stderr, "qz3-update-sim: cannot write %s\n", ca_out.c_str());
    return 1;
  }
  std::printf("QZ3_UPDATE_URL=%s\n", service.service_url().c_str());
  if (!ca_out.empty()) std::printf("QZ3_UPDATE_CA_FILE=%s\n", ca_out.c_str());
  // stdout is fully buffered when it is a pipe, so the flush makes the lines reach a waiting
  // parent now rather than at exit.
  std::fflush(stdout);
  // The ready file is written last. Its existence therefore implies that everything above is in
  // place, including the printed lines.
  if (!ready_file.empty() && !WriteFileAtomically(ready_file, service.service_url() + "\n")) {
    std::fprintf(stderr, "qz3-update-sim: cannot write %s\n", ready_file.c_str());
    return 1;
  }

  int signal_number = 0;
  // Blocks until SIGINT or SIGTERM arrives. Which of the two arrived does not change the shutdown.
  sigwait(&stop_signals, &signal_number);
  service.Stop();
  // The ready file is removed only after Stop returns, so a watcher that sees it vanish knows the
  // service has stopped.
  if (!ready_file.empty()) std::filesystem::remove(ready_file);
  return 0;
}
