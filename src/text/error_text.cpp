#include "text/error_text.h"

#include <cstdio>

namespace qz3::text {
namespace {

struct Entry {
  ErrorKind kind;
  const char* format;  // printf format with at most one int, the error's number
  const char* title;
};

constexpr Entry kTexts[] = {
    {ErrorKind::kParamsLength, "参数长度错误", "Error"},
    {ErrorKind::kParamsSetting, "收到的参数设置错误（%d）", "Error"},
    {ErrorKind::kParamsAdvanced, "收到的高级设置错误（%d）", "Error"},
    {ErrorKind::kParamsTexiao, "收到的特效错误（%d）", "Error"},
    {ErrorKind::kUnlockFailed, "解锁失败,0x%02x！", "Error"},
    {ErrorKind::kSelectAreaFailed, "选择升级区域失败,0x%02x！", "Error"},
    {ErrorKind::kUpdateStartFailed, "开始升级失败,0x%02x！", "Error"},
    {ErrorKind::kEraseFailed, "擦除失败,0x%02x！", "Error"},
};

const Entry* Find(ErrorKind kind) {
  for (const Entry& e : kTexts) {
    if (e.kind == kind) return &e;
  }
  return nullptr;
}

}  // namespace

std::string ErrorText(const Error& error) {
  const Entry* entry = Find(error.kind);
  if (!entry) return error.context;
  char text[256];
  std::snprintf(text, sizeof text, entry->format, error.number);
  return text;
}

std::string_view ErrorTitle(const Error& error) {
  const Entry* entry = Find(error.kind);
  return entry ? entry->title : "Error";
}

}  // namespace qz3::text
