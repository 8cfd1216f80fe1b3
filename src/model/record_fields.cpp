/*
 * Translates between record fields named as text and their bytes in the three records. A name
 * resolves through protocol::FieldsOf to a record kind and byte offset. Assignments and steps
 * build on that parse, and Apply writes an assignment's byte into a Records. The same field tables
 * drive the JSON and text output, and the mapping of a device validation error back to the field
 * whose byte caused it.
 */
#include "model/record_fields.h"

#include <charconv>

namespace qz3::model {
namespace {

using protocol::FieldSpec;
using protocol::RecordKind;

// The search and output order. A name found in Setting is never looked up in the later records,
// and output lists the records in this order.
constexpr RecordKind kKinds[] = {RecordKind::kSetting, RecordKind::kAdvanced, RecordKind::kTexiao};

std::span<uint8_t> RecordOf(RecordKind kind, Records& r) {
  switch (kind) {
    case RecordKind::kSetting:
      return r.setting;
    case RecordKind::kAdvanced:
      return r.advanced;
    case RecordKind::kTexiao:
      return r.texiao;
  }
  return {};
}

// Reuses the mutable overload through a const_cast, and the span it answers is narrowed back to
// const bytes.
std::span<const uint8_t> RecordOf(RecordKind kind, const Records& r) {
  return RecordOf(kind, const_cast<Records&>(r));
}

// Accepts only a whole decimal number that fills all of `text`. Empty text, a sign, spaces,
// trailing characters or a value beyond unsigned give nullopt, so "12" gives 12 while "12a" and ""
// give nothing.
std::optional<unsigned> ParseNumber(std::string_view text) {
  unsigned value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

Result<FieldRef> ParseFieldName(std::string_view name) {
  const auto invalid = [](std::string why) {
    return Error(ErrorKind::kInvalidArgument, 0, std::move(why));
  };
  std::optional<unsigned> index;
  // The index starts at the first '[' or '.', so "eqGain[2]" and "eqGain.2" both leave index 2 and
  // name "eqGain". After '[' the text must end with ']'; after '.' everything to the end must be
  // digits.
  if (const size_t open = name.find_first_of("[."); open != std::string_view::npos) {
    std::string_view index_text = name.substr(open + 1);
    if (name[open] == '[') {
      if (index_text.empty() || index_text.back() != ']') {
        return invalid("bad field index: " + std::string(name));
      }
      index_text.remove_suffix(1);
    }
    index = ParseNumber(index_text);
    if (!index) {
      return invalid("bad field index: " + std::string(name));
    }
    name = name.substr(0, open);
  }

  // The first field of that name across the three records wins. An array field needs an index
  // below its count and a single field takes none. The byte is the field's offset plus the index,
  // so eqGain[2] is two bytes past eqGain's first.
  for (RecordKind kind : kKinds) {
    for (const FieldSpec& f : protocol::FieldsOf(kind)) {
      if (f.name != name) continue;
      if (f.count > 1 && !index) {
        return invalid(std::string(name) + " has " + std::to_string(f.count) +
                       " elements: name one, as " + std::string(name) + "[0]");
      }
      if (f.count == 1 && index) {
        return invalid(std::string(name) + " is not an array");
      }
      if (index && *index >= f.count) {
        return invalid(std::string(name) + " index must be 0 to " + std::to_string(f.count - 1));
      }
      return FieldRef{kind, f.offset + index.value_or(0)};
    }
  }
  return invalid("unknown field: " + std::string(name));
}

// Splits at the first '='. The name goes through ParseFieldName, whose error is passed on as it
// is, and the value must fit one byte, so "rebvol=256" is refused.
Result<Assignment> ParseAssignment(std::string_view text) {
  const size_t eq = text.find('=');
  if (eq == std::string_view::npos) {
    return Error(ErrorKind::kInvalidArgument, 0, "expected NAME=VALUE: " + std::string(text));
  }
  const std::string_view name = text.substr(0, eq);
  const std::string_view value_text = text.substr(eq + 1);
  const auto field = ParseFieldName(name);
  if (!field) return field.error();
  const auto value = ParseNumber(value_text);
  if (!value || *value > 255) {
    return Error(ErrorKind::kInvalidArgument, 0,
                 "value of " + std::string(name) +
                     " must be a number from 0 to 255: " + std::string(value_text));
  }
  return Assignment{field->kind, field->offset, static_cast<uint8_t>(*value)};
}

// A step is recognised only by '+' or '-' right before the first '='; anything else answers
// nullopt, and so does "=5" with nothing before the '='. For "micVol-=2" the name is "micVol" and
// the step is -2.
std::optional<Result<FieldStep>> ParseStep(std::string_view text) {
  const size_t eq = text.find('=');
  if (eq == std::string_view::npos || eq == 0 || (text[eq - 1] != '+' && text[eq - 1] != '-')) {
    return std::nullopt;
  }
  const std::string_view name = text.substr(0, eq - 1);
  const std::string_view amount_text = text.substr(eq + 1);
  const auto field = ParseFieldName(name);
  if (!field) return Result<FieldStep>(field.error());
  const auto amount = ParseNumber(amount_text);
  if (!amount || *amount > 255) {
    return Result<FieldStep>(Error(ErrorKind::kInvalidArgument, 0,
                                   "a step of " + std::string(name) +
                                       " is a number from 0 to 255: " + std::string(amount_text)));
  }
  const int step = static_cast<int>(*amount);
  return Result<FieldStep>(
      FieldStep{field->kind, field->offset, text[eq - 1] == '+' ? step : -step});
}

// Writes the one byte the assignment names, at the offset ParseFieldName found within that field's
// elements.
void Apply(const Assignment& a, Records& records) {
  RecordOf(a.kind, records)[a.offset] = a.value;
}

// Single fields become numbers and array fields become JSON arrays of their bytes, each under the
// field table's name.
Json::Value RecordToJson(RecordKind kind, std::span<const uint8_t> record) {
  Json::Value out(Json::objectValue);
  for (const FieldSpec& f : protocol::FieldsOf(kind)) {
    if (f.count == 1) {
      out[std::string(f.name)] = record[f.offset];
      continue;
    }
    Json::Value array(Json::arrayValue);
    for (size_t i = 0; i < f.count; ++i) array.append(record[f.offset + i]);
    out[std::string(f.name)] = array;
  }
  return out;
}

Json::Value RecordsToJson(const Records& records) {
  Json::Value out(Json::objectValue);
  for (RecordKind kind : kKinds) {
    out[std::string(protocol::RecordName(kind))] = RecordToJson(kind, RecordOf(kind, records));
  }
  return out;
}

// Each record gets a [name] header line, then one NAME=VALUE line per field in table order, with
// array elements joined by commas and no spaces.
std::string RecordsToText(const Records& records) {
  std::string out;
  for (RecordKind kind : kKinds) {
    const auto record = RecordOf(kind, records);
    out += "[" + std::string(protocol::RecordName(kind)) + "]\n";
    for (const FieldSpec& f : protocol::FieldsOf(kind)) {
      out += std::string(f.name) + "=";
      for (size_t i = 0; i < f.count; ++i) {
        out += (i ? "," : "") + std::to_string(record[f.offset + i]);
      }
      out += "\n";
    }
  }
  return out;
}

// Each element of an array field carries its own error number, counting down from the field's. If
// a three-element field's error is -10, element 2 answers -12. The first element whose number
// matches and whose byte lies outside the field's min to max is named.
std::string FailingField(RecordKind kind, std::span<const uint8_t> record, int error) {
  for (const FieldSpec& f : protocol::FieldsOf(kind)) {
    for (size_t i = 0; i < f.count; ++i) {
      const uint8_t v = record[f.offset + i];
      if (f.error - static_cast<int>(i) != error || (v >= f.min && v <= f.max)) continue;
      return f.count == 1 ? std::string(f.name)
                          : std::string(f.name) + "[" + std::to_string(i) + "]";
    }
  }
  return {};
}

// All three validations run before any result is looked at. The first failure in Setting,
// Advanced, Texiao order is reported, and the text falls back to "a field" when no byte can be
// blamed for the error number.
RecordsRefusal RefusalOf(const Records& records, bool extended) {
  const struct {
    RecordKind kind;
    std::span<const uint8_t> record;
    int error;
  } checks[] = {
      {RecordKind::kSetting, records.setting, protocol::ValidateSetting(records.setting)},
      {RecordKind::kAdvanced, records.advanced,
       protocol::ValidateAdvanced(records.advanced, extended)},
      {RecordKind::kTexiao, records.texiao, protocol::ValidateTexiao(records.texiao)},
  };
  for (const auto& c : checks) {
    if (c.error == 0) continue;
    const std::string field = FailingField(c.kind, c.record, c.error);
    return {std::string(protocol::RecordName(c.kind)) +
                " record refused: " + (field.empty() ? std::string("a field") : field) +
                " is out of range (error " + std::to_string(c.error) + ")",
            c.error};
  }
  return {};
}

// kUnavailable leaves the switch and takes the firmware text after it.
std::string FieldErrorText(FieldError error, const std::string& name, int value) {
  switch (error) {
    case FieldError::kNoDevice:
      return "no device connected";
    case FieldError::kNoControl:
      return name + ": the panel has no control for this field";
    case FieldError::kOutOfRange:
      return name + ": no position of its control stands for " + std::to_string(value);
    case FieldError::kNotOnOff:
      return name + ": not an on/off field; set a value or step it instead";
    case FieldError::kUnavailable:
    case FieldError::kNone:
      break;
  }
  return name + ": the device's firmware lacks this feature";
}

}  // namespace qz3::model
