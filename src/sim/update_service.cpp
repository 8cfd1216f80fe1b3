/*
 * Answers an update-check endpoint and serves configured files through a LoopbackHttpServer;
 * answers and faults can be changed while it runs. Start optionally builds a TLS layer, then gives
 * the server a callback into Handle. Handle records each request, sends the service path to
 * AnswerCheck and looks every other path up in files_. AnswerCheck reads the JSON query, finds the
 * ReleaseOffer for its type and builds the answer, taking size and checksum from the file served
 * at the offer's path. Every answer passes through Apply, and one mutex, held for the whole of
 * Handle, guards all configuration and recorded requests.
 */
#include "sim/update_service.h"

#include <json/reader.h>
#include <json/writer.h>

#include "protocol/firmware_checksum.h"

namespace qz3::sim {
namespace {

constexpr const char* kPanelType = "panel-qz3-release";

std::string JsonText(const Json::Value& value) {
  Json::StreamWriterBuilder builder;
  // Compact output, with UTF-8 written as-is rather than escaped, so descriptions arrive exactly
  // as set.
  builder["indentation"] = "";
  builder["emitUTF8"] = true;
  return Json::writeString(builder, value);
}

HttpResponse JsonAnswer(const Json::Value& value, int status = 200) {
  HttpResponse r;
  r.status = status;
  r.content_type = "application/json;charset=UTF-8";
  r.body = JsonText(value);
  return r;
}

ServedFile Served(std::string body, std::string content_type) {
  ServedFile file;
  file.body = std::move(body);
  file.content_type = std::move(content_type);
  return file;
}

Json::Value Status(const char* status) {
  Json::Value v(Json::objectValue);
  v["status"] = status;
  return v;
}

}  // namespace

// A linear congruential generator with a fixed seed. Each byte is the top 8 bits of the 32-bit
// state, whose low bits repeat with short periods. The same size always gives the same bytes, so
// checksums stay the same from run to run.
std::vector<uint8_t> DemoFirmwareImage(size_t size) {
  std::vector<uint8_t> image(size);
  uint32_t x = 0x51A3C0DEu;
  for (auto& b : image) {
    x = x * 1664525u + 1013904223u;
    b = static_cast<uint8_t>(x >> 24);
  }
  return image;
}

UpdateService::UpdateService() = default;

// The server stops here while the maps and the mutex that Handle uses still exist.
UpdateService::~UpdateService() {
  Stop();
}

// The TLS maker runs before any server exists, and its error returns without creating one. The PEM
// is stored under the lock because authority_pem() may be read from another thread.
Error UpdateService::Start(const Options& options) {
  std::unique_ptr<ServerTls> layer;
  if (options.https) {
    auto tls = options.https(options.certificate_names);
    if (!tls) return tls.error();
    layer = std::move(tls->layer);
    std::lock_guard lock(mutex_);
    authority_pem_ = std::move(tls->authority_pem);
  }
  server_ = std::make_unique<LoopbackHttpServer>(
      [this](const HttpRequest& request) { return Handle(request); });
  return server_->Start(options.port, std::move(layer));
}

void UpdateService::Stop() {
  if (server_) server_->Stop();
}

// Empty until Start has created the server.
std::string UpdateService::base_url() const {
  return server_ ? server_->base_url() : std::string();
}

std::string UpdateService::service_url() const {
  return base_url() + kServicePath;
}

std::string UpdateService::authority_pem() const {
  std::lock_guard lock(mutex_);
  return authority_pem_;
}

void UpdateService::SetRelease(const std::string& type, ReleaseOffer offer) {
  std::lock_guard lock(mutex_);
  releases_[type] = std::move(offer);
}

void UpdateService::RemoveRelease(const std::string& type) {
  std::lock_guard lock(mutex_);
  releases_.erase(type);
}

void UpdateService::SetFile(const std::string& path, ServedFile file) {
  std::lock_guard lock(mutex_);
  files_[path] = std::move(file);
}

void UpdateService::SetServiceFault(ServeFault fault) {
  std::lock_guard lock(mutex_);
  service_fault_ = fault;
}

void UpdateService::OfferFirmware(const std::vector<uint8_t>& image, const std::string& version,
                                  const std::string& description) {
  // Version "2.1" gives "/firmware/qz3-2.1.bin". Because the path is local, AnswerCheck adds the
  // base URL, size and checksum from these bytes.
  const std::string path = "/firmware/qz3-" + version + ".bin";
  SetFile(path, Served(std::string(image.begin(), image.end()), "application/octet-stream"));
  ReleaseOffer offer;
  offer.software_version = version;
  offer.hardware_version = "1.0";
  offer.description = description;
  offer.url_path = path;
  // SetFile and SetRelease lock separately, so a request arriving between them sees the file but
  // not yet the offer.
  SetRelease("qz3-release", offer);
}

// The link file holds one URL in angle brackets. With an empty link it points to base_url() plus
// "/Download", and base_url() is empty before Start.
void UpdateService::OfferPanel(const std::string& version, const std::string& link) {
  if (link.empty()) {
    SetFile("/Download",
            Served("<html><body><h1>Orbel panel " + version + "</h1></body></html>", "text/html"));
  }
  SetFile("/panel/link.txt",
          Served("<" + (link.empty() ? base_url() + "/Download" : link) + ">", "text/plain"));
  ReleaseOffer offer;
  offer.software_version = version;
  offer.hardware_version = "1.0.0";
  offer.description = "Orbel panel " + version;
  offer.url_path = "/panel/link.txt";
  // AnswerCheck computes no checksum for this type.
  SetRelease(kPanelType, offer);
}

std::vector<RecordedRequest> UpdateService::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void UpdateService::ClearRequests() {
  std::lock_guard lock(mutex_);
  requests_.clear();
}

// Cut-offs are counted down on the fault passed by reference. With cut_off_first 2, the first two
// answers are cut and the third goes through, or stalls if stall is set. The delay is set on every
// answer. Callers hold mutex_, which guards the decrement.
HttpResponse UpdateService::Apply(ServeFault& fault, HttpResponse answer) {
  if (fault.cut_off_first > 0) {
    --fault.cut_off_first;
    answer.action = HttpResponse::Action::kCutOff;
  } else if (fault.stall) {
    answer.action = HttpResponse::Action::kStall;
  }
  answer.delay = fault.delay;
  return answer;
}

HttpResponse UpdateService::Handle(const HttpRequest& request) {
  std::lock_guard lock(mutex_);
  // Recording happens before routing, so requests that end in a 404 are recorded too. The observer
  // runs under mutex_, which is not recursive, so it must not call this object's locking methods.
  requests_.push_back({request.raw, request.method, request.target, request.body});
  if (observer_) observer_(requests_.back());
  // Routing ignores the query string: "/admin/appios?x=1" matches kServicePath.
  const std::string path = request.target.substr(0, request.target.find('?'));
  if (path == kServicePath) return AnswerCheck(request);
  const auto file = files_.find(path);
  // Unknown paths get a 404 with no fault applied.
  if (file == files_.end()) {
    HttpResponse r;
    r.status = 404;
    r.content_type = "text/html";
    r.body = "<html><head><title>404 Not Found</title></head><body>Not Found</body></html>";
    return r;
  }
  HttpResponse r;
  r.status = file->second.status;
  r.content_type = file->second.content_type;
  r.location = file->second.location;
  r.body = file->second.body;
  // The file's own fault applies here, not the service fault.
  return Apply(file->second.fault, r);
}

HttpResponse UpdateService::AnswerCheck(const HttpRequest& request) {
  // The body is one form field, json, holding raw JSON.
  Json::Value query;
  const std::string_view body = request.body;
  // Only a POST body starting with "json=" is read. The text after those five bytes is parsed
  // without URL-decoding.
  bool readable = request.method == "POST" && body.starts_with("json=");
  if (readable) {
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string errors;
    try {
      // The request counts as readable only if the text is an object whose parameters object has a
      // string type. A parse that throws also counts as unreadable.
      readable = reader->parse(body.data() + 5, body.data() + body.size(), &query, &errors) &&
                 query.isObject() && query["parameters"].isObject() &&
                 query["parameters"]["type"].isString();
    } catch (const std::exception&) {
      readable = false;
    }
  }
  // An unreadable request still gets HTTP 200, with the bad-request status in the JSON and the
  // service fault applied.
  if (!readable) {
    Json::Value v = Status(kStatusBadRequest);
    v["description"] = "bad request";
    return Apply(service_fault_, JsonAnswer(v));
  }
  const Json::Value& parameters = query["parameters"];
  const std::string type = parameters["type"].asString();
  const auto found = releases_.find(type);
  if (found == releases_.end()) return Apply(service_fault_, JsonAnswer(Status(kStatusNothingNew)));
  const ReleaseOffer& offer = found->second;
  const Json::Value& current = parameters["softwareVersion"];
  // If the offer is "1.2" and the request's softwareVersion is "1.2", the answer is nothing-new,
  // sent with the offer's http_status. A missing or non-string version always gets the full offer.
  if (!offer.offer_same_version && current.isString() &&
      current.asString() == offer.software_version) {
    Json::Value v = Status(kStatusNothingNew);
    v["softwareVersion"] = offer.software_version;
    return Apply(service_fault_, JsonAnswer(v, offer.http_status));
  }
  // A raw answer skips all field building, including size and checksum.
  if (offer.raw_answer) {
    HttpResponse r;
    r.status = offer.http_status;
    r.content_type = "application/json;charset=UTF-8";
    r.body = *offer.raw_answer;
    return Apply(service_fault_, r);
  }
  // Only a path starting with "/" is looked up and given the base URL. Any other url_path goes out
  // as given, with size 0 unless set and no computed checksum.
  const bool local = offer.url_path.starts_with("/");
  const auto file = local ? files_.find(offer.url_path) : files_.end();
  Json::Value v = Status(offer.status.c_str());
  v["description"] = offer.description;
  v["softwareVersion"] = offer.software_version;
  v["hardwareVersion"] = offer.hardware_version;
  v["urlPath"] = local ? server_->base_url() + offer.url_path : offer.url_path;
  // An explicit filesize is sent even if it differs from the served bytes. Otherwise the body
  // length is used, or 0 when there is no local file.
  uint64_t size = offer.filesize.value_or(file != files_.end() ? file->second.body.size() : 0);
  v["filesize"] = Json::UInt64(size);
  if (offer.checksum) {
    v["checksum"] = *offer.checksum;
  } else if (type != kPanelType && file != files_.end()) {
    const auto& bytes = file->second.body;
    v["checksum"] = protocol::FirmwareChecksumText(protocol::FirmwareChecksum(
        std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size())));
  }
  return Apply(service_fault_, JsonAnswer(v, offer.http_status));
}

}  // namespace qz3::sim
