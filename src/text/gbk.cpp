#include "text/gbk.h"

#include <iconv.h>

#include <cerrno>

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
      out.append(buffer, static_cast<size_t>(dst - buffer));
      in.remove_prefix(in.size() - src_left);
      if (r == static_cast<size_t>(-1) && errno != E2BIG) return false;
    }
    return true;
  }

 private:
  iconv_t cd_;
};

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

std::optional<std::string> Utf8ToGbk(std::string_view utf8) {
  Converter conv("GBK", "UTF-8");
  std::string out;
  if (!conv.ok() || !conv.Run(utf8, out)) return std::nullopt;
  return out;
}

}  // namespace qz3::text
