/*
 * Turns argv into Options in one pass: each flag sets its field, a flag with a value takes the
 * argument after it, and every other word joins words in order, so options may come before or
 * after the command. The first bad option ends parsing with a kInvalidArgument error whose text is
 * the usage message.
 */
#include "options.h"

#include <charconv>
#include <cmath>

namespace qz3::ctl {
namespace {

// The longest --timeout: a day. Anything longer is a typing error, and NaN, infinities and
// huge values must never reach the conversion to milliseconds.
constexpr double kMaxTimeoutSeconds = 86400;

// from_chars must use up the whole text, so "5s" stops at 's' and is refused; so are 0, negatives,
// NaN, infinities and anything above a day, while "0.5" gives 0.5.
std::optional<double> ParseTimeout(const std::string& text) {
  double seconds = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), seconds);
  if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(seconds) ||
      seconds <= 0 || seconds > kMaxTimeoutSeconds) {
    return std::nullopt;
  }
  return seconds;
}

Error Invalid(std::string why) {
  return Error(ErrorKind::kInvalidArgument, 0, std::move(why));
}

}  // namespace

Result<Options> ParseOptions(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Takes the next argument and moves i past it so the loop does not read it again; when the
    // flag is the last word nothing is taken and the caller reports the missing value.
    auto value = [&]() -> std::optional<std::string> {
      if (i + 1 >= argc) return std::nullopt;
      return std::string(argv[++i]);
    };
    if (arg == "--device") {
      const auto v = value();
      if (!v) return Invalid("--device needs a URI");
      o.device = *v;
    } else if (arg == "--timeout") {
      const auto v = value();
      const auto seconds = v ? ParseTimeout(*v) : std::nullopt;
      if (!seconds) {
        return Invalid("--timeout needs a number of seconds above 0 and at most 86400");
      }
      o.timeout_s = *seconds;
    } else if (arg == "--trace") {
      o.trace = true;
    } else if (arg == "--json") {
      o.json = true;
    } else if (arg == "--direct") {
      o.direct = true;
    } else if (arg == "--waybar") {
      o.waybar = true;
    } else if (arg == "--format") {
      const auto v = value();
      if (!v) return Invalid("--format needs a text such as '{quick} {micVol}'");
      o.format = *v;
    } else if (arg == "-h" || arg == "--help") {
      o.help = true;
    } else if (arg.starts_with("--")) {
      return Invalid("unknown option " + arg);
    } else {
      o.words.push_back(arg);
    }
  }
  return o;
}

}  // namespace qz3::ctl
