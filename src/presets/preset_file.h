// para.bin: the user presets as 100-byte records, without a header, in table order.
//
// Record layout (single bytes and byte strings only):
//   0      0x12, the Setting record's length
//   1      0x0A, the name field's length
//   2..19  the Setting record
//   20..29 the first 10 bytes of the name buffer (no terminator when the name has 10 bytes)
//   30..98 zero when written, ignored when read (but covered by the check byte)
//   99     ParaRecordCheck: the sum of bytes 0 to 98, modulo 256
//
// A file holds 1 to 127 records. Any other length makes the whole file count for nothing.
#pragma once

#include <sys/types.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "presets/preset_store.h"

namespace qz3::presets {

inline constexpr size_t kParaRecordSize = 100;
inline constexpr size_t kParaFileMax = kParaRecordSize * kMaxUserPresets;  // 12,700
inline constexpr uint8_t kParaMarker0 = 0x12;
inline constexpr uint8_t kParaMarker1 = 0x0A;
inline constexpr size_t kParaNameOffset = 20;
inline constexpr size_t kParaNameBytes = 10;
inline constexpr std::string_view kParaFileName = "para.bin";

using ParaRecord = std::array<uint8_t, kParaRecordSize>;

// The sum of bytes 0 to 98 as unsigned values, low 8 bits; not negated.
uint8_t ParaRecordCheck(std::span<const uint8_t, kParaRecordSize> record);
ParaRecord EncodeParaRecord(const PresetEntry& entry);
// The entry of a record whose markers and check byte are right; otherwise nullopt and the
// reason in `problem`. The settings are not validated here: applying validates them.
std::optional<PresetEntry> DecodeParaRecord(std::span<const uint8_t, kParaRecordSize> record,
                                            RecordProblem* problem = nullptr);
// The records of `entries`, one after another.
std::vector<uint8_t> EncodeParaFile(std::span<const PresetEntry> entries);

// The whole file, checked as the panel reads it at start-up: the entries of the good records
// in file order, and the records skipped with their reason.
struct ParaFileContents {
  FileStatus status = FileStatus::kMissing;
  std::vector<PresetEntry> entries;
  std::vector<SkippedRecord> skipped;
  size_t records = 0;  // the number of records the length announces (0 when refused)
};
ParaFileContents ParseParaFile(std::span<const uint8_t> bytes);
// `raw`, when given, receives the file's bytes once its length has been accepted.
ParaFileContents ReadParaFile(const std::filesystem::path& path,
                              std::vector<uint8_t>* raw = nullptr);

// What tells one version of a file from another without reading it: its identity, length and
// change time. A missing file has the empty stamp.
struct FileStamp {
  uint64_t device = 0;
  uint64_t inode = 0;
  int64_t size = -1;
  int64_t changed_ns = 0;
  bool operator==(const FileStamp&) const = default;
};
FileStamp StampOf(const std::filesystem::path& path);

// Appends the good records of `path` to the table, as far as it has room.
LoadReport LoadParaFile(const std::filesystem::path& path, PresetTable& table);

// The file operations a rewrite goes through, so that tests can make any of them fail the way
// a full disk or a failing device does. Each returns what the system call returns and sets
// errno on failure.
class FileOps {
 public:
  virtual ~FileOps() = default;
  // mkostemp on `pattern` (ending in XXXXXX, replaced in place).
  virtual int CreateTemp(std::string& pattern);
  virtual ssize_t Write(int fd, const void* data, size_t size);
  virtual int Sync(int fd);
  virtual int Rename(const char* from, const char* to);
  virtual int Remove(const char* path);
};
FileOps& SystemFileOps();

enum class SaveStatus {
  kOk,
  kNoMemory,     // "保存失败" (caption "提示"): the records could not be built
  kWriteFailed,  // "写失败！！" (caption "Error"): the file keeps its previous content
};

struct SaveResult {
  SaveStatus status = SaveStatus::kOk;
  std::string detail;  // what failed, for a trace or the command line; empty on success

  bool ok() const { return status == SaveStatus::kOk; }
  // The message box text and caption of a failure; empty on success.
  std::string_view text() const;
  std::string_view caption() const;
};

// Who may read a file written by WriteFileAtomically.
enum class FileAccess {
  kShared,     // the mode of the file it replaces, 0644 for a new one; new folders as umask says
  kOwnerOnly,  // the panel's own files: 0600, in a folder of mode 0700
};

// Replaces `path` with `bytes` so that a crash or a full disk at any moment leaves either the
// old file or the new one, never a mix: a temporary file in the same folder is written,
// flushed to the disk and renamed over `path`. The folder is created when missing. Never waits
// for another process.
SaveResult WriteFileAtomically(const std::filesystem::path& path, std::span<const uint8_t> bytes,
                               FileOps& ops = SystemFileOps(),
                               FileAccess access = FileAccess::kShared);

// Rewrites para.bin from the table's user presets (entries 73 on). With no user preset left the
// file is removed, so that after any add or delete the file holds exactly the user presets
// then in the table and is absent when none remain. The file is the user's own (FileAccess::
// kOwnerOnly).
SaveResult SaveParaFile(const std::filesystem::path& path, const PresetTable& table,
                        FileOps& ops = SystemFileOps());

}  // namespace qz3::presets
