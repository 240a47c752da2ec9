#include "platform/pkzip/zip_update.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <stdlib.h>
#include <zip.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/pkzip/chunk_deflate.h"

namespace fs = std::filesystem;

namespace {

struct Entry {
  std::string name;
  uint64_t size;
  uint32_t crc;
  std::string bytes;
  bool operator==(const Entry&) const = default;
};

// Each entry inflated, or as it is stored when compressed is set.
std::vector<Entry> EntriesOf(const std::string& archive, bool compressed = false) {
  std::vector<Entry> entries;
  zip_t* zip = zip_open(archive.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, nullptr);
  if (zip == nullptr) return entries;
  for (zip_int64_t i = 0; i < zip_get_num_entries(zip, 0); ++i) {
    zip_stat_t info;
    zip_stat_index(zip, static_cast<zip_uint64_t>(i), 0, &info);
    std::string bytes(compressed ? info.comp_size : info.size, '\0');
    zip_file_t* file =
        zip_fopen_index(zip, static_cast<zip_uint64_t>(i), compressed ? ZIP_FL_COMPRESSED : 0);
    zip_int64_t got = zip_fread(file, bytes.data(), bytes.size());
    zip_fclose(file);
    EXPECT_EQ(got, static_cast<zip_int64_t>(bytes.size())) << info.name;
    entries.push_back({info.name, info.size, info.crc, bytes});
  }
  zip_discard(zip);
  return entries;
}

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteAll(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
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
    fs::remove_all(dir_);
  }
  std::string Write(const std::string& name, const std::string& bytes) {
    WriteAll(dir_ / name, bytes);
    return (dir_ / name).string();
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

// Records larger than the buffers the file is read and deflated through.
std::string Records(int count) {
  std::string text;
  for (int i = 0; i < count; ++i) {
    text += "user " + std::to_string(i * 7919 % 10007) + std::string(30, ' ') + "\r\n";
  }
  return text;
}

// A replaced entry takes the new file's bytes; the others keep theirs as
// they were stored, down to the compressed byte.
TEST_F(AddToZipTest, AnUpdateWritesTheFilesAndCarriesTheRestAsStored) {
  const std::string users = Records(20000);
  const std::string archive = (dir_ / "DAY.ZIP").string();
  AddToZip(archive, {Write("users", users), Write("empty.lst", "")}, 9);
  const std::vector<Entry> before = EntriesOf(archive, true);
  ASSERT_EQ(before.size(), 2u);

  const std::string dir_lst = "C:\\PCB\\FILES\r\n";
  AddToZip(archive, {Write("empty.lst", "now with a line\r\n"), Write("dir.lst", dir_lst)}, 9);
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
    zip_t* zip = zip_open(archive.c_str(), ZIP_CREATE | ZIP_EXCL, nullptr);
    ASSERT_NE(zip, nullptr);
    for (const char* name : {"USERS", "CNAMES", "users", "USERQ"}) {
      const std::string stale = std::string("stale ") + name;
      char* bytes = strdup(stale.c_str());
      zip_source_t* source = zip_source_buffer(zip, bytes, stale.size(), 1);
      ASSERT_GE(zip_file_add(zip, name, source, 0), 0) << name;
    }
    ASSERT_EQ(zip_close(zip), 0);
  }
  // libzip will not write one name twice; the bytes can.
  WriteAll(archive, Patched(ReadAll(archive), "USERQ", "USERS"));

  AddToZip(archive, {Write("USERS", "fresh users")}, 9);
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

// The chunks are deflated side by side on as many threads as there are
// CPUs to run on; the archive is the same byte for byte on one, two or all.
TEST_F(AddToZipTest, TheArchiveIsTheSameOnAnyNumberOfThreads) {
  const std::string file = Write("users", MixedChunks() + "and a short last chunk");
  cpu_set_t all;
  ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
  for (const int level : {6, 12}) {
    std::vector<std::string> archives;
    for (const int cpus : {1, 2, CPU_COUNT(&all)}) {
      cpu_set_t some;
      CPU_ZERO(&some);
      for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < cpus; ++cpu) {
        if (CPU_ISSET(cpu, &all)) CPU_SET(cpu, &some), ++taken;
      }
      ASSERT_EQ(sched_setaffinity(0, sizeof some, &some), 0);
      const std::string archive = (dir_ / ("on" + std::to_string(cpus) + ".zip")).string();
      AddToZip(archive, {file}, level);
      archives.push_back(ReadAll(archive));
    }
    ASSERT_EQ(sched_setaffinity(0, sizeof all, &all), 0);
    EXPECT_EQ(archives[1], archives[0]) << "two threads, level " << level;
    EXPECT_EQ(archives[2], archives[0]) << "all CPUs, level " << level;
    EXPECT_EQ(EntriesOf((dir_ / "on1.zip").string()).at(0).bytes, ReadAll(file));
  }
}

// Whatever was written wrongly, in the entry this run wrote or in one it
// carried over, the new archive is not renamed over the old one.
TEST_F(AddToZipTest, ANewArchiveWrittenWrongNeverReplacesTheOld) {
  GTEST_FLAG_SET(death_test_style, "fast");
  const std::string archive = (dir_ / "DAY.ZIP").string();
  AddToZip(archive, {Write("users", Records(5000)), Write("dir.lst", "C:\\PCB\\FILES\r\n")}, 9);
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
    EXPECT_EXIT(AddToZip(archive, {cnames}, 9), ::testing::ExitedWithCode(1),
                "failed its check|cannot be read back|lost entries|nobody wrote")
        << fault.why;
    EXPECT_EQ(ReadAll(archive), before) << fault.why;
    EXPECT_EQ(Names(), (std::vector<std::string>{"DAY.ZIP", "cnames", "dir.lst", "users"}))
        << fault.why;
  }
  // Undamaged, the same add goes through.
  g_after_write_for_tests = nullptr;
  AddToZip(archive, {cnames}, 9);
  EXPECT_EQ(EntriesOf(archive).size(), 3u);
}

