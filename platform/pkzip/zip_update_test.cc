#include "platform/pkzip/zip_update.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <stdlib.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "formats/zip_inflate.h"
#include "host/child_process.h"
#include "platform/pkzip/chunk_deflate.h"
#include "platform/pkzip/chunk_workers.h"
#include "platform/pkzip/level_choice.h"
#include "platform/pkzip/level_choice_shapes.h"
#include "platform/tests/hostile_zips.h"

namespace fs = std::filesystem;

namespace {

struct Entry {
  std::string name;
  uint64_t size;
  uint32_t crc;
  std::string bytes;
  bool operator==(const Entry&) const = default;
};

// Each entry inflated, or as it is stored when compressed is set: read
// through the reader vaultix-archive uses, whose checks it passes.
std::vector<Entry> EntriesOf(const std::string& archive, bool compressed = false) {
  std::vector<Entry> entries;
  const int fd = open(archive.c_str(), O_RDONLY | O_CLOEXEC);
  ZipDirectory directory;
  if (fd < 0 || ReadZipDirectoryOf(fd, directory)) {
    ADD_FAILURE() << archive << " cannot be read";
    if (fd >= 0) close(fd);
    return entries;
  }
  for (const ZipEntry& entry : directory.entries) {
    EntrySpan span;
    EXPECT_FALSE(ReadEntrySpanOf(fd, directory, entry, span)) << entry.name;
    std::string bytes;
    if (compressed) {
      bytes.resize(entry.compressed_size);
      EXPECT_EQ(pread(fd, bytes.data(), bytes.size(), static_cast<off_t>(span.data)),
                static_cast<ssize_t>(bytes.size()));
    } else {
      const ZipFault fault =
          InflateEntry(fd, entry, span, [&](std::string_view piece) { bytes += piece; });
      EXPECT_FALSE(fault) << fault.reason;
    }
    entries.push_back({entry.name, entry.size, entry.crc, bytes});
  }
  close(fd);
  return entries;
}

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteAll(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// As pkzip's main ends: the reason said and the status, for a test that
// looks at what a failed update leaves.
void AddOrExit(const std::string& archive, const std::vector<std::string>& files, int level) {
  if (const ToolError error = AddToZip(archive, files, level)) ExitWith(error);
  std::exit(0);
}

void ListOrExit(const std::string& archive) {
  if (const ToolError error = ListZip(archive)) ExitWith(error);
  std::exit(0);
}

// Records larger than the buffers the file is read and deflated through.
std::string Records(int count) {
  std::string text;
  for (int i = 0; i < count; ++i) {
    text += "user " + std::to_string(i * 7919 % 10007) + std::string(30, ' ') + "\r\n";
  }
  return text;
}

class AddToZipTest : public ::testing::Test {
 protected:
  AddToZipTest() {
    std::string pattern = (fs::temp_directory_path() / "zip-update-XXXXXX").string();
    EXPECT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  ~AddToZipTest() override {
    g_after_write_for_tests = nullptr;
    g_deflate_fault_for_tests = nullptr;
    fs::remove_all(dir_);
  }
  std::string Write(const std::string& name, const std::string& bytes) {
    WriteAll(dir_ / name, bytes);
    return (dir_ / name).string();
  }
  // DAY.ZIP holding users, of so many records, and dir.lst: the old
  // archive for an add that must leave it as it was.
  std::string OldArchive(int user_records) {
    const std::string archive = (dir_ / "DAY.ZIP").string();
    const std::vector<std::string> files = {Write("users", Records(user_records)),
                                            Write("dir.lst", "C:\\PCB\\FILES\r\n")};
    EXPECT_EQ(AddToZip(archive, files, 9).reason, "");
    return archive;
  }
  std::vector<std::string> Names() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_)) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  fs::path dir_;
};

// A replaced entry takes the new file's bytes; the others keep theirs as
// they were stored, down to the compressed byte.
TEST_F(AddToZipTest, AnUpdateWritesTheFilesAndCarriesTheRestAsStored) {
  const std::string users = Records(20000);
  const std::string archive = (dir_ / "DAY.ZIP").string();
  EXPECT_EQ(AddToZip(archive, {Write("users", users), Write("empty.lst", "")}, 9).reason, "");
  const std::vector<Entry> before = EntriesOf(archive, true);
  ASSERT_EQ(before.size(), 2u);

  const std::string dir_lst = "C:\\PCB\\FILES\r\n";
  EXPECT_EQ(
      AddToZip(archive, {Write("empty.lst", "now with a line\r\n"), Write("dir.lst", dir_lst)}, 9)
          .reason,
      "");
  const std::vector<Entry> stored = EntriesOf(archive, true);
  ASSERT_EQ(stored.size(), 3u);
  EXPECT_EQ(stored[0], before[0]);
  const std::vector<Entry> entries = EntriesOf(archive);
  EXPECT_EQ(entries[0].bytes, users);
  EXPECT_EQ(entries[1].name, "EMPTY.LST");
  EXPECT_EQ(entries[1].bytes, "now with a line\r\n");
  EXPECT_EQ(entries[2].name, "DIR.LST");
  EXPECT_EQ(entries[2].bytes, dir_lst);
  EXPECT_EQ(Names(), (std::vector<std::string>{"DAY.ZIP", "dir.lst", "empty.lst", "users"}));
}

// Every byte string in bytes replaced by another of its length.
std::string Patched(std::string bytes, const std::string& from, const std::string& to) {
  for (size_t at = bytes.find(from); at != std::string::npos; at = bytes.find(from, at + 1))
    bytes.replace(at, from.size(), to);
  return bytes;
}

// An archive that holds one DOS name three times, in two cases: an add of
// that name replaces all three, whichever the others are.
TEST_F(AddToZipTest, AnAddReplacesEveryEntryOfTheSameDosName) {
  const std::string archive = (dir_ / "DAY.ZIP").string();
  {
    // Another tool's archive, written by Info-ZIP's zip from a directory of
    // its own.
    const fs::path stale_dir = dir_ / "stale";
    fs::create_directory(stale_dir);
    ChildStart zip{.program = "/usr/bin/zip", .argv = {"zip", "-q", "-X", archive}};
    for (const char* name : {"USERS", "CNAMES", "users", "USERQ"}) {
      WriteAll(stale_dir / name, std::string("stale ") + name);
      zip.argv.push_back(name);
    }
    zip.directory = open(stale_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    pid_t pid = -1;
    ASSERT_EQ(StartChild(zip, pid), 0);
    close(zip.directory);
    ASSERT_EQ(ExitStatusOf(WaitForChild(pid)), 0);
    fs::remove_all(stale_dir);
  }
  // zip will not write one name twice; the bytes can.
  WriteAll(archive, Patched(ReadAll(archive), "USERQ", "USERS"));

  EXPECT_EQ(AddToZip(archive, {Write("USERS", "fresh users")}, 9).reason, "");
  const std::vector<Entry> entries = EntriesOf(archive);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].name, "USERS");
  EXPECT_EQ(entries[0].bytes, "fresh users");
  EXPECT_EQ(entries[1].name, "CNAMES");
  EXPECT_EQ(entries[1].bytes, "stale CNAMES");
}

