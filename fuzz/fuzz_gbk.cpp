// The GBK <-> UTF-8 conversions and the JSON escaping of device texts in the update request.
// Input: two texts separated by the first zero byte (hardware and firmware version).
#include <json/reader.h>
#include <json/value.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "text/gbk.h"
#include "update/ansi_text.h"
#include "update/firmware_check.h"

using namespace qz3;

namespace {

// The body after "json=", parsed strictly: one object, no duplicate keys, nothing after it.
std::unique_ptr<Json::Value> ParseStrict(std::string_view body) {
  Json::CharReaderBuilder builder;
  Json::CharReaderBuilder::strictMode(&builder.settings_);
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  auto root = std::make_unique<Json::Value>();
  std::string errors;
  if (!reader->parse(body.data(), body.data() + body.size(), root.get(), &errors)) return nullptr;
  return root;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t zero = input.find('\0');
  const std::string_view hardware = input.substr(0, zero);
  const std::string_view firmware =
      zero == std::string_view::npos ? std::string_view() : input.substr(zero + 1);

  // Lossy conversions never fail; strict ones agree with them when they succeed, and a valid
  // GBK text survives the way there and back.
  const std::string utf8 = text::GbkToUtf8(input);
  if (const auto strict = text::GbkToUtf8Strict(input)) {
    if (*strict != utf8) std::abort();
    const auto back = text::Utf8ToGbk(*strict);
    if (!back || text::GbkToUtf8(*back) != *strict) std::abort();
  }
  const std::string gbk = text::Utf8ToGbkLossy(input);
  if (const auto exact = text::Utf8ToGbk(input); exact && *exact != gbk) std::abort();
  if (!text::GbkToUtf8Strict(gbk)) std::abort();  // lossy output is always valid GBK
  for (std::string_view rest = input; !rest.empty();) {
    const size_t n = text::GbkCharLength(rest);
    if (n == 0 || n > rest.size()) std::abort();
    rest.remove_prefix(n);
  }

  // Whatever the device's version texts hold, the request body stays one JSON object with
  // the three members and the release type, once converted to UTF-8 as it is sent.
  std::string body = update::FirmwareRequestBody(hardware, firmware);
  update::ConvertToUtf8(body);
  if (!body.starts_with("json=")) std::abort();
  const auto root = ParseStrict(std::string_view(body).substr(5));
  if (!root || !root->isObject() || root->size() != 2) std::abort();
  const Json::Value& parameters = (*root)["parameters"];
  if (!parameters.isObject() || parameters.size() != 3 || !parameters["type"].isString() ||
      parameters["type"].asString() != "qz3-release" || !parameters["hardwareVersion"].isString() ||
      !parameters["softwareVersion"].isString()) {
    std::abort();
  }
  return 0;
}
