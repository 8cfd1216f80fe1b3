// para.bin: the record format, reading, and the rewrite that never loses the old file.
#include "presets/preset_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "../process_util.h"
#include "presets/module_file_path.h"
#include "text/gbk.h"

namespace qz3::presets {
namespace {

using Bytes = std::vector<uint8_t>;

// The worked example: the settings of 唱歌1 under the one-letter name A.
const protocol::SettingRecord kSinging = {0x0D, 0x0D, 0x01, 0x0A, 0x0A, 0x0A, 0x00, 0x09, 0x02,
                                          0x14, 0x01, 0x25, 0x25, 0x23, 0x20, 0x1F, 0x1B, 0x18};

Bytes Record(const PresetEntry& e) {
  const ParaRecord r = EncodeParaRecord(e);
  return Bytes(r.begin(), r.end());
}

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

void WriteBytes(const std::filesystem::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

Bytes ReadBytes(const std::filesystem::path& path) {
  const std::string s = test::ReadFile(path);
  return Bytes(s.begin(), s.end());
}

PresetEntry Entry(const std::string& gbk_name, uint8_t rebvol = 13) {
  protocol::SettingRecord s = kSinging;
  s[0] = rebvol;
  return MakePresetEntry(s, gbk_name);
}

PresetTable Filled(const std::filesystem::path& path, LoadReport* report = nullptr) {
  PresetTable table;
  const LoadReport r = FillPresetTable(table, path);
  if (report) *report = r;
  return table;
}

TEST(ParaRecord, WorkedRecordByteForByte) {
  const Bytes record = Record(MakePresetEntry(kSinging, "A"));
  Bytes expected = {0x12, 0x0A, 0x0D, 0x0D, 0x01, 0x0A, 0x0A, 0x0A, 0x00, 0x09, 0x02,
                    0x14, 0x01, 0x25, 0x25, 0x23, 0x20, 0x1F, 0x1B, 0x18, 0x41};
  expected.resize(99, 0x00);  // 78 zero bytes
  expected.push_back(0x95);
  EXPECT_EQ(record, expected);
  EXPECT_EQ(ParaRecordCheck(std::span<const uint8_t, 100>(expected.data(), 100)), 0x95);

  RecordProblem problem{};
  const auto back = DecodeParaRecord(std::span<const uint8_t, 100>(expected.data(), 100), &problem);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, MakePresetEntry(kSinging, "A"));
}

TEST(ParaRecord, TenByteNameIsWrittenWithoutTerminatorAndReadsBack) {
  test::TempDir dir;
  const auto path = dir.path() / "para.bin";
  const std::string name = text::Utf8ToGbk("五个汉字呀").value();
  ASSERT_EQ(name.size(), 10u);

  PresetTable table = Filled(path);
  ASSERT_EQ(table.AddUserPreset(kSinging, name), AddResult::kAdded);
  ASSERT_TRUE(SaveParaFile(path, table).ok());
  const Bytes file = ReadBytes(path);
  ASSERT_EQ(file.size(), 100u);
  EXPECT_EQ(std::string(file.begin() + 20, file.begin() + 30), name);
  EXPECT_EQ(file[30], 0);

  const PresetTable reread = Filled(path);
  ASSERT_EQ(reread.count(), kBuiltinCount + 1);
  EXPECT_EQ(reread.entries()[73].NameBytes(), name);
  EXPECT_EQ(reread.entries()[73], table.entries()[73]);
}

TEST(ParaRecord, RejectionReasons) {
  const Bytes good = Record(Entry("A"));
  const struct {
    size_t byte;
    uint8_t value;
    RecordProblem problem;
  } cases[] = {
      {0, 0x13, RecordProblem::kBadMarker},
      {1, 0x0B, RecordProblem::kBadMarker},
      {99, 0x00, RecordProblem::kBadCheck},
      {5, 0x00, RecordProblem::kBadCheck},   // a settings byte changed under the check byte
      {50, 0x01, RecordProblem::kBadCheck},  // so does an ignored byte
  };
  for (const auto& c : cases) {
    Bytes r = good;
    r[c.byte] = c.value;
    RecordProblem problem{};
    EXPECT_FALSE(DecodeParaRecord(std::span<const uint8_t, 100>(r.data(), 100), &problem))
        << c.byte;
    EXPECT_EQ(problem, c.problem) << c.byte;
  }
}

TEST(ParaFile, BadRecordsAreDroppedAloneAndTheRestKeepTheirOrder) {
  test::TempDir dir;
  const auto path = dir.path() / "para.bin";
  Bytes bad_check = Record(Entry("X"));
  bad_check[99] ^= 0x01;
  Bytes bad_marker = Record(Entry("Y"));
  bad_marker[0] = 0x00;
  WriteBytes(path, Concat({Record(Entry("A", 1)), bad_check, Record(Entry("B", 2)), bad_marker,
                           Record(Entry("C", 3))}));

  LoadReport report;
  const PresetTable table = Filled(path, &report);
  EXPECT_EQ(report.status, FileStatus::kLoaded);
  EXPECT_EQ(report.loaded, 3u);
  ASSERT_EQ(report.skipped.size(), 2u);
  EXPECT_EQ(report.skipped[0].record, 1u);
  EXPECT_EQ(report.skipped[0].problem, RecordProblem::kBadCheck);
  EXPECT_EQ(report.skipped[1].record, 3u);
  EXPECT_EQ(report.skipped[1].problem, RecordProblem::kBadMarker);
  ASSERT_EQ(table.count(), kBuiltinCount + 3);
  EXPECT_EQ(table.entries()[73], Entry("A", 1));
  EXPECT_EQ(table.entries()[74], Entry("B", 2));
  EXPECT_EQ(table.entries()[75], Entry("C", 3));
}

TEST(ParaFile, IgnoredBytesAreReadPastAndRewrittenAsZero) {
  test::TempDir dir;
  const auto path = dir.path() / "para.bin";
  Bytes r = Record(Entry("A"));
  for (size_t i = 30; i < 99; ++i) r[i] = static_cast<uint8_t>(i);
  r[99] = ParaRecordCheck(std::span<const uint8_t, 100>(r.data(), 100));
  WriteBytes(path, r);

  PresetTable table = Filled(path);
  ASSERT_EQ(table.count(), kBuiltinCount + 1);
  EXPECT_EQ(table.entries()[73], Entry("A"));
  ASSERT_EQ(table.AddUserPreset(kSinging, "B"), AddResult::kAdded);
  ASSERT_TRUE(SaveParaFile(path, table).ok());
  EXPECT_EQ(ReadBytes(path), Concat({Record(Entry("A")), Record(MakePresetEntry(kSinging, "B"))}));
}

// A file whose length breaks the record rules counts for nothing, and reading leaves it alone.
TEST(ParaFile, LengthRules) {
  const Bytes good = Record(Entry("A"));
  auto records = [&](size_t n) {
    Bytes out;
    for (size_t k = 0; k < n; ++k) out.insert(out.end(), good.begin(), good.end());
    return out;
  };
  const struct {
    Bytes bytes;
    FileStatus status;
    size_t loaded;
  } cases[] = {
      {{}, FileStatus::kEmpty, 0},
      {Bytes(250, 0x12), FileStatus::kBadLength, 0},
      {records(2), FileStatus::kLoaded, 2},
      {records(127), FileStatus::kLoaded, 127},  // 12,700 bytes: the most there can be
      {records(128), FileStatus::kTooLong, 0},   // 12,800 bytes
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.bytes.size() << " bytes");
    test::TempDir dir;
    const auto path = dir.path() / "para.bin";
    WriteBytes(path, c.bytes);
    LoadReport report;
    const PresetTable table = Filled(path, &report);
    EXPECT_EQ(report.status, c.status);
    EXPECT_EQ(report.loaded, c.loaded);
    EXPECT_EQ(table.count(), kBuiltinCount + c.loaded);
    EXPECT_EQ(ReadBytes(path), c.bytes) << "reading changes nothing";
  }
}

TEST(ParaFile, TheNextAddRewritesAnIgnoredFileWithTheTableOnly) {
  test::TempDir dir;
  const auto path = dir.path() / "para.bin";
  Bytes big;
  for (int k = 0; k < 128; ++k) {
    const Bytes r = Record(Entry("R", static_cast<uint8_t>(k % 17)));
    big.insert(big.end(), r.begin(), r.end());
  }
  ASSERT_EQ(big.size(), 12800u);
  WriteBytes(path, big);

  PresetTable table = Filled(path);
  ASSERT_EQ(table.AddUserPreset(kSinging, "New"), AddResult::kAdded);
  ASSERT_TRUE(SaveParaFile(path, table).ok());
  EXPECT_EQ(ReadBytes(path), Record(MakePresetEntry(kSinging, "New")));
}

TEST(ParaFile, BuiltinsNeverReachTheFile) {
  test::TempDir dir;
  const auto path = dir.path() / "para.bin";
  PresetTable table = Filled(path);
  // Saving with no user presets writes nothing and removes a file left from before.
  ASSERT_TRUE(SaveParaFile(path, table).ok());
  EXPECT_FALSE(std::filesystem::exists(path));
  WriteBytes(path, Bytes(250, 1));
  ASSERT_TRUE(SaveParaFile(path, table).ok());
  EXPECT_FALSE(std::filesystem::exists(path));

  table.AddUserPreset(kSinging, "A");
  ASSERT_TRUE(SaveParaFile(path, table).ok());
  EXPECT_EQ(ReadBytes(path), Record(MakePresetEntry(kSinging, "A")));
}

// --- the rewrite when something fails ---

// Makes one of the file operations fail as a full disk, a failing device or a read-only
// folder would.
class FailingOps : public FileOps {
 public:
  enum class Step { kCreate, kWrite, kWriteNothing, kSync, kRename };
  explicit FailingOps(Step step) : step_(step) {}
  ~FailingOps() override {
    if (full_ >= 0) ::close(full_);
  }

