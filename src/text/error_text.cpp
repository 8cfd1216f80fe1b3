#include "text/error_text.h"

#include <cstdio>
#include <cstring>

namespace qz3::text {
namespace {

struct Entry {
  ErrorKind kind;
  const char* format;   // printf format with at most one int, the error's number; null
                        // where only the command line shows the error: the English then
  const char* english;  // the same in English, with the same conversion
  const char* title;
};

constexpr Entry kTexts[] = {
    {ErrorKind::kParamsLength, "参数长度错误", "Wrong length of the parameters", "Error"},
    {ErrorKind::kParamsSetting, "收到的参数设置错误（%d）", "Invalid settings received (%d)",
     "Error"},
    {ErrorKind::kParamsAdvanced, "收到的高级设置错误（%d）",
     "Invalid advanced settings received (%d)", "Error"},
    {ErrorKind::kParamsTexiao, "收到的特效错误（%d）", "Invalid host effects received (%d)",
     "Error"},
    {ErrorKind::kUnlockFailed, "解锁失败,0x%02x！", "Unlocking failed, 0x%02x!", "Error"},
    {ErrorKind::kSelectAreaFailed, "选择升级区域失败,0x%02x！",
     "Selecting the update area failed, 0x%02x!", "Error"},
    {ErrorKind::kUpdateStartFailed, "开始升级失败,0x%02x！", "Starting the update failed, 0x%02x!",
     "Error"},
    {ErrorKind::kEraseFailed, "擦除失败,0x%02x！", "Erasing failed, 0x%02x!", "Error"},
    // The update checks fail silently in the window; these are the command line's words for
    // the firmware package check.
    {ErrorKind::kCheckRequestFailed, nullptr, "the update service could not be reached", "Error"},
    {ErrorKind::kCheckAnswerNotJson, nullptr, "the update service's answer is not a JSON object",
     "Error"},
    {ErrorKind::kCheckAnswerWrongType, nullptr,
     "the update service's answer has a member of the wrong type", "Error"},
    {ErrorKind::kCheckNothingNew, nullptr, "no new firmware", "Error"},
    {ErrorKind::kFirmwareBadSize, nullptr,
     "the offered image has no size or is larger than 98,304 bytes", "Error"},
    {ErrorKind::kFirmwareNoUrl, nullptr, "the offer names no image", "Error"},
    {ErrorKind::kFirmwareDownloadFailed, nullptr,
     "the image could not be downloaded, or its size or checksum is wrong", "Error"},
    {ErrorKind::kCheckStopped, nullptr, "stopped", "Error"},
    {ErrorKind::kCheckNotConfigured, nullptr,
     "the update service is not configured (set QZ3_UPDATE_URL, or build with "
     "-DQZ3_UPDATE_SERVICE_URL=...)",
     "Error"},
};

const Entry* Find(ErrorKind kind) {
  for (const Entry& e : kTexts) {
    if (e.kind == kind) return &e;
  }
  return nullptr;
}

}  // namespace

std::string ErrorText(const Error& error, TextLanguage language) {
  if (error.kind == ErrorKind::kSystem && error.number != 0) {
    return error.context + ": " + std::strerror(error.number);
  }
  const Entry* entry = Find(error.kind);
  if (!entry) return error.context;
  char text[256];
  const char* format =
      language == TextLanguage::kEnglish || !entry->format ? entry->english : entry->format;
  std::snprintf(text, sizeof text, format, error.number);
  return text;
}

std::string_view ErrorTitle(const Error& error) {
  const Entry* entry = Find(error.kind);
  return entry ? entry->title : "Error";
}

}  // namespace qz3::text