// Where a test damages the new archive, and how.
enum class Damage { kStoredByte, kCrc, kTime, kHeaderTime, kName, kCutShort };
struct Fault {
  const char* entry;  // by name, in the new archive
  Damage damage;
  const char* why;
  int64_t at = -1;  // the stored byte kStoredByte flips; -1 for the middle one
};
Fault g_fault;

uint32_t Field(const std::string& bytes, size_t at, int width) {
  uint32_t value = 0;
  for (int i = width - 1; i >= 0; --i) value = value << 8 | static_cast<uint8_t>(bytes[at + i]);
  return value;
}

// Changes the field in the directory record at record and in its entry's
// local header at local, so that the two still agree.
void FlipBoth(std::string& bytes, size_t record, size_t local, size_t in_record, size_t in_local) {
  bytes[record + in_record] ^= 0x01;
  bytes[local + in_local] ^= 0x01;
}

void DamageNewArchive(const std::string& path) {
  std::string bytes = ReadAll(path);
  if (g_fault.damage == Damage::kCutShort) {
    WriteAll(path, bytes.substr(0, bytes.size() - 10));
    return;
  }
  const size_t end = bytes.rfind("PK\x05\x06");
  size_t record = Field(bytes, end + 16, 4);
  for (uint32_t n = Field(bytes, end + 10, 2); n > 0; --n) {
    const size_t name_length = Field(bytes, record + 28, 2);
    const size_t local = Field(bytes, record + 42, 4);
    if (bytes.compare(record + 46, name_length, g_fault.entry) == 0) {
      const size_t data = local + 30 + Field(bytes, local + 26, 2) + Field(bytes, local + 28, 2);
      switch (g_fault.damage) {
        case Damage::kStoredByte:
          bytes[data + (g_fault.at >= 0 ? static_cast<size_t>(g_fault.at)
                                        : Field(bytes, record + 20, 4) / 2)] ^= 0x10;
          break;
        case Damage::kCrc:
          FlipBoth(bytes, record, local, 16, 14);
          break;
        case Damage::kTime:
          FlipBoth(bytes, record, local, 12, 10);
          break;
        case Damage::kHeaderTime:
          bytes[local + 10] ^= 0x01;
          break;
        case Damage::kName:
          FlipBoth(bytes, record, local, 46, 30);
          break;
        case Damage::kCutShort:
          break;
      }
      WriteAll(path, bytes);
      return;
    }
    record += 46 + name_length + Field(bytes, record + 30, 2) + Field(bytes, record + 32, 2);
  }
  ADD_FAILURE() << "no entry " << g_fault.entry << " in " << path;
}