  int CreateTemp(std::string& pattern) override {
    if (step_ == Step::kCreate) return errno = EACCES, -1;
    return FileOps::CreateTemp(pattern);
  }
  ssize_t Write(int fd, const void* data, size_t size) override {
    if (step_ == Step::kWriteNothing) return 0;
    if (step_ != Step::kWrite) return FileOps::Write(fd, data, size);
    // The first call gets half of the bytes into the file, the next ones meet a full disk:
    // /dev/full answers every write with ENOSPC.
    if (!wrote_half_) {
      wrote_half_ = true;
      return FileOps::Write(fd, data, size / 2);
    }
    if (full_ < 0) full_ = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    return ::write(full_, data, size);
  }
  int Sync(int fd) override {
    if (step_ == Step::kSync) return errno = EIO, -1;
    return FileOps::Sync(fd);
  }
  int Rename(const char* from, const char* to) override {
    if (step_ == Step::kRename) return errno = EXDEV, -1;
    return FileOps::Rename(from, to);
  }

 private:
  Step step_;
  bool wrote_half_ = false;
  int full_ = -1;
};

TEST(ParaFileRewrite, AFailureAtAnyStepLeavesTheOldFileWhole) {
  using Step = FailingOps::Step;
  const struct {
    Step step;
    const char* name;
    const char* detail;
  } cases[] = {
      {Step::kCreate, "create", "Permission denied"},
      {Step::kWrite, "write on a full disk", "No space left on device"},
      {Step::kWriteNothing, "write that takes nothing", "No space left on device"},
      {Step::kSync, "flush", "Input/output error"},
      {Step::kRename, "rename", "Invalid cross-device link"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    const auto path = dir.path() / "para.bin";
    const Bytes old = Concat({Record(Entry("A", 1)), Record(Entry("B", 2))});
    WriteBytes(path, old);

    PresetTable table = Filled(path);
    ASSERT_EQ(table.AddUserPreset(kSinging, "C"), AddResult::kAdded);
    FailingOps ops(c.step);
    const SaveResult r = SaveParaFile(path, table, ops);
    EXPECT_EQ(r.status, SaveStatus::kWriteFailed);
    EXPECT_EQ(r.text(), "写失败！！");
    EXPECT_EQ(r.caption(), "Error");
    EXPECT_NE(r.detail.find(c.detail), std::string::npos) << r.detail;
    EXPECT_EQ(ReadBytes(path), old);
    size_t files = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path())) ++files;
    EXPECT_EQ(files, 1u) << "the temporary file is cleaned up";
    // The table keeps the change; the next save that works writes it.
    EXPECT_EQ(table.count(), kBuiltinCount + 3);
    ASSERT_TRUE(SaveParaFile(path, table).ok());
    EXPECT_EQ(ReadBytes(path).size(), 300u);
  }
}

