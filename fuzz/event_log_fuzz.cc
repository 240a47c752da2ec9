// Any existing event log takes the record: every byte before the place it
// goes is kept, and that place is the first Ctrl-Z among the last 128 bytes,
// else the end.  The file ends right after the record and is closed.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "app/event_log.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_stop.h"

namespace {

constexpr size_t kTailLength = 128;
constexpr char kCtrlZ = 0x1A;
const std::string kLine2(kUserAndCnamesArchivedLine);
const std::string kLine3(kDlpathDirPthArchivedLine);

// Drive C is a directory of our own, in memory where the system has one.
std::string LogPath() {
  static const std::string path = [] {
    const char* base = std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : P_tmpdir;
    std::string dir = std::string(base) + "/vaultix-event-log-XXXXXX";
    FUZZ_CHECK(mkdtemp(dir.data()) != nullptr);
    setenv("DOSDRIVES", ("C=" + dir).c_str(), 1);
    return dir + "/EVENT.LOG";
  }();
  return path;
}

void WriteFile(const std::string& path, std::string_view bytes) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  FUZZ_CHECK(fd >= 0);
  FUZZ_CHECK(write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()));
  FUZZ_CHECK(close(fd) == 0);
}

std::string ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), {});
}

bool IsDatedFirstLine(std::string_view line) {
  constexpr std::string_view kPattern =
      "      Vaultix utility used in event on ##-##-#### at ##:##:##\r\n";
  if (line.size() != kPattern.size()) return false;
  for (size_t i = 0; i < line.size(); ++i) {
    const bool digit = std::isdigit(static_cast<unsigned char>(line[i])) != 0;
    if (kPattern[i] == '#' ? !digit : line[i] != kPattern[i]) return false;
  }
  return true;
}

// The lowest free descriptor: it moves when a file is left open.
int FreeDescriptor() {
  const int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
  close(fd);
  return fd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string before(reinterpret_cast<const char*>(data), size);
  const std::string path = LogPath();
  static const int free_descriptor = FreeDescriptor();
  WriteFile(path, before);

  try {
    AppendEventLogRecord("C:\\EVENT.LOG", kLine2, kLine3);
  } catch (const FuzzStop& stop) {
    // A log that exists and can be written always takes the record.
    std::fprintf(stderr, "stopped with error %d\n", stop.error);
    std::abort();
  }
  FUZZ_CHECK(FreeDescriptor() == free_descriptor);

  const size_t tail_start = size - std::min(size, kTailLength);
  const size_t ctrl_z = before.find(kCtrlZ, tail_start);
  const size_t place = ctrl_z == std::string::npos ? size : ctrl_z;
  const std::string after = ReadFile(path);
  FUZZ_CHECK(after.size() == place + kEventLogRecordLength);
  FUZZ_CHECK(after.compare(0, place, before, 0, place) == 0);
  const std::string_view record = std::string_view(after).substr(place);
  FUZZ_CHECK(IsDatedFirstLine(record.substr(0, 63)));
  FUZZ_CHECK(record.substr(63) == EventLogRecord("", "", kLine2, kLine3).substr(45));
  return 0;
}
