/*
 * Wraps jsoncpp so that a reply is parsed once into an object and its members are then read by
 * type. Each reader returns false instead of converting a member of an unexpected type.
 */
#include "update/reply_json.h"

#include <json/reader.h>

#include <exception>
#include <memory>

namespace qz3::update {

std::optional<Json::Value> ParseReplyObject(std::string_view text) {
  Json::CharReaderBuilder builder;
  builder["allowComments"] = true;
  // Text after the first value is accepted, so "{}rest" parses as an empty object.
  builder["failIfExtra"] = false;
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value root;
  std::string errors;
  try {
    if (!reader->parse(text.data(), text.data() + text.size(), &root, &errors)) return std::nullopt;
  } catch (const std::exception&) {  // nesting deeper than the reader's stack limit
    return std::nullopt;
  }
  if (!root.isObject()) return std::nullopt;
  return root;
}

bool ReadText(const Json::Value& reply, const char* key, std::string& out) {
  // find returns null for an absent member. The length comes from char_traits, so key must be
  // NUL-terminated.
  const Json::Value* member = reply.find(key, key + std::char_traits<char>::length(key));
  if (member == nullptr || member->isNull()) {
    out.clear();
    return true;
  }
  if (!member->isString()) return false;
  out = member->asString();
  return true;
}

bool ReadUnsigned(const Json::Value& reply, const char* key, uint32_t& out) {
  const Json::Value* member = reply.find(key, key + std::char_traits<char>::length(key));
  if (member == nullptr || member->isNull()) {
    out = 0;
    return true;
  }
  // Booleans are refused explicitly. isUInt then refuses negative values, values above 2^32 - 1
  // and numbers with a fraction.
  if (member->isBool() || !member->isUInt()) return false;
  out = member->asUInt();
  return true;
}

}  // namespace qz3::update