// A read-only folder, for real. Root writes anywhere, so the saving runs in a child process
// that gives root up first.
TEST(ParaFileRewrite, AReadOnlyFolderLeavesTheOldFileWhole) {
  test::TempDir dir;
  std::filesystem::permissions(dir.path(), std::filesystem::perms(0755));
  const auto folder = dir.path() / "ro";
  std::filesystem::create_directory(folder);
  const auto path = folder / "para.bin";
  const Bytes old = Record(Entry("A"));
  WriteBytes(path, old);
  // Only the folder is read-only: the file itself could be overwritten in place.
  std::filesystem::permissions(path, std::filesystem::perms(0666));
  std::filesystem::permissions(folder, std::filesystem::perms(0555));

  PresetTable table = Filled(path);
  ASSERT_EQ(table.AddUserPreset(kSinging, "B"), AddResult::kAdded);
  EXPECT_EXIT(
      {
        if (geteuid() == 0 && setresuid(65534, 65534, 65534) != 0) _exit(3);
        const SaveResult r = SaveParaFile(path, table);
        if (r.status != SaveStatus::kWriteFailed) _exit(1);
        if (r.detail.find("Permission denied") == std::string::npos) _exit(2);
        _exit(0);
      },
      testing::ExitedWithCode(0), "");
  EXPECT_EQ(ReadBytes(path), old);
  std::filesystem::permissions(folder, std::filesystem::perms(0755));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), 1);
}

