// The HTTP client against the stand-in service on loopback: what goes on the wire, how
// answers come back, and the result codes.
#include "update/http_client.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "update/ansi_text.h"
#include "update_test_support.h"

namespace qz3::test {
namespace {

using update::CHttpClient;
using update::kHttpFailed;
using update::kHttpOk;
using update::kHttpTimeout;
using update::kUserAgent;

// Fixture over ServiceTest, which supplies `service_`. The helpers build URLs on that service,
// give its paths fixed answers, and spell out the header block that every request built by the
// client is expected to carry.
class HttpClientTest : public ServiceTest {
 protected:
  std::string Url(const std::string& path) const { return service_.base_url() + path; }

  // Later calls for the same path replace the earlier answer, which the per-case loops rely on to
  // serve new bodies and statuses.
  void Serve(const std::string& path, std::string body, int status = 200) {
    sim::ServedFile file;
    file.body = std::move(body);
    file.status = status;
    service_.SetFile(path, file);
  }

  // Builds the expected request head, without Content-Length or the closing blank line. Each case
  // appends those itself, because a GET with an empty body sends neither. The text is compared
  // byte for byte, including HTTP/1.0, header order and CRLF, so any change to the client's
  // headers must change it here too.
  std::string Headers(const char* verb, const std::string& path) const {
    return std::string(verb) + " " + path + " HTTP/1.0\r\n" +
           "Host: 127.0.0.1:" + PortOf(service_) + "\r\nUser-Agent: " + kUserAgent +
           "\r\nAccept: *,*/*\r\nAccept-Language: zh-cn\r\n"
           "Content-Type: application/x-www-form-urlencoded\r\n"
           "Accept-Encoding: gzip, deflate\r\n";
  }
};

// Whether libcurl is mapped into this process.
bool LibcurlLoaded() {
  // /proc/self/maps lists every file mapped into this process, so a shared library shows up by its
  // path as soon as it is loaded.
  std::ifstream maps("/proc/self/maps");
  const std::string all((std::istreambuf_iterator<char>(maps)), std::istreambuf_iterator<char>());
  return all.find("/libcurl.so") != std::string::npos;
}

TEST_F(HttpClientTest, LibcurlIsLoadedByTheFirstRequestNotAtStart) {
  // In a process of its own, started afresh (another test of this run may have made a
  // request already): not loaded at start, loaded once a request was made, and the request
  // answered.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Serve("/echo", "ok");
  // The child reports through stderr. The test passes only if it exits with 0 and prints "result
  // 0, loaded 1", so a request that fails or never loads libcurl shows up in the message.
  EXPECT_EXIT(
      {
        if (LibcurlLoaded()) {
          std::fputs("loaded at start\n", stderr);
          // Exit code 1 fails the ExitedWithCode(0) check, and the printed line names the reason.
          std::exit(1);
        }
        CHttpClient client(kUserAgent, TestHttp());
        std::string response;
        const int result = client.Post(Url("/echo"), "x=1", response);
        std::fprintf(stderr, "result %d, loaded %d\n", result, LibcurlLoaded() ? 1 : 0);
        std::exit(0);
      },
      testing::ExitedWithCode(0), "result 0, loaded 1");
}

TEST_F(HttpClientTest, RequestsGoOutExactlyAsBuilt) {
  // Form-like bytes, a raw JSON text and GBK bytes are sent as they are, never encoded; a
  // body stops at its first zero byte.
  const std::string form = R"(json={"a" : "b c&d=e%20+f"})";
  const std::string gbk = "json=\xD6\xD0\xCE\xC4";
  // Each case pairs a body with the exact bytes the service must receive. The form text is 27
  // bytes, so it goes out with Content-Length 27. The 7-byte "abc\0def" goes out with
  // Content-Length 3 and only "abc". A GET with an empty body carries no Content-Length, while a
  // GET with "x=1" carries both the length and the body.
  const struct {
    bool post;
    std::string body;
    std::string expected;
  } cases[] = {
      {true, form, Headers("POST", "/echo") + "Content-Length: 27\r\n\r\n" + form},
      {true, gbk, Headers("POST", "/echo") + "Content-Length: 9\r\n\r\n" + gbk},
      {true, std::string("abc\0def", 7), Headers("POST", "/echo") + "Content-Length: 3\r\n\r\nabc"},
      {true, "", Headers("POST", "/echo") + "Content-Length: 0\r\n\r\n"},
      {false, "", Headers("GET", "/echo") + "\r\n"},
      {false, "x=1", Headers("GET", "/echo") + "Content-Length: 3\r\n\r\nx=1"},
  };
  Serve("/echo", "ok");
  for (const auto& c : cases) {
    // Clearing per case leaves exactly the one request of this case in requests().
    service_.ClearRequests();
    CHttpClient client(kUserAgent, TestHttp());
    std::string response;
    // A GET needs a destination even though only the outgoing request is checked here.
    uint8_t buffer[8];
    size_t read = 0;
    const int result = c.post ? client.Post(Url("/echo"), c.body, response)
                              : client.Get(Url("/echo"), c.body, buffer, read);
    EXPECT_EQ(result, kHttpOk);
    const auto requests = service_.requests();
    ASSERT_EQ(requests.size(), 1u);
    // `raw` is the request as received, head and body together.
    EXPECT_EQ(requests[0].raw, c.expected);
  }
}

TEST_F(HttpClientTest, PostReturnsTheAnswerInGbkAndLosesTheRestOfAChunkAfterAZeroByte) {
  // The letters repeat 'a' to 'z', so no zero byte appears by chance.
  std::string long_text(1500, ' ');
  for (size_t i = 0; i < long_text.size(); ++i) long_text[i] = static_cast<char>('a' + i % 26);
  std::string with_zero = long_text + long_text;  // 3000 bytes
  with_zero[1100] = '\0';                         // in the second chunk, [1024, 2048)
  const std::string not_found = "<html><body>404 Not Found</body></html>";
  const struct {
    const char* what;
    std::string body;
    int status;
    std::string expected;
  } cases[] = {
      {"longer than a chunk", long_text, 200, long_text},
      {"zero byte", with_zero, 200, with_zero.substr(0, 1100) + with_zero.substr(2048)},
      {"zero byte first", std::string("\0abc", 4), 200, ""},
      {"Chinese", R"({"description":"中文"})", 200, "{\"description\":\"\xD6\xD0\xCE\xC4\"}"},
      {"invalid UTF-8 and a character GBK lacks",
       "a\xFF"
       "b\xF0\x9F\x98\x80"
       "c\xE4\xB8",
       200, "a?b?c?"},
      {"error page", not_found, 404, not_found},
  };
  for (const auto& c : cases) {
    Serve("/answer", c.body, c.status);
    CHttpClient client(kUserAgent, TestHttp());
    // Pre-filled so the check proves that Post replaces the string rather than appending to it.
    std::string response = "left over";
    EXPECT_EQ(client.Post(Url("/answer"), "json={}", response), kHttpOk) << c.what;
    EXPECT_EQ(response, c.expected) << c.what;
  }
}

TEST_F(HttpClientTest, GetMakesOneReadOfAtMostTheBuffer) {
  std::string image(300, '\0');
  // i * 7 % 256 starts at 0, so GET keeps zero bytes that a POST answer would stop at.
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<char>(i * 7 % 256);
  const struct {
    size_t served, capacity, expected;
  } cases[] = {{100, 200, 100}, {200, 200, 200}, {300, 200, 200}, {0, 16, 0}, {300, 0, 0}};
  for (const auto& c : cases) {
    Serve("/image.bin", image.substr(0, c.served));
    // 8 guard bytes of 0xEE sit past the span handed to Get, so any overrun shows up at
    // buffer[capacity].
    std::vector<uint8_t> buffer(c.capacity + 8, 0xEE);
    // Starting from 12345 proves that even a 0-byte result is written back.
    size_t read = 12345;
    CHttpClient client(kUserAgent, TestHttp());
    ASSERT_EQ(client.Get(Url("/image.bin"), {}, std::span(buffer).first(c.capacity), read),
              kHttpOk);
    EXPECT_EQ(read, c.expected) << c.served << " into " << c.capacity;
    EXPECT_EQ(std::memcmp(buffer.data(), image.data(), read), 0);
    EXPECT_EQ(buffer[c.capacity], 0xEE) << "nothing written past the buffer";
  }
}

TEST_F(HttpClientTest, RefusedUrlsSendNothing) {
  const std::string port = PortOf(service_);
  // Five refused URLs: a wrong scheme, an empty URL, no scheme, a scheme without a host, and a
  // file URL.
  for (const std::string& url : {"ftp://127.0.0.1:" + port + "/admin/appios", std::string(),
                                 "127.0.0.1:" + port + "/admin/appios", std::string("http://"),
                                 std::string("file:///etc/passwd")}) {
    CHttpClient client(kUserAgent, TestHttp(&trace_));
    std::string response = "left over";
    EXPECT_EQ(client.Post(url, "json={}", response), kHttpFailed) << url;
    // Post clears `response` on refusal, while Get leaves `read` as it was.
    EXPECT_EQ(response, "") << url;
    uint8_t buffer[4];
    size_t read = 77;
    EXPECT_EQ(client.Get(url, {}, buffer, read), kHttpFailed) << url;
    EXPECT_EQ(read, 77u) << url;
  }
  EXPECT_TRUE(service_.requests().empty());
  // Refused URLs are rejected before any transfer, so they leave no trace line, unlike the
  // transport failures in the next test.
  EXPECT_TRUE(trace_.lines().empty()) << trace_.lines().front();
}

TEST_F(HttpClientTest, FailuresGiveOneAndTimeOutsGiveTwoWithATraceLine) {
  sim::UpdateService closed;
  // Started and then stopped, so its URL points at a port that refuses connections.
  StartService(closed);
  const std::string closed_url = closed.service_url();
  closed.Stop();

  // One byte over the answer limit.
  Serve("/huge", std::string(update::kMaxPostAnswer + 1, 'x'));
  sim::ServedFile cut;
  cut.fault.cut_off_first = 1000;
  service_.SetFile("/cut", cut);
  sim::ServedFile stalled;
  stalled.fault.stall = true;
  service_.SetFile("/stall", stalled);

  const struct {
    std::string url;
    int result;
    const char* trace;
  } cases[] = {
      {closed_url, kHttpFailed, "dwError = 7\n"},     // connection refused
      {Url("/cut"), kHttpFailed, "dwError = 52\n"},   // closed without an answer
      {Url("/huge"), kHttpFailed, "dwError = 23\n"},  // more than the answer limit
      {Url("/stall"), kHttpTimeout, "dwError = 28\n"},
  };
  for (const auto& c : cases) {
    for (const bool post : {true, false}) {
      // A GET fills only its 8-byte buffer, so the oversized answer cannot fail it.
      if (c.url == Url("/huge") && !post) continue;  // a GET reads only its buffer
      RecordingTrace trace;
      auto http = TestHttp(&trace);
      // The stall never ends on its own, so a 300 ms total timeout keeps the case short.
      if (c.result == kHttpTimeout) http.total_timeout = std::chrono::milliseconds(300);
      CHttpClient client(kUserAgent, http);
      std::string response = "left over";
      uint8_t buffer[8];
      size_t read = 77;
      const int result =
          post ? client.Post(c.url, "json={}", response) : client.Get(c.url, {}, buffer, read);
      EXPECT_EQ(result, c.result) << c.url << (post ? " POST" : " GET");
      // A failed Post leaves "" behind; a GET never touches `response`.
      EXPECT_EQ(response, post ? "" : "left over");
      EXPECT_EQ(read, 77u);
      // Each failure writes exactly one trace line, and the line names the error.
      EXPECT_EQ(trace.lines(), std::vector<std::string>{c.trace}) << c.url;
    }
  }
}

TEST_F(HttpClientTest, AStopRequestEndsTheRequest) {
  std::stop_source stop;
  // The stop is requested before the call, so the request ends with kHttpFailed rather than
  // kHttpTimeout.
  stop.request_stop();
  auto http = TestHttp(&trace_);
  http.cancel = stop.get_token();
  Serve("/answer", "{}");
  CHttpClient client(kUserAgent, http);
  std::string response;
  EXPECT_EQ(client.Post(Url("/answer"), "json={}", response), kHttpFailed);
  EXPECT_EQ(trace_.lines(), std::vector<std::string>{"dwError = 42\n"});
}

TEST(HttpsTest, TheCertificateAndItsHostNameAreChecked) {
  TempDir dir;
  sim::UpdateService good, other_name;
  StartService(good, true);
  // This service's certificate names only "update.example.invalid", so connections to it by
  // loopback address fail the host-name check even against its own authority.
  StartService(other_name, true, {"update.example.invalid"});
  // Writes a service's authority certificate to a PEM file in the temp folder and returns that
  // file's path for `ca_file`.
  const auto authority = [&](const sim::UpdateService& s, const char* name) {
    const auto path = dir.path() / name;
    std::ofstream(path) << s.authority_pem();
    return path.string();
  };
  sim::ServedFile file;
  file.body = R"({"status":"112304"})";
  good.SetFile("/answer", file);
  other_name.SetFile("/answer", file);

  const struct {
    std::string url;
    std::string ca_file;
    int result;
  } cases[] = {
      {good.base_url() + "/answer", authority(good, "good.pem"), kHttpOk},
      {"https://localhost:" + PortOf(good) + "/answer", authority(good, "good.pem"), kHttpOk},
      {good.base_url() + "/answer", "", kHttpFailed},  // the system does not know the authority
      {good.base_url() + "/answer", authority(other_name, "other.pem"), kHttpFailed},
      {other_name.base_url() + "/answer", authority(other_name, "other.pem"), kHttpFailed},
  };
  for (const auto& c : cases) {
    auto http = TestHttp();
    http.ca_file = c.ca_file;
    CHttpClient client(kUserAgent, http);
    std::string response;
    EXPECT_EQ(client.Post(c.url, "json={}", response), c.result) << c.url << " " << c.ca_file;
    if (c.result == kHttpOk) {
      EXPECT_EQ(response, R"({"status":"112304"})");
    }
  }
}

TEST(HttpRedirect, FollowedButNeverFromHttpsToHttp) {
  TempDir dir;
  sim::UpdateService plain, secure;
  StartService(plain);
  StartService(secure, true);
  const auto ca = dir.path() / "ca.pem";
  std::ofstream(ca) << secure.authority_pem();
  const auto serve = [](sim::UpdateService& s, const std::string& path, std::string body,
                        std::string location = {}) {
    sim::ServedFile file;
    file.body = std::move(body);
    // A location turns the answer into a 302 redirect to it.
    file.status = location.empty() ? 200 : 302;
    file.location = std::move(location);
    s.SetFile(path, file);
  };
  serve(plain, "/image.bin", "the image");
  serve(secure, "/image.bin", "the secure image");
  serve(plain, "/moved", "moved", plain.base_url() + "/image.bin");
  serve(plain, "/up", "moved", secure.base_url() + "/image.bin");
  serve(secure, "/down", "moved", plain.base_url() + "/image.bin");
  serve(plain, "/ftp", "moved", "ftp://127.0.0.1:1/image.bin");
  const struct {
    std::string url;
    int result;
    std::string body;
  } cases[] = {
      {plain.base_url() + "/moved", kHttpOk, "the image"},
      {plain.base_url() + "/up", kHttpOk, "the secure image"},
      {secure.base_url() + "/down", kHttpFailed, ""},
      {plain.base_url() + "/ftp", kHttpFailed, ""},
  };
  for (const auto& c : cases) {
    auto http = TestHttp();
    http.ca_file = ca.string();
    CHttpClient client(kUserAgent, http);
    uint8_t buffer[64];
    size_t read = 0;
    EXPECT_EQ(client.Get(c.url, {}, buffer, read), c.result) << c.url;
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), read), c.body) << c.url;
  }
}

TEST(ConvertToUtf8, AsciiStaysGbkBecomesUtf8AndInvalidBecomesEmpty) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"json={\"softwareVersion\" : \"1.0.2\"}", "json={\"softwareVersion\" : \"1.0.2\"}"},
      {"\xD6\xD0\xCE\xC4 1.0", "中文 1.0"},
      {"\x80", "€"},      // the code page's single-byte euro sign
      {"1.0.2\xD6", ""},  // a lone lead byte at the end
      {"\xD6\x20"
       "1.0",
       ""},  // a lead byte without its trail byte
      {"", ""},
  };
  for (const auto& c : cases) {
    std::string text = c.in;
    // Converts in place. If any byte sequence is invalid, the whole text becomes "" rather than a
    // partial result.
    update::ConvertToUtf8(text);
    EXPECT_EQ(text, c.out) << c.in;
  }
}

}  // namespace
}  // namespace qz3::test
