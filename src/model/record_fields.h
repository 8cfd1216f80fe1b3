// Record fields by name: NAME=VALUE assignments, JSON and text output of records.
#pragma once

#include <json/value.h>

#include <optional>
#include <string>
#include <string_view>

#include "model/panel_model.h"
#include "protocol/error.h"
#include "protocol/records.h"

namespace qz3::model {

struct Records {
  protocol::SettingRecord setting{};
  protocol::AdvancedRecord advanced{};
  protocol::TexiaoRecord texiao{};
};

struct Assignment {
  protocol::RecordKind kind;
  size_t offset;
  uint8_t value;
};

// A field by its byte in its record.
struct FieldRef {
  protocol::RecordKind kind;
  size_t offset;
};

// A relative change: the field moves by `step`.
struct FieldStep {
  protocol::RecordKind kind;
  size_t offset;
  int step;
};

// "rebvol", "eqGain[2]" or "eqGain.2". On failure the error (kInvalidArgument) says why.
Result<FieldRef> ParseFieldName(std::string_view name);
// "rebvol=8", "eqGain[2]=30" or "eqGain.2=30"; the value must be a whole number 0 to 255.
// On failure the error (kInvalidArgument) says why.
Result<Assignment> ParseAssignment(std::string_view text);
// "micVol+=1" or "micVol-=2" (a whole number 0 to 255); nullopt when `text` is no step.
std::optional<Result<FieldStep>> ParseStep(std::string_view text);
void Apply(const Assignment& a, Records& records);

// One member per field, arrays as arrays: {"setting": {...}, "advanced": {...}, "texiao": {...}}.
Json::Value RecordToJson(protocol::RecordKind kind, std::span<const uint8_t> record);
Json::Value RecordsToJson(const Records& records);
// "[setting]\nrebvol=8\n...eqGain=24,24,...\n[advanced]\n..."
std::string RecordsToText(const Records& records);

// The name of the field (with its index for arrays) whose value fails with error number
// `error`; empty when none does.
std::string FailingField(protocol::RecordKind kind, std::span<const uint8_t> record, int error);

// Why the device would refuse one of `records`: "setting record refused: delay is out of range
// (error -4)" and the error number of the first record that fails (Setting, Advanced, Texiao);
// an empty text and 0 when all pass. `extended`: the firmware has the longer records.
struct RecordsRefusal {
  std::string text;
  int error = 0;
};
RecordsRefusal RefusalOf(const Records& records, bool extended);

// Why a change of field `name` to `value` was refused ("rebvol: the panel has no control for
// this field").
std::string FieldErrorText(FieldError error, const std::string& name, int value);

}  // namespace qz3::model