// A writer killed between creating its temporary file and the rename leaves that file
// behind; the next rewrite of the folder removes it (and only files of that name pattern).
TEST(ParaFileRewrite, TemporariesOfKilledWritersAreRemovedByTheNextRewrite) {
  test::TempDir dir;
  const auto path = dir.path() / "para.bin";
  for (const char* leftover : {".para.bin.Ab12Cd", ".para.bin.XXXXXX"}) {
    WriteBytes(dir.path() / leftover, Record(Entry("half")));
  }
  const char* kept[] = {".para.bin.toolong", "para.bin.Ab12Cd", ".OrbelPanel.ini.Ab12Cd"};
  for (const char* name : kept) WriteBytes(dir.path() / name, {1});
  std::filesystem::create_directory(dir.path() / ".para.bin.folder");

  PresetTable table = Filled(path);
  table.AddUserPreset(kSinging, "A");
  ASSERT_TRUE(SaveParaFile(path, table).ok());
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
    names.push_back(e.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{".OrbelPanel.ini.Ab12Cd", ".para.bin.folder",
                                             ".para.bin.toolong", "para.bin", "para.bin.Ab12Cd"}));
}

// Reading never waits: a FIFO or a folder in the file's place is unreadable at once.
TEST(ParaFileRead, AFifoOrAFolderIsUnreadableWithoutWaiting) {
  test::TempDir dir;
  const auto fifo = dir.path() / "fifo.bin";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  EXPECT_EQ(ReadParaFile(fifo).status, FileStatus::kUnreadable);
  EXPECT_EQ(ReadParaFile(dir.path()).status, FileStatus::kUnreadable);
}

// A shared file (an export) keeps the mode of the file it replaces.
TEST(ParaFileRewrite, ASharedFileKeepsTheModeOfTheFileItReplaces) {
  test::TempDir dir;
  const auto path = dir.path() / "export.bin";
  const Bytes bytes = Record(Entry("A"));
  WriteBytes(path, bytes);
  std::filesystem::permissions(path, std::filesystem::perms(0640));
  ASSERT_TRUE(WriteFileAtomically(path, bytes).ok());
  EXPECT_EQ(std::filesystem::status(path).permissions(), std::filesystem::perms(0640));

  // A new file in a folder that does not exist yet: the folder is made, the file is 0644.
  const auto fresh = dir.path() / "new" / "deeper" / "export.bin";
  ASSERT_TRUE(WriteFileAtomically(fresh, bytes).ok());
  EXPECT_EQ(std::filesystem::status(fresh).permissions(), std::filesystem::perms(0644));
  EXPECT_EQ(ReadBytes(fresh), bytes);
}

