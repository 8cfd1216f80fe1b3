/*
 * Turns an Error into the words a user sees by looking its kind up in one table of Chinese and
 * English printf formats and filling the format with the error's number, an errno description, or
 * the owner of a device in use. ErrorLine puts the context before those words, while InUseProgram
 * and ErrorTitle read the same table and context. For a device in use the context holds the device
 * and then, after its last ": ", the owning program; SplitInUse separates the two only when the
 * number, the pid, is positive.
 */
#include "text/error_text.h"

#include <cstdio>
#include <cstring>
#include <string_view>

namespace qz3::text {
namespace {

struct Entry {
  ErrorKind kind;
  const char* format;   // printf format filled with the error's number (see ErrorText); null
                        // where only the command line shows the error: the English then
  const char* english;  // the same in English, with the same conversions
  const char* title;
  // The number is an errno value, whose system text fills the format's one %s.
  bool system_error = false;
};

// Kinds with no row here make ErrorText return the context alone. kOpenLockFailed has empty words,
// so ErrorLine shows only its context.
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
    {ErrorKind::kOpenNoDevice, "没有找到设备", "no device found", "Error"},
    {ErrorKind::kOpenNotPermitted,
     "没有权限：麦克风已插入，但这个用户不能打开它。请安装 qz3-panel 附带的 udev 规则，然后重新"
     "插入麦克风：\n"
     "  sudo install -m 644 70-qz3-panel.rules /etc/udev/rules.d/\n"
     "  sudo udevadm control --reload-rules && sudo udevadm trigger\n"
     "（规则在源代码的 resources/ 中；安装软件包后在 /usr/lib/udev/rules.d/ 中）",
     "permission denied. The microphone is plugged in, but this user may not open it. "
     "Install the udev rule that comes with qz3-panel and plug the microphone in again:\n"
     "  sudo install -m 644 70-qz3-panel.rules /etc/udev/rules.d/\n"
     "  sudo udevadm control --reload-rules && sudo udevadm trigger\n"
     "(the rule is in resources/ of the source tree and in /usr/lib/udev/rules.d/ once the "
     "package is installed)",
     "Error"},
    // The owner's program and pid fill these; an owner not known has words of its own.
    {ErrorKind::kOpenInUse, "正被%s使用（pid %d）", "in use by %s (pid %d)", "Error"},
    {ErrorKind::kOpenFailed, "无法打开：%s", "cannot open: %s", "Error", true},
    // The lock's own words are in the context.
    {ErrorKind::kOpenLockFailed, "", "", "Error"},
    {ErrorKind::kOpenUnreachable, "无法连接", "cannot connect", "Error"},
    {ErrorKind::kOpenBadHello, "设备没有正确问候", "no valid device hello", "Error"},
    {ErrorKind::kOpenNotOurs, "不是Orbel设备", "not an Orbel device", "Error"},
    {ErrorKind::kOpenBadAddress, "未知的设备地址（应为 vhid:路径 或 hid:路径）",
     "unknown device address (expected vhid:PATH or hid:PATH)", "Error"},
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

// Linear scan taking the first row of the kind; null when the kind has no row.
const Entry* Find(ErrorKind kind) {
  for (const Entry& e : kTexts) {
    if (e.kind == kind) return &e;
  }
  return nullptr;
}

// The context of a device in use without its last part, the owner's program.
struct InUseParts {
  std::string_view device;
  std::string_view program;
};

// A number of 0 or less means no owner is known, so the whole context is the device. Otherwise the
// context splits at its last ": ": "/dev/hidraw3: recorder" gives device "/dev/hidraw3" and
// program "recorder". With no ": " at all, the whole context becomes the program and the device is
// empty.
InUseParts SplitInUse(const Error& error) {
  const std::string_view context = error.context;
  if (error.number <= 0) return {context, {}};
  const size_t cut = context.rfind(": ");
  if (cut == std::string_view::npos) return {{}, context};
  return {context.substr(0, cut), context.substr(cut + 2)};
}

}  // namespace

// A system error with a nonzero errno becomes its context plus the strerror text, without the
// table.
std::string ErrorText(const Error& error, TextLanguage language) {
  if (error.kind == ErrorKind::kSystem && error.number != 0) {
    return error.context + ": " + std::strerror(error.number);
  }
  const Entry* entry = Find(error.kind);
  if (!entry) return error.context;
  // A row whose Chinese format is null reads in English even when Chinese is asked for.
  const bool english = language == TextLanguage::kEnglish || !entry->format;
  const char* format = english ? entry->english : entry->format;
  // snprintf cuts a longer result at 1023 bytes.
  char text[1024];
  if (error.kind == ErrorKind::kOpenInUse) {
    const std::string program(SplitInUse(error).program);
    // Without a pid the format is not used and the fixed words name no program.
    if (error.number <= 0) return english ? "in use by another program" : "正被其他程序使用";
    // E.g. pid 4242 and context "/dev/hidraw3: recorder" give "in use by recorder (pid 4242)".
    std::snprintf(text, sizeof text, format, program.c_str(), error.number);
  } else if (entry->system_error) {
    // The one %s takes the errno's text, e.g. ENODEV gives "cannot open: No such device".
    std::snprintf(text, sizeof text, format, std::strerror(error.number));
  } else {
    // "%d" with -4 gives "(-4)", "0x%02x" with 5 gives "0x05"; a format without a conversion
    // leaves the number out.
    std::snprintf(text, sizeof text, format, error.number);
  }
  return text;
}

std::string ErrorLine(const Error& error, TextLanguage language) {
  const std::string words = ErrorText(error, language);
  const std::string_view where =
      error.kind == ErrorKind::kOpenInUse ? SplitInUse(error).device : error.context;
  // Without context the words stand alone; for a device in use whose context has no ": " the
  // device part is empty, so only the words remain.
  if (where.empty()) return words;
  // For a kind with no row, ErrorText already returned the context, so printing it twice is
  // avoided; empty words also leave the context alone.
  if (words.empty() || !Find(error.kind)) return std::string(where);
  return std::string(where) + ": " + words;
}

// Empty for every other kind, and when the pid is 0 or less.
std::string InUseProgram(const Error& error) {
  return error.kind == ErrorKind::kOpenInUse ? std::string(SplitInUse(error).program)
                                             : std::string();
}

// A kind with no row still gets the title "Error".
std::string_view ErrorTitle(const Error& error) {
  const Entry* entry = Find(error.kind);
  return entry ? entry->title : "Error";
}

}  // namespace qz3::text