// Chunks of the three kinds the strongest level tells apart: repetitive,
// random bytes, and records with counters in between.
std::string MixedChunks() {
  std::string bytes = Records(40000);
  uint32_t state = 5;
  auto next = [&state] { return state = state * 1103515245u + 12345u; };
  while (bytes.size() < size_t{5} << 20) bytes += static_cast<char>(next() >> 24);
  for (int i = 0; bytes.size() < size_t{7} << 20; ++i) {
    bytes += "CALLER " + std::to_string(i % 97) + std::string(20, ' ');
    const uint32_t counter = next() >> 12;
    bytes.append(reinterpret_cast<const char*>(&counter), sizeof counter);
  }
  return bytes;
}

// Runs body with this process allowed the given number of its CPUs.
void OnCpus(int cpus, const std::function<void()>& body) {
  cpu_set_t all;
  ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
  cpu_set_t some;
  CPU_ZERO(&some);
  for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < cpus; ++cpu) {
    if (CPU_ISSET(cpu, &all)) CPU_SET(cpu, &some), ++taken;
  }
  ASSERT_EQ(sched_setaffinity(0, sizeof some, &some), 0);
  body();
  ASSERT_EQ(sched_setaffinity(0, sizeof all, &all), 0);
}

int AllCpus() {
  cpu_set_t all;
  return sched_getaffinity(0, sizeof all, &all) == 0 ? CPU_COUNT(&all) : 1;
}

// The chunks are deflated side by side on as many threads as there are
// CPUs to run on; at a fixed level the archive is the same byte for byte
// on one, two or all.
TEST_F(AddToZipTest, TheArchiveIsTheSameOnAnyNumberOfThreads) {
  const std::string file = Write("users", MixedChunks() + "and a short last chunk");
  std::vector<std::string> archives;
  for (const int cpus : {1, 2, AllCpus()}) {
    const std::string archive = (dir_ / ("on" + std::to_string(cpus) + ".zip")).string();
    OnCpus(cpus, [&] { EXPECT_EQ(AddToZip(archive, {file}, 6).reason, ""); });
    archives.push_back(ReadAll(archive));
  }
  EXPECT_EQ(archives[1], archives[0]) << "two threads";
  EXPECT_EQ(archives[2], archives[0]) << "all CPUs";
  EXPECT_EQ(EntriesOf((dir_ / "on1.zip").string()).at(0).bytes, ReadAll(file));
}

