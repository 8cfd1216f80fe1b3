#include "presets/preset_file.h"
#include "presets/module_file_path.h"
#include "text/translatable.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <numeric>
#include <utility>
#include <vector>

namespace qz3::presets {
namespace {

// The window's message boxes for a failed save.
constexpr ShownText kNoMemoryText = QZ3_TR("保存失败");
constexpr ShownText kNoMemoryCaption = QZ3_TR("提示");
constexpr ShownText kWriteFailedText = QZ3_TR("写失败！！");
constexpr ShownText kWriteFailedCaption = QZ3_TR("Error");

std::string Errno(const char* what, const std::filesystem::path& path, int error) {
  return std::string(what) + " " + path.string() + ": " + std::strerror(error);
}

// Closes a descriptor at the end of a scope unless released.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// Makes a rename or a removal durable; a folder that cannot be synced changes nothing for the
// caller, whose file is already in place.
void SyncFolder(const std::filesystem::path& folder) {
  const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// Removes the temporary files named PREFIX + six characters that a writer killed before its
// rename left in `folder`. Called with the folder's lock held, when no other writer is busy.
void RemoveLeftoverTemps(const std::filesystem::path& folder, std::string_view prefix) {
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end;
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.size() == prefix.size() + 6 && name.starts_with(prefix) && it->is_regular_file(ec)) {
      ::unlink(it->path().c_str());
    }
  }
}

// Creates `folder` and its missing parents with `mode`; 0 or the errno of the failure.
int MakeFolders(const std::filesystem::path& folder, mode_t mode) {
  std::vector<std::filesystem::path> missing;
  struct stat st {};
  for (std::filesystem::path p = folder; !p.empty() && ::stat(p.c_str(), &st) != 0;
       p = p.parent_path()) {
    if (errno != ENOENT) return errno;
    missing.push_back(p);
    if (p == p.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (::mkdir(it->c_str(), mode) != 0 && errno != EEXIST) return errno;
  }
  if (::stat(folder.c_str(), &st) != 0) return errno;
  return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
}

// The panel's own folder is for this user alone: open to others (as made by an older version,
// or by hand), it is closed, unless it is a portable program folder whose mode the user chose.
// A folder that cannot be closed does not stop the write.
void ClosePanelFolder(const std::filesystem::path& folder) {
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
      (st.st_mode & 077) == 0) {
    return;
  }
  std::error_code ec;
  if (std::filesystem::exists(folder / kPortableMarker, ec)) return;
  ::chmod(folder.c_str(), 0700);
}

// An exclusive flock() on `fd` if it can be had at once or after a few short tries; never a
// wait that another process decides the length of.
bool TryLock(int fd) {
  for (int attempt = 0;; ++attempt) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
    if ((errno != EWOULDBLOCK && errno != EINTR) || attempt == 4) return false;
    const timespec pause{0, 2'000'000};  // 2 ms
    ::nanosleep(&pause, nullptr);
  }
}

}  // namespace

uint8_t ParaRecordCheck(std::span<const uint8_t, kParaRecordSize> record) {
  const auto body = record.first<kParaRecordSize - 1>();
  return static_cast<uint8_t>(std::accumulate(body.begin(), body.end(), 0u));
}

ParaRecord EncodeParaRecord(const PresetEntry& entry) {
  ParaRecord r{};
  r[0] = kParaMarker0;
  r[1] = kParaMarker1;
  std::copy(entry.settings.begin(), entry.settings.end(), r.begin() + 2);
  std::copy_n(entry.name.begin(), kParaNameBytes, r.begin() + kParaNameOffset);
  r[kParaRecordSize - 1] = ParaRecordCheck(r);
  return r;
}

std::optional<PresetEntry> DecodeParaRecord(std::span<const uint8_t, kParaRecordSize> record,
                                            RecordProblem* problem) {
  if (record[0] != kParaMarker0 || record[1] != kParaMarker1) {
    if (problem) *problem = RecordProblem::kBadMarker;
    return std::nullopt;
  }
  if (record[kParaRecordSize - 1] != ParaRecordCheck(record)) {
    if (problem) *problem = RecordProblem::kBadCheck;
    return std::nullopt;
  }
  PresetEntry entry;
  std::copy_n(record.begin() + 2, entry.settings.size(), entry.settings.begin());
  // Ten name bytes, then ten zero bytes: the name is at most 10 bytes long.
  std::copy_n(record.begin() + kParaNameOffset, kParaNameBytes, entry.name.begin());
  return entry;
}

