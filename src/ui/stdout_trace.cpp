#include "ui/stdout_trace.h"

#include <cstdio>

namespace qz3::ui {

void StdoutTrace::Trace(std::string_view text) {
  // stdio locks the stream for each call, so lines from the reader thread do not interleave.
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

}  // namespace qz3::ui