// At the strongest level the CPUs are the budget, so the deflated bytes
// depend on them; what each entry inflates to, and its CRC, do not.  The
// shapes reach every level the choice has on one, two and six CPUs.
TEST_F(AddToZipTest, OnAnyNumberOfCpusEveryEntryInflatesToItsFile) {
  std::vector<std::string> files;
  std::vector<Entry> expected;
  int n = 0;
  for (const size_t size : {size_t{300000}, 3 * kDeflateChunk + 4321}) {
    for (const TestShape& shape : TestShapes(size)) {
      const std::string name = "SHAPE" + std::to_string(++n);
      files.push_back(Write(name, shape.bytes));
      expected.push_back(
          Entry{name, shape.bytes.size(),
                static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(shape.bytes.data()),
                                            static_cast<uInt>(shape.bytes.size()))),
                shape.bytes});
    }
  }
  for (const int cpus : {1, 2, 6, AllCpus()}) {
    const std::string archive = (dir_ / ("on" + std::to_string(cpus) + ".zip")).string();
    OnCpus(cpus, [&] { EXPECT_EQ(AddToZip(archive, files, kStrongestDeflateLevel).reason, ""); });
    EXPECT_EQ(EntriesOf(archive), expected) << "on " << cpus << " CPUs";
  }
}

// Two workers that fail at once end the run once: one reason, one exit
// status, and the old archive as it was.
TEST_F(AddToZipTest, TwoWorkersThatFailAtOnceGiveOneReason) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  if (AllCpus() < 2) GTEST_SKIP() << "needs two CPUs for two workers";
  const std::string archive = (dir_ / "DAY.ZIP").string();
  EXPECT_EQ(AddToZip(archive, {Write("dir.lst", "C:\\PCB\\FILES\r\n")}, 6).reason, "");
  const std::string before = ReadAll(archive);
  const std::string users = Write("users", Records(100000));
  // Each of the first two chunks' workers fails only once the other has
  // reached the same point.
  static std::atomic<int> arrived;
  arrived = 0;
  g_deflate_fault_for_tests = [](size_t chunk) -> std::string {
    if (chunk > 1) return "";
    ++arrived;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (arrived < 2 && std::chrono::steady_clock::now() < give_up) std::this_thread::yield();
    return "the disk went away";
  };
  // All that is printed is one line that gives the reason.
  EXPECT_EXIT(AddOrExit(archive, {users}, 6), ::testing::ExitedWithCode(1),
              "^[^\n]*the disk went away[^\n]*\n?$");
  g_deflate_fault_for_tests = nullptr;
  EXPECT_EQ(ReadAll(archive), before);
}

// Whatever was written wrongly, in the entry this run wrote or in one it
// carried over, the new archive is not renamed over the old one.
TEST_F(AddToZipTest, ANewArchiveWrittenWrongNeverReplacesTheOld) {
  GTEST_FLAG_SET(death_test_style, "fast");
  const std::string archive = OldArchive(5000);
  const std::string before = ReadAll(archive);
  const std::string cnames = Write("cnames", Records(3000));
  const Fault faults[] = {
      {"CNAMES", Damage::kStoredByte, "a byte of the new entry"},
      {"CNAMES", Damage::kCrc, "the new entry's CRC"},
      {"CNAMES", Damage::kName, "the new entry's name"},
      {"CNAMES", Damage::kHeaderTime, "the new entry's time in its local header alone"},
      {"USERS", Damage::kStoredByte, "a byte of a carried entry"},
      {"USERS", Damage::kCrc, "a carried entry's CRC"},
      {"DIR.LST", Damage::kTime, "a carried entry's date and time"},
      {"DIR.LST", Damage::kName, "a carried entry's name"},
      {"", Damage::kCutShort, "the archive cut short"},
  };
  g_after_write_for_tests = DamageNewArchive;
  for (const Fault& fault : faults) {
    g_fault = fault;
    EXPECT_EXIT(AddOrExit(archive, {cnames}, 9), ::testing::ExitedWithCode(1),
                "failed its check|cannot be read back|lost entries|nobody wrote")
        << fault.why;
    EXPECT_EQ(ReadAll(archive), before) << fault.why;
    EXPECT_EQ(Names(), (std::vector<std::string>{"DAY.ZIP", "cnames", "dir.lst", "users"}))
        << fault.why;
  }
  // Undamaged, the same add goes through.
  g_after_write_for_tests = nullptr;
  EXPECT_EQ(AddToZip(archive, {cnames}, 9).reason, "");
  EXPECT_EQ(EntriesOf(archive).size(), 3u);
}

