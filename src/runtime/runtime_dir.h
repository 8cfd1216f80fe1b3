// The per-user folder for the device locks and the panel's instance socket.
//
// Every process of one user must find the same folder, whatever its environment says, or two
// programs would each take their own lock on one device. So the folder depends on the user id
// alone: /tmp/qz3-panel-UID, made private (0700). When another user has taken that name first,
// ~/.cache/qz3-panel-run in the home folder of the password database (never $HOME). Neither
// XDG_RUNTIME_DIR nor TMPDIR is looked at: they differ between a desktop session, ssh, cron, su
// and sudo, and /run/user/UID comes and goes with the user's sessions.
//
// QZ3_RUNTIME_DIR, when set to an absolute path, takes the place of /tmp: for tests, which
// keep their locks and sockets apart that way.
#pragma once

#include <string>

#include "protocol/error.h"

namespace qz3::runtime {

// The variable that moves the folder, for tests.
inline constexpr const char* kRuntimeDirVariable = "QZ3_RUNTIME_DIR";

// Creates the folder when needed (mode 0700) and checks that it is ours and nobody else's: a
// folder under a shared temporary directory could have been made first by another user. The
// folder's path, or an ErrorKind::kSystem error saying why there is none.
Result<std::string> RuntimeDir();

// The same choice with its inputs given: `temp` for /tmp, `home` for the home folder ("" when
// there is none).
Result<std::string> RuntimeDirUnder(const std::string& temp, const std::string& home);

}  // namespace qz3::runtime
