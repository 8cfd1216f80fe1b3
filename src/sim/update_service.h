// A stand-in for the maker's update service, for tests and the demo: answers the checkVersion
// request on "/admin/appios" for the firmware ("qz3-release") and the panel
// ("panel-qz3-release"), and serves firmware images, link files and a download page. It runs
// in-process on 127.0.0.1, over http or https (with a test authority made at start, by the
// TLS layer of sim/loopback_tls.h), and can be told what to answer and how to fail.
// Thread-safe: it may be reconfigured while it runs.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "sim/loopback_http_server.h"

namespace qz3::sim {

inline constexpr const char* kServicePath = "/admin/appios";
inline constexpr const char* kStatusOffered = "112304";
// What this service answers when it has nothing newer; the panel takes any other status alike.
inline constexpr const char* kStatusNothingNew = "112300";
// An answer to a request it cannot read.
inline constexpr const char* kStatusBadRequest = "112400";

// How one place (the service or a file) misbehaves.
struct ServeFault {
  int cut_off_first = 0;               // the first N requests are closed without an answer
  std::chrono::milliseconds delay{0};  // every answer comes this late
  bool stall = false;                  // no answer ever (until the service stops)
};

struct ServedFile {
  std::string body;
  int status = 200;
  std::string content_type = "application/octet-stream";
  std::string location;  // a "Location" header line, for redirects (status 302)
  ServeFault fault;
};

// The answer to checkVersion for one release type.
struct ReleaseOffer {
  std::string status = kStatusOffered;
  std::string software_version;
  std::string hardware_version;
  std::string description;  // UTF-8
  // The image or link file; a path beginning with "/" is this service's own (base URL put in
  // front).
  std::string url_path;
  // "filesize" and "checksum": by default the size and FirmwareChecksumText of the file served
  // here at url_path (the checksum for the firmware only).
  std::optional<uint64_t> filesize;
  std::optional<std::string> checksum;
  // A request whose "softwareVersion" equals software_version gets kStatusNothingNew, unless
  // this is set.
  bool offer_same_version = false;
  // Sent as it is, instead of the JSON made from the fields above.
  std::optional<std::string> raw_answer;
  int http_status = 200;
  ServeFault fault;
};

// The https of the service: its TLS layer and the PEM certificate of the authority a client
// trusts.
struct ServiceTls {
  std::unique_ptr<ServerTls> layer;
  std::string authority_pem;
};
using ServiceTlsMaker = std::function<Result<ServiceTls>(const std::vector<std::string>& names)>;

struct RecordedRequest {
  std::string raw;  // exactly as received
  std::string method;
  std::string target;
  std::string body;
};

class UpdateService {
 public:
  struct Options {
    // Serves https with the layer this makes for certificate_names (MakeTestServiceTls of
    // sim/loopback_tls.h); plain http when empty.
    ServiceTlsMaker https;
    // The names the https certificate is made for.
    std::vector<std::string> certificate_names = {"127.0.0.1", "localhost"};
    uint16_t port = 0;  // 0: any free port
  };

  UpdateService();
  ~UpdateService();

  Error Start(const Options& options);
  void Stop();

  std::string base_url() const;     // "http://127.0.0.1:PORT" (https with Options::https)
  std::string service_url() const;  // base_url() + "/admin/appios"
  // With https: the PEM certificate of the test authority that signed the server's.
  std::string authority_pem() const;

  // The answer for a release type; a type without one gets kStatusNothingNew.
  void SetRelease(const std::string& type, ReleaseOffer offer);
  void RemoveRelease(const std::string& type);
  // A file at `path` ("/firmware/qz3.bin"); other paths get a 404 page.
  void SetFile(const std::string& path, ServedFile file);
  // How the checkVersion request itself misbehaves, for every type.
  void SetServiceFault(ServeFault fault);

  // Shorthands, once started: the firmware `image` at "/firmware/qz3-VERSION.bin", offered as
  // `version`; and a newer panel `version` whose link file "/panel/link.txt" holds `link` in
  // angle brackets (or, when `link` is empty, this service's own download page "/Download").
  void OfferFirmware(const std::vector<uint8_t>& image, const std::string& version,
                     const std::string& description);
  void OfferPanel(const std::string& version, const std::string& link = {});

  std::vector<RecordedRequest> requests() const;
  void ClearRequests();
  // Called with each request as it arrives, on the connection's thread; set before Start.
  void set_request_observer(std::function<void(const RecordedRequest&)> observer) {
    observer_ = std::move(observer);
  }

 private:
  HttpResponse Handle(const HttpRequest& request);
  HttpResponse AnswerCheck(const HttpRequest& request);
  HttpResponse Apply(ServeFault& fault, HttpResponse answer);

  mutable std::mutex mutex_;
  std::map<std::string, ReleaseOffer> releases_;
  std::map<std::string, ServedFile> files_;
  ServeFault service_fault_;
  std::vector<RecordedRequest> requests_;
  std::string authority_pem_;
  std::function<void(const RecordedRequest&)> observer_;
  std::unique_ptr<LoopbackHttpServer> server_;  // last: stopped before the rest goes
};

// A deterministic image of `size` bytes for the demo and tests.
std::vector<uint8_t> DemoFirmwareImage(size_t size);

}  // namespace qz3::sim