// para.bin is the user's alone: 0600 in a folder of mode 0700, whatever they were before and
// however many folders had to be made; a portable program folder keeps its mode.
TEST(ParaFileRewrite, ParaBinAndItsFolderArePrivate) {
  namespace fs = std::filesystem;
  const struct {
    const char* name;
    const char* folder;  // under the test's folder
    int folder_mode;     // -1: the folder does not exist yet
    int file_mode;       // -1: no para.bin yet
    bool portable;       // the folder holds the portable marker
    int folder_mode_after;
  } cases[] = {
      {"new folders", "a/b/qz3-panel", -1, -1, false, 0700},
      {"an open folder and file", "qz3-panel", 0755, 0644, false, 0700},
      {"a file anyone may write", "qz3-panel", 0777, 0666, false, 0700},
      {"a private folder", "qz3-panel", 0700, 0600, false, 0700},
      {"a portable folder", "program", 0755, 0644, true, 0755},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    const fs::path folder = dir.path() / c.folder;
    const fs::path path = folder / "para.bin";
    if (c.folder_mode >= 0) {
      fs::create_directories(folder);
      fs::permissions(folder, fs::perms(c.folder_mode));
      if (c.portable) WriteBytes(folder / kPortableMarker, {});
    }
    if (c.file_mode >= 0) {
      WriteBytes(path, Record(Entry("A")));
      fs::permissions(path, fs::perms(c.file_mode));
    }
    PresetTable table = Filled(path);
    ASSERT_EQ(table.AddUserPreset(kSinging, "B"), AddResult::kAdded);
    ASSERT_TRUE(SaveParaFile(path, table).ok());
    EXPECT_EQ(fs::status(path).permissions(), fs::perms(0600));
    EXPECT_EQ(fs::status(folder).permissions(), fs::perms(c.folder_mode_after));
    for (fs::path made = folder; c.folder_mode < 0 && made != dir.path();
         made = made.parent_path()) {
      EXPECT_EQ(fs::status(made).permissions(), fs::perms(0700)) << made;
    }
  }
}

// Another process holding the folder's lock (as any program of the user may) never makes a
// rewrite wait: it is written all the same, and the leftovers of killed writers, which only the
// lock's holder may remove, stay for a later rewrite.
TEST(ParaFileRewrite, AHeldFolderLockMakesNoRewriteWait) {
  test::TempDir dir;
  const auto path = dir.path() / "para.bin";
  const auto leftover = dir.path() / ".para.bin.Ab12Cd";
  WriteBytes(leftover, Record(Entry("half")));
  int ready[2], hold[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(hold), 0);
  const pid_t holder = fork();
  if (holder == 0) {
    close(ready[0]);
    close(hold[1]);
    const int fd = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
    const char ok = fd >= 0 && ::flock(fd, LOCK_EX) == 0 ? '1' : '0';
    [[maybe_unused]] ssize_t n = write(ready[1], &ok, 1);
    char byte;
    n = read(hold[0], &byte, 1);  // until the test lets go
    _exit(0);
  }
  close(ready[1]);
  close(hold[0]);
  char ok = 0;
  ASSERT_EQ(read(ready[0], &ok, 1), 1);
  ASSERT_EQ(ok, '1');

  // In a thread, so that a rewrite that waits for the lock fails the test instead of hanging it.
  PresetTable table = Filled(path);
  ASSERT_EQ(table.AddUserPreset(kSinging, "A"), AddResult::kAdded);
  std::promise<SaveResult> saved;
  std::thread writer([&] { saved.set_value(SaveParaFile(path, table)); });
  auto result = saved.get_future();
  const bool done = result.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  close(hold[1]);  // lets a waiting writer go on, so that the thread can be joined
  writer.join();
  int status = 0;
  waitpid(holder, &status, 0);
  close(ready[0]);
  ASSERT_TRUE(done) << "the rewrite waited for the folder's lock";
  EXPECT_TRUE(result.get().ok());
  EXPECT_EQ(ReadBytes(path).size(), kParaRecordSize);
  EXPECT_TRUE(std::filesystem::exists(leftover)) << "removed without the lock";

  // With the lock free again, the next rewrite removes it.
  ASSERT_TRUE(SaveParaFile(path, table).ok());
  EXPECT_FALSE(std::filesystem::exists(leftover));
}

}  // namespace
}  // namespace qz3::presets
