/*
 * Formats a printf-style line into a 256-byte stack buffer, cutting longer text, and hands it to
 * the sink; without a sink nothing is formatted.
 */
#include "model/trace_line.h"

#include <cstdarg>
#include <cstdio>

#include "protocol/mfi.h"

namespace qz3::model {

void TraceLine(protocol::TraceSink* sink, const char* format, ...) {
  if (!sink) return;
  char line[256];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  sink->Trace(line);
}

}  // namespace qz3::model
