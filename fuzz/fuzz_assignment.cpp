// "NAME=VALUE" of `qz3ctl set` and of the panel's SetFields. An accepted assignment names a
// byte inside its record.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "model/record_fields.h"
#include "protocol/records.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto a = qz3::model::ParseAssignment(text);
  if (!a) return 0;
  namespace p = qz3::protocol;
  const size_t length = a->kind == p::RecordKind::kSetting    ? p::kSettingLength
                        : a->kind == p::RecordKind::kAdvanced ? p::kAdvancedLength
                                                              : p::kTexiaoLength;
  if (a->offset >= length) std::abort();
  if (text.find('=') == std::string_view::npos) std::abort();
  return 0;
}
