// The debug trace on standard output: each line written whole, from any thread.
#pragma once

#include <string_view>

#include "protocol/mfi.h"

namespace qz3::ui {

class StdoutTrace final : public protocol::TraceSink {
 public:
  void Trace(std::string_view text) override;
};

}  // namespace qz3::ui
