#include "platform/pkzip/zip_update.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <zip.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Entry {
  std::string name;
  uint64_t size;
  uint32_t crc;
  std::string bytes;
  bool operator==(const Entry&) const = default;
};

std::vector<Entry> EntriesOf(const std::string& archive) {
  std::vector<Entry> entries;
  zip_t* zip = zip_open(archive.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, nullptr);
  if (zip == nullptr) return entries;
  for (zip_int64_t i = 0; i < zip_get_num_entries(zip, 0); ++i) {
    zip_stat_t info;
    zip_stat_index(zip, static_cast<zip_uint64_t>(i), 0, &info);
    std::string bytes(info.size, '\0');
    zip_file_t* file = zip_fopen_index(zip, static_cast<zip_uint64_t>(i), 0);
    zip_int64_t got = zip_fread(file, bytes.data(), bytes.size());
    zip_fclose(file);
    EXPECT_EQ(got, static_cast<zip_int64_t>(info.size)) << info.name;
    entries.push_back({info.name, info.size, info.crc, bytes});
  }
  zip_discard(zip);
  return entries;
}

// Deflated in memory or as libzip reads it, the entries are the same.
TEST(AddToZipTest, BothWaysOfDeflatingGiveTheSameEntries) {
  std::string pattern = (fs::temp_directory_path() / "zip-update-XXXXXX").string();
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  const fs::path dir = pattern;
  std::string text;
  for (int i = 0; i < 5000; ++i) text += "record " + std::to_string(i % 97) + "\r\n";
  std::ofstream(dir / "users") << text;
  std::ofstream(dir / "empty.lst");
  const std::vector<std::string> files = {(dir / "users").string(), (dir / "empty.lst").string()};

  AddToZip((dir / "in-memory.ZIP").string(), files, 9, uint64_t{1} << 30);
  AddToZip((dir / "streamed.ZIP").string(), files, 9, 0);
  std::vector<Entry> in_memory = EntriesOf((dir / "in-memory.ZIP").string());
  ASSERT_EQ(in_memory.size(), 2u);
  EXPECT_EQ(in_memory[0].name, "USERS");
  EXPECT_EQ(in_memory[0].bytes, text);
  EXPECT_EQ(in_memory[1].name, "EMPTY.LST");
  EXPECT_EQ(in_memory[1].size, 0u);
  EXPECT_EQ(in_memory, EntriesOf((dir / "streamed.ZIP").string()));
  fs::remove_all(dir);
}

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Flips a byte in the middle of the first entry's stored data.
void DamageFirstEntry(const fs::path& archive) {
  std::string bytes = ReadAll(archive);
  auto field = [&](size_t at, int width) {
    size_t value = 0;
    for (int i = width - 1; i >= 0; --i) value = value << 8 | static_cast<uint8_t>(bytes[at + i]);
    return value;
  };
  ASSERT_EQ(bytes.compare(0, 4, "PK\x03\x04"), 0);
  const size_t data = 30 + field(26, 2) + field(28, 2);
  bytes[data + field(18, 4) / 2] ^= '\xff';
  std::ofstream(archive, std::ios::binary) << bytes;
}

// An entry that went bad on disk is found, however it is read back, and the
// archive is left as it was rather than carried on with the damage.
TEST(AddToZipDeathTest, AnEntryDamagedOnDiskFailsTheCheckAndTheArchiveStays) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  std::string pattern = (fs::temp_directory_path() / "zip-update-XXXXXX").string();
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  const fs::path dir = pattern;
  std::string text;
  for (int i = 0; i < 5000; ++i) text += "user " + std::to_string(i * 7919 % 10007) + "\r\n";
  std::ofstream(dir / "users") << text;
  std::ofstream(dir / "dir.lst") << "C:\\PCB\\FILES\r\n";
  const std::string archive = (dir / "DAY.ZIP").string();
  AddToZip(archive, {(dir / "users").string()}, 9, uint64_t{1} << 30);
  DamageFirstEntry(archive);
  const std::string damaged = ReadAll(archive);

  for (uint64_t in_memory_limit : {uint64_t{1} << 30, uint64_t{0}}) {
    EXPECT_EXIT(AddToZip(archive, {(dir / "dir.lst").string()}, 9, in_memory_limit),
                ::testing::ExitedWithCode(1), "")
        << "limit " << in_memory_limit;
    EXPECT_EQ(ReadAll(archive), damaged) << "limit " << in_memory_limit;
  }
  fs::remove_all(dir);
}

}  // namespace
