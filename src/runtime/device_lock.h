// The per-user lock that makes one process the owner of a device.
//
// The link keeps one sequence-number space per host, and on a hidraw node every opener also
// receives every input report, so two programs on one device corrupt each other's session.
// Whoever opens a device first takes an exclusive flock() on a file in the runtime folder
// (runtime_dir.h), which every process of the user finds at one place whatever its
// environment; the file names its holder ("PROGRAM PID"), so that a second opener can say who
// has the device. The lock ends with the process, however it ends. Its holder removes the file
// when it lets go (while still holding the lock; a taker checks after locking that the path
// still names the file it locked, and starts again when not), so no files pile up.
#pragma once

#include <memory>
#include <string>

#include "protocol/error.h"

namespace qz3::runtime {

// The lock file's name for a device URI: every USB device of ours shares one lock (one
// microphone shows as several hidraw interfaces), each virtual bus socket has its own.
std::string LockNameFor(const std::string& device_uri);

// The holder line of a lock file ("PROGRAM PID") as the error of a second taker: kOpenInUse
// with the pid as its number and the program as its context; pid 0 and no context when the
// line names no holder.
qz3::Error InUseBy(const std::string& holder_line);

class DeviceLock {
 public:
  // Takes the lock named `name` without waiting. When another process holds it the error is
  // kOpenInUse with the holder's pid as its number and its program as the context (pid 0 and
  // no context when the holder is not known); any other failure is kOpenLockFailed. `program` is
  // written into the file with this process's id; empty means this program's own name. The lock
  // belongs to the process: a second take in a process that holds it already succeeds and shares
  // it, so that a reconnection may open the device again before it closes the old connection.
  static qz3::Result<std::unique_ptr<DeviceLock>> TryAcquire(const std::string& name,
                                                             const std::string& program = {});

 private:
  class File;
  explicit DeviceLock(std::shared_ptr<File> file) : file_(std::move(file)) {}
  std::shared_ptr<File> file_;
};

}  // namespace qz3::runtime
