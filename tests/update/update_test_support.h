// Shared pieces of the update tests: a stand-in service on loopback, short time-outs, and a
// trace sink that keeps what it was given.
#pragma once

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "../process_util.h"
#include "protocol/mfi.h"
#include "sim/loopback_tls.h"
#include "sim/update_service.h"
#include "text/error_text.h"
#include "text/gbk.h"
#include "update/firmware_check.h"
#include "update/firmware_offer.h"
#include "update/update_settings.h"

namespace qz3::update {
inline void PrintTo(const UpdateButtonState& state, std::ostream* out) {
  *out << "\"" << state.caption << "\" " << (state.enabled ? "enabled" : "disabled");
}
}  // namespace qz3::update

namespace qz3 {
inline void PrintTo(ErrorKind kind, std::ostream* out) {
  *out << (kind == ErrorKind::kNone ? std::string("no error")
                                    : text::ErrorText(Error(kind), text::TextLanguage::kEnglish));
}
}  // namespace qz3

namespace qz3::test {

class RecordingTrace final : public protocol::TraceSink {
 public:
  void Trace(std::string_view text) override {
    std::lock_guard lock(mutex_);
    lines_.emplace_back(text);
  }
  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

inline std::string Gbk(std::string_view utf8) {
  const auto gbk = text::Utf8ToGbk(utf8);
  EXPECT_TRUE(gbk.has_value()) << utf8;
  return gbk.value_or("");
}

// The port of a running service, as text.
inline std::string PortOf(const sim::UpdateService& service) {
  const std::string url = service.base_url();
  return url.substr(url.rfind(':') + 1);
}

// Time-outs short enough for a stalled server, long enough for a loaded machine.
inline update::HttpSettings TestHttp(RecordingTrace* trace = nullptr) {
  update::HttpSettings http;
  http.connect_timeout = std::chrono::seconds(5);
  http.stall_timeout = std::chrono::seconds(10);
  http.total_timeout = std::chrono::seconds(20);
  http.trace = trace;
  return http;
}

inline void StartService(sim::UpdateService& service, bool https = false,
                         std::vector<std::string> names = {"127.0.0.1", "localhost"}) {
  sim::UpdateService::Options options;
  if (https) options.https = sim::MakeTestServiceTls;
  options.certificate_names = std::move(names);
  const Error error = service.Start(options);
  ASSERT_FALSE(error) << text::ErrorText(error);
}

inline sim::ServeFault CutOff(int first) {
  sim::ServeFault fault;
  fault.cut_off_first = first;
  return fault;
}

inline sim::ServeFault Stall() {
  sim::ServeFault fault;
  fault.stall = true;
  return fault;
}

// A stand-in update service on 127.0.0.1 for the length of a test.
class ServiceTest : public ::testing::Test {
 protected:
  void SetUp() override { StartService(service_); }

  update::UpdateSettings Settings() {
    update::UpdateSettings s;
    s.service_url = service_.service_url();
    s.website_host = "www.example.invalid";
    s.download_page = "http://www.example.invalid/Download";
    s.http = TestHttp(&trace_);
    return s;
  }

  // Requests the service received with this method.
  size_t Count(std::string_view method) const {
    size_t n = 0;
    for (const auto& r : service_.requests()) n += r.method == method;
    return n;
  }

  RecordingTrace trace_;
  sim::UpdateService service_;
  TempDir dir_;
};

}  // namespace qz3::test
