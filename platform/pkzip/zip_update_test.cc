#include "platform/pkzip/zip_update.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/pkzip/zip_inflate.h"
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

// Where a test damages the new archive, and how.
enum class Damage { kStoredByte, kCrc, kTime, kHeaderTime, kName, kCutShort };
struct Fault {
  const char* entry;  // by name, in the new archive
  Damage damage;
  const char* why;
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
          bytes[data + Field(bytes, record + 20, 4) / 2] ^= 0x10;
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

// An old archive that is damaged, or made to mislead, is refused with a
// reason before anything is read where it points, and is left as it was.
TEST_F(AddToZipTest, AHostileOldArchiveIsRefusedAndLeftAlone) {
  GTEST_FLAG_SET(death_test_style, "fast");
  const std::string archive = (dir_ / "DAY.ZIP").string();
  AddToZip(archive, {Write("users", Records(3000)), Write("dir.lst", "C:\\PCB\\FILES\r\n")}, 9);
  const std::string good = ReadAll(archive);
  const std::string cnames = Write("cnames", "c");
  for (const HostileZip& hostile : HostileZipsOf(good)) {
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