// A written entry's chunks are inflated one by one for the check: damage
// where one chunk's piece of the stream meets the next, or inside a later
// piece, fails the check as damage anywhere else does.
TEST_F(AddToZipTest, DamageWhereTheChunksMeetFailsTheCheck) {
  GTEST_FLAG_SET(death_test_style, "fast");
  const std::string users = Records(60000).substr(0, 2 * kDeflateChunk + 5000);
  ChunkDeflaterPtr deflater = NewChunkDeflater(6);
  const auto* bytes = reinterpret_cast<const uint8_t*>(users.data());
  const auto first =
      static_cast<int64_t>(DeflateChunk(*deflater, {bytes, kDeflateChunk}, false).size());
  const auto second = static_cast<int64_t>(
      DeflateChunk(*deflater, {bytes + kDeflateChunk, kDeflateChunk}, false).size());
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
    EXPECT_EXIT(AddToZip(archive, {file}, 6), ::testing::ExitedWithCode(1), "failed its check")
        << fault.why;
    EXPECT_FALSE(fs::exists(archive)) << fault.why;
  }
  g_after_write_for_tests = nullptr;
  AddToZip(archive, {file}, 6);
  EXPECT_EQ(EntriesOf(archive).at(0).bytes, users);
}

// Little-endian fields of a test archive, set in place.
void SetField(std::string& bytes, size_t at, uint32_t value, int width) {
  for (int i = 0; i < width; ++i) bytes[at + i] = static_cast<char>(value >> (8 * i));
}

// An old archive that is damaged, or made to mislead, is refused with a
// reason before anything is read where it points, and is left as it was.
TEST_F(AddToZipTest, AHostileOldArchiveIsRefusedAndLeftAlone) {
  GTEST_FLAG_SET(death_test_style, "fast");
  const std::string archive = (dir_ / "DAY.ZIP").string();
  AddToZip(archive, {Write("users", Records(3000)), Write("dir.lst", "C:\\PCB\\FILES\r\n")}, 9);
  const std::string good = ReadAll(archive);
  const size_t end = good.rfind("PK\x05\x06");
  const size_t directory = Field(good, end + 16, 4);
  const size_t second = directory + 46 + Field(good, directory + 28, 2);
  const size_t second_local = Field(good, second + 42, 4);
  struct Hostile {
    const char* why;
    std::function<void(std::string&)> damage;
    const char* reason;
    bool in_directory = true;  // the listing, which reads only the directory, sees it too
  };
  const Hostile cases[] = {
      {"cut before its end record", [](std::string& b) { b.resize(b.size() - 30); },
       "not a ZIP archive"},
      {"a comment longer than the file", [&](std::string& b) { SetField(b, end + 20, 9, 2); },
       "no end record"},
      {"the directory past the end", [&](std::string& b) { SetField(b, end + 16, 0x7fffffff, 4); },
       "not where the end record says"},
      {"more entries than records",
       [&](std::string& b) { SetField(b, end + 8, 3, 2), SetField(b, end + 10, 3, 2); },
       "central record 3 is missing"},
      {"a name longer than the directory",
       [&](std::string& b) { SetField(b, second + 28, 0xffff, 2); }, "is cut short"},
      {"a local header past the data",
       [&](std::string& b) { SetField(b, second + 42, static_cast<uint32_t>(directory - 10), 4); },
       "lies outside the archive", false},
      {"a local header that is not one", [&](std::string& b) { b[second_local] = 'X'; },
       "is not its record's", false},
      {"a data size past the directory",
       [&](std::string& b) { SetField(b, second + 20, 0x100000, 4); }, "is not its record's",
       false},
      {"a descriptor that is not there",
       [&](std::string& b) { b[second + 8] |= 8, b[second_local + 6] |= 8; },
       "data descriptor of DIR.LST", false},
      {"ZIP64 sizes", [&](std::string& b) { SetField(b, second + 24, 0xffffffff, 4); }, "ZIP64"},
      {"several disks", [&](std::string& b) { SetField(b, end + 4, 1, 2); }, "several disks"},
  };
  const std::string cnames = Write("cnames", "c");
  for (const Hostile& hostile : cases) {
    std::string bytes = good;
    hostile.damage(bytes);
    WriteAll(archive, bytes);
    EXPECT_EXIT(AddToZip(archive, {cnames}, 9), ::testing::ExitedWithCode(1), hostile.reason)
        << hostile.why;
    EXPECT_EQ(ReadAll(archive), bytes) << hostile.why;
    if (hostile.in_directory) {
      EXPECT_EXIT(ListZip(archive), ::testing::ExitedWithCode(1), hostile.reason) << hostile.why;
    }
  }
}

}  // namespace
