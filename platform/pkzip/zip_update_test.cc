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

}  // namespace
