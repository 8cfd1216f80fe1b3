// The per-user folder for sockets and locks: $XDG_RUNTIME_DIR/qz3-panel, or, where no runtime
// folder is set (ssh sessions, CI), the private folder qz3-panel-UID under the temporary
// directory; when another user has taken that name, ~/.cache/qz3-panel-run.
#pragma once

#include <string>

#include "protocol/error.h"

namespace qz3::runtime {

// Creates the folder when needed (mode 0700) and checks that it is ours and nobody else's: a
// folder under a shared temporary directory could have been made first by another user. The
// folder's path, or an ErrorKind::kSystem error saying why there is none.
Result<std::string> RuntimeDir();

}  // namespace qz3::runtime