// A written entry's chunks are inflated one by one for the check: damage
// where one chunk's piece of the stream meets the next, or inside a later
// piece, fails the check as damage anywhere else does.
TEST_F(AddToZipTest, DamageWhereTheChunksMeetFailsTheCheck) {
  GTEST_FLAG_SET(death_test_style, "fast");
  const std::string users = Records(60000).substr(0, 2 * kDeflateChunk + 5000);
  // Cut as the add cuts it on this process's CPUs.
  const size_t chunk = ChunkBytesFor(users.size(), WorkerCount(DeflaterBytes(6)));
  ChunkDeflaterPtr deflater = NewChunkDeflater(6);
  const auto* bytes = reinterpret_cast<const uint8_t*>(users.data());
  const auto first =
      static_cast<int64_t>(DeflateChunk(*deflater, {bytes, chunk}, false).bytes.size());
  const auto second =
      static_cast<int64_t>(DeflateChunk(*deflater, {bytes + chunk, chunk}, false).bytes.size());
  const std::string archive = (dir_ / "DAY.ZIP").string();
  const std::string file = Write("users", users);
  const Fault faults[] = {
      {"USERS", Damage::kStoredByte, "the length of the empty block that ends the first piece",
       first - 4},
      {"USERS", Damage::kStoredByte, "the last byte of the first piece", first - 1},
      {"USERS", Damage::kStoredByte, "the first byte of the second piece", first},
      {"USERS", Damage::kStoredByte, "the last byte of the second piece", first + second - 1},
      {"USERS", Damage::kStoredByte, "a byte inside the last piece", first + second + 10},
  };
  g_after_write_for_tests = DamageNewArchive;
  for (const Fault& fault : faults) {
    g_fault = fault;
    EXPECT_EXIT(AddOrExit(archive, {file}, 6), ::testing::ExitedWithCode(1), "failed its check")
        << fault.why;
    EXPECT_FALSE(fs::exists(archive)) << fault.why;
  }
  g_after_write_for_tests = nullptr;
  EXPECT_EQ(AddToZip(archive, {file}, 6).reason, "");
  EXPECT_EQ(EntriesOf(archive).at(0).bytes, users);
}

// Little-endian fields of a test archive, set in place.
// An old archive that is damaged, or made to mislead, is refused with a
// reason before anything is read where it points, and is left as it was.
TEST_F(AddToZipTest, AHostileOldArchiveIsRefusedAndLeftAlone) {
  GTEST_FLAG_SET(death_test_style, "fast");
  const std::string archive = OldArchive(3000);
  const std::string good = ReadAll(archive);
  const std::string cnames = Write("cnames", "c");
  for (const HostileZip& hostile : HostileZipsOf(good)) {
    std::string bytes = good;
    hostile.damage(bytes);
    WriteAll(archive, bytes);
    EXPECT_EXIT(AddOrExit(archive, {cnames}, 9), ::testing::ExitedWithCode(1), hostile.reason)
        << hostile.why;
    EXPECT_EQ(ReadAll(archive), bytes) << hostile.why;
    if (hostile.in_directory) {
      EXPECT_EXIT(ListOrExit(archive), ::testing::ExitedWithCode(1), hostile.reason) << hostile.why;
    }
  }
}

}  // namespace
