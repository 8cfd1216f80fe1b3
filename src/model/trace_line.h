// One printf-style line to the debug trace.
#pragma once

namespace qz3::protocol {
class TraceSink;
}

namespace qz3::model {

// Writes the formatted line (at most 255 bytes) to `sink`; nothing without a sink.
[[gnu::format(printf, 2, 3)]] void TraceLine(protocol::TraceSink* sink, const char* format, ...);

}  // namespace qz3::model
