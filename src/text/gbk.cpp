#include "text/gbk.h"

#include <iconv.h>

#include <cerrno>
#include <cstdint>

namespace qz3::text {
namespace {

class Converter {
 public:
  Converter(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
  ~Converter() {
    if (ok()) iconv_close(cd_);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;
  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

  // Converts as much as possible. On an invalid or incomplete sequence, returns false and
  // leaves `in` at the offending byte.
  bool Run(std::string_view& in, std::string& out) {
    char buffer[256];
    while (!in.empty()) {
      char* src = const_cast<char*>(in.data());
      size_t src_left = in.size();
      char* dst = buffer;
      size_t dst_left = sizeof buffer;
      const size_t r = iconv(cd_, &src, &src_left, &dst, &dst_left);
      const int error = errno;
      out.append(buffer, static_cast<size_t>(dst - buffer));
      in.remove_prefix(in.size() - src_left);
      if (r == static_cast<size_t>(-1) && error != E2BIG) return false;
    }
    return true;
  }

 private:
  iconv_t cd_;
};

// Length of the well-formed UTF-8 character at the start of `s`, or 0 when it is not one;
// `bad` then receives the length of its maximal ill-formed part (at least 1).
size_t Utf8CharLength(std::string_view s, size_t* bad) {
  const auto byte = [&](size_t i) { return static_cast<uint8_t>(s[i]); };
  const uint8_t lead = byte(0);
  size_t need = 0;
  uint8_t low = 0x80, high = 0xBF;  // range of the second byte
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2;
    if (lead == 0xE0) low = 0xA0;   // no overlong forms
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  } else {
    *bad = 1;
    return 0;
  }
  size_t i = 1;
  for (; i <= need && i < s.size(); ++i) {
    const uint8_t b = byte(i);
    const bool fits = i == 1 ? (b >= low && b <= high) : (b >= 0x80 && b <= 0xBF);
    if (!fits) break;
  }
  if (i == need + 1) return i;
  *bad = i;
  return 0;
}

}  // namespace

std::string GbkToUtf8(std::string_view gbk) {
  Converter conv("UTF-8", "GBK");
  std::string out;
  if (!conv.ok()) return std::string(gbk);
  while (!conv.Run(gbk, out)) {
    out += "\xEF\xBF\xBD";  // U+FFFD
    gbk.remove_prefix(1);
  }
  return out;
}

std::optional<std::string> GbkToUtf8Strict(std::string_view gbk) {
  Converter conv("UTF-8", "GBK");
  std::string out;
  if (!conv.ok() || !conv.Run(gbk, out)) return std::nullopt;
  return out;
}

std::optional<std::string> Utf8ToGbk(std::string_view utf8) {
  Converter conv("GBK", "UTF-8");
  std::string out;
  if (!conv.ok() || !conv.Run(utf8, out)) return std::nullopt;
  return out;
}

std::string Utf8ToGbkLossy(std::string_view utf8) {
  Converter conv("GBK", "UTF-8");
  std::string out;
  if (!conv.ok()) return out;
  while (!conv.Run(utf8, out)) {
    size_t bad = 1;
    const size_t length = Utf8CharLength(utf8, &bad);
    out += '?';
    utf8.remove_prefix(length ? length : bad);
  }
  return out;
}

size_t GbkCharLength(std::string_view text) {
  if (text.empty()) return 0;
  const auto lead = static_cast<uint8_t>(text[0]);
  if (lead < 0x81 || lead > 0xFE || text.size() < 2) return 1;
  const auto trail = static_cast<uint8_t>(text[1]);
  const bool is_trail = (trail >= 0x40 && trail <= 0x7E) || (trail >= 0x80 && trail <= 0xFE);
  return is_trail ? 2 : 1;
}

}  // namespace qz3::text