std::vector<uint8_t> EncodeParaFile(std::span<const PresetEntry> entries) {
  std::vector<uint8_t> bytes(entries.size() * kParaRecordSize);
  for (size_t k = 0; k < entries.size(); ++k) {
    const ParaRecord r = EncodeParaRecord(entries[k]);
    std::copy(r.begin(), r.end(), bytes.begin() + static_cast<ptrdiff_t>(k * kParaRecordSize));
  }
  return bytes;
}

ParaFileContents ParseParaFile(std::span<const uint8_t> bytes) {
  ParaFileContents out;
  if (bytes.empty()) {
    out.status = FileStatus::kEmpty;
    return out;
  }
  if (bytes.size() % kParaRecordSize != 0) {
    out.status = FileStatus::kBadLength;
    return out;
  }
  if (bytes.size() > kParaFileMax) {
    out.status = FileStatus::kTooLong;
    return out;
  }
  out.status = FileStatus::kLoaded;
  out.records = bytes.size() / kParaRecordSize;
  for (size_t k = 0; k < out.records; ++k) {
    RecordProblem problem{};
    const auto record = bytes.subspan(k * kParaRecordSize).first<kParaRecordSize>();
    if (auto entry = DecodeParaRecord(record, &problem)) {
      out.entries.push_back(*entry);
    } else {
      out.skipped.push_back({k, problem});
    }
  }
  return out;
}

ParaFileContents ReadParaFile(const std::filesystem::path& path, std::vector<uint8_t>* raw) {
  ParaFileContents out;
  // O_NONBLOCK: a FIFO in the file's place is refused below instead of waited on.
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) {
    out.status = errno == ENOENT ? FileStatus::kMissing : FileStatus::kUnreadable;
    return out;
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    out.status = FileStatus::kUnreadable;
    return out;
  }
  // The length decides before anything is read: a file of the wrong size is ignored as a whole.
  const auto length = static_cast<uint64_t>(st.st_size);
  if (length == 0 || length % kParaRecordSize != 0 || length > kParaFileMax) {
    out.status = length == 0                     ? FileStatus::kEmpty
                 : length % kParaRecordSize != 0 ? FileStatus::kBadLength
                                                 : FileStatus::kTooLong;
    return out;
  }
  std::vector<uint8_t> bytes(static_cast<size_t>(length));
  size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n = ::read(fd.get(), bytes.data() + got, bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  if (got < bytes.size()) {
    out.status = FileStatus::kShortRead;
    return out;
  }
  out = ParseParaFile(bytes);
  if (raw) *raw = std::move(bytes);
  return out;
}

FileStamp StampOf(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {};
  // A rewrite renames a new file into place, so the inode alone tells it; the length and the
  // change time catch a file rewritten in place.
  return {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino),
          static_cast<int64_t>(st.st_size),
          static_cast<int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec};
}

LoadReport LoadParaFile(const std::filesystem::path& path, PresetTable& table) {
  ParaFileContents contents = ReadParaFile(path);
  LoadReport report;
  report.status = contents.status;
  report.skipped = std::move(contents.skipped);
  // Entries and skipped records together in file order, so the table-full ones keep their place.
  size_t entry = 0;
  for (size_t k = 0; k < contents.records; ++k) {
    const bool bad = std::any_of(report.skipped.begin(), report.skipped.end(),
                                 [k](const SkippedRecord& s) { return s.record == k; });
    if (bad) continue;
    if (table.AddPreset(contents.entries[entry++])) {
      ++report.loaded;
    } else {
      report.skipped.push_back({k, RecordProblem::kTableFull});
    }
  }
  std::sort(report.skipped.begin(), report.skipped.end(),
            [](const SkippedRecord& a, const SkippedRecord& b) { return a.record < b.record; });
  return report;
}

int FileOps::CreateTemp(std::string& pattern) {
  return ::mkostemp(pattern.data(), O_CLOEXEC);
}

ssize_t FileOps::Write(int fd, const void* data, size_t size) {
  return ::write(fd, data, size);
}

int FileOps::Sync(int fd) {
  return ::fsync(fd);
}

int FileOps::Rename(const char* from, const char* to) {
  return ::rename(from, to);
}

int FileOps::Remove(const char* path) {
  return ::unlink(path);
}

