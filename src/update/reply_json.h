// Reading the update service's JSON answers without trusting their shape: a member of another
// type than expected is reported, never converted (jsoncpp throws on some conversions).
#pragma once

#include <json/value.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qz3::update {

// The answer as a JSON object (comments allowed, text after the value ignored); nullopt when
// it is not JSON or not an object.
std::optional<Json::Value> ParseReplyObject(std::string_view text);

// A text member. Missing (or null) reads as the empty text; false when it holds anything else
// than a string.
bool ReadText(const Json::Value& reply, const char* key, std::string& out);

// An unsigned integer member. Missing (or null) reads as 0; false for text, arrays, objects,
// booleans, negative or fractional numbers and numbers above 2^32 - 1.
bool ReadUnsigned(const Json::Value& reply, const char* key, uint32_t& out);

}  // namespace qz3::update