FileOps& SystemFileOps() {
  static FileOps ops;
  return ops;
}

std::string_view SaveResult::text() const {
  switch (status) {
    case SaveStatus::kOk:
      return "";
    case SaveStatus::kNoMemory:
      return kNoMemoryText;
    case SaveStatus::kWriteFailed:
      return kWriteFailedText;
  }
  return "";
}

std::string_view SaveResult::caption() const {
  switch (status) {
    case SaveStatus::kOk:
      return "";
    case SaveStatus::kNoMemory:
      return kNoMemoryCaption;
    case SaveStatus::kWriteFailed:
      return kWriteFailedCaption;
  }
  return "";
}

SaveResult WriteFileAtomically(const std::filesystem::path& path, std::span<const uint8_t> bytes,
                               FileOps& ops, FileAccess access) {
  const auto fail = [](std::string detail) {
    return SaveResult{SaveStatus::kWriteFailed, std::move(detail)};
  };
  const std::filesystem::path folder = path.parent_path();
  const bool owner_only = access == FileAccess::kOwnerOnly;
  if (!folder.empty()) {
    if (const int error = MakeFolders(folder, owner_only ? 0700 : 0777)) {
      return fail(Errno("cannot create", folder, error));
    }
    if (owner_only) ClosePanelFolder(folder);
  }

  // The rename would replace whatever stands at `path`: a FIFO or a device node (as root,
  // /dev/zero) must never become a file.
  struct stat existing {};
  if (::lstat(path.c_str(), &existing) == 0 && !S_ISREG(existing.st_mode) &&
      !S_ISLNK(existing.st_mode)) {
    return fail(path.string() + " is not a regular file");
  }

  // A hidden temporary name in the same folder, so that the rename stays on one file system.
  const std::string prefix = "." + path.filename().string() + ".";
  std::string temp = (folder / (prefix + "XXXXXX")).string();
  // The folder's lock lets this writer remove what killed writers left behind, without taking
  // away the temporary file of a writer still busy; the lock goes with the descriptor, also
  // when a writer is killed. It is never waited for: the write itself needs no lock (each
  // writer has a file of its own, and the rename replaces the old file in one step), so when
  // another process holds it the leftovers just wait for a later rewrite.
  Fd folder_lock(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder_lock.get() >= 0 && TryLock(folder_lock.get())) {
    RemoveLeftoverTemps(folder.empty() ? "." : folder, prefix);
  }
  Fd fd(ops.CreateTemp(temp));
  if (fd.get() < 0) return fail(Errno("cannot create a file in", folder, errno));
  const auto discard = [&](const char* what, int error) {
    ::close(fd.release());
    ::unlink(temp.c_str());
    return fail(Errno(what, temp, error));
  };

  // mkostemp makes the file private. A shared file keeps the mode of the file being replaced,
  // or gets the usual 0644 when new.
  struct stat st {};
  const mode_t mode = owner_only                       ? 0600
                      : ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777)
                                                       : 0644;
  ::fchmod(fd.get(), mode);

  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ops.Write(fd.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return discard("cannot write", n == 0 ? ENOSPC : errno);
    done += static_cast<size_t>(n);
  }
  if (ops.Sync(fd.get()) != 0) return discard("cannot flush", errno);
  if (::close(fd.release()) != 0) {
    const int error = errno;
    ::unlink(temp.c_str());
    return fail(Errno("cannot write", temp, error));
  }
  if (ops.Rename(temp.c_str(), path.c_str()) != 0) {
    const int error = errno;
    ::unlink(temp.c_str());
    return fail(Errno("cannot replace", path, error));
  }
  SyncFolder(folder);
  return {};
}

SaveResult SaveParaFile(const std::filesystem::path& path, const PresetTable& table, FileOps& ops) {
  if (table.user_count() == 0) {
    if (ops.Remove(path.c_str()) != 0 && errno != ENOENT) {
      return {SaveStatus::kWriteFailed, Errno("cannot remove", path, errno)};
    }
    SyncFolder(path.parent_path());
    return {};
  }
  std::vector<uint8_t> bytes;
  try {
    bytes = EncodeParaFile(table.user_entries());
  } catch (const std::bad_alloc&) {
    return {SaveStatus::kNoMemory, "out of memory"};
  }
  return WriteFileAtomically(path, bytes, ops, FileAccess::kOwnerOnly);
}

}  // namespace qz3::presets
