// Writes files of shapes a board's directory may hold beyond its user file,
// each unlike the others in how far it repeats and how long its matches
// run, so that pkzip's level choice is measured on data it was not tuned on.
//
//   shapes SHAPE MEGABYTES > FILE
//   log       an event log: dated lines of a few dozen kinds, with names,
//             nodes, counters and the odd free-text note
//   padded    400-byte user records, mostly zero padding after the names
//   boundary  each MiB 64 KiB of random bytes, then text
//   messages  a message base: headers and wrapped prose from a vocabulary
//   numbers   comma-separated rows of counters, times and amounts
//   binary    little-endian structures of small integers and floats
//   letters   four letters at random, as a long list of codes is
//   sparse    long runs of zeros between short random records
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

uint64_t state = 0x2545f4914f6cdd1du;
uint64_t Next() {
  state ^= state << 13;
  state ^= state >> 7;
  state ^= state << 17;
  return state;
}
uint32_t Below(uint32_t n) {
  return static_cast<uint32_t>(Next() % n);
}

const char* const kNames[] = {"JOHN SMITH",   "MARY JONES",  "DAVID BROWN", "LINDA MILLER",
                              "ROBERT DAVIS", "SUSAN MOORE", "JAMES WHITE", "KAREN CLARK",
                              "PAUL LEWIS",   "ANNA WALKER", "MARK HALL",   "RUTH YOUNG"};
const char* const kEvents[] = {"logged on at %d bps",
                               "read %d messages in conference %d",
                               "downloaded %d.ZIP (%d bytes)",
                               "uploaded FILE%d.ARJ",
                               "paged the sysop",
                               "logged off after %d minutes",
                               "failed password try %d",
                               "joined conference %d",
                               "ran door %d",
                               "time limit reached",
                               "carrier lost at %d",
                               "left a comment of %d lines"};
const char* const kWords[] = {
    "the",  "board", "file",    "upload", "message", "sysop",  "door",  "game",   "night",
    "call", "modem", "line",    "reply",  "thanks",  "please", "new",   "old",    "about",
    "when", "what",  "will",    "could",  "would",   "there",  "their", "people", "meeting",
    "club", "next",  "weekend", "around", "number",  "system", "back",  "again",  "really"};

void Put(std::string& out, const char* format, int a, int b) {
  char line[160];
  std::snprintf(line, sizeof line, format, a, b);
  out += line;
}

void Log(std::string& out) {
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "%02u-%02u-%02u %02u:%02u:%02u node %u ", 1 + Below(12),
                1 + Below(28), 90 + Below(10), Below(24), Below(60), Below(60), 1 + Below(8));
  out += stamp;
  out += kNames[Below(12)];
  out += ' ';
  Put(out, kEvents[Below(12)], static_cast<int>(Below(30000)), static_cast<int>(Below(400)));
  if (Below(9) == 0) {
    out += " note:";
    for (uint32_t i = 0, n = 3 + Below(8); i < n; ++i) (out += ' ') += kWords[Below(36)];
  }
  out += "\r\n";
}

void Padded(std::string& out) {
  std::string record(400, '\0');
  const std::string name = kNames[Below(12)];
  std::memcpy(record.data(), name.data(), name.size());
  const uint32_t counters[] = {Below(5000), Below(70), Below(1000000), Below(3)};
  std::memcpy(record.data() + 30, counters, sizeof counters);
  if (Below(5) == 0) std::memcpy(record.data() + 60, "PREFERRED", 9);
  out += record;
}

void Text(std::string& out, size_t size) {
  for (size_t column = 0; out.size() < size;) {
    const char* word = kWords[Below(36)];
    if (column + std::strlen(word) > 72) out += "\r\n", column = 0;
    out += word;
    out += Below(12) == 0 ? ". " : " ";
    column += std::strlen(word) + 1;
  }
}

void Boundary(std::string& out) {
  const size_t start = out.size();
  while (out.size() < start + (size_t{64} << 10)) out += static_cast<char>(Next() >> 56);
  Text(out, start + (size_t{1} << 20));
  out.resize(start + (size_t{1} << 20));
}

void Message(std::string& out) {
  out += "From: ";
  out += kNames[Below(12)];
  out += "\r\nTo: ";
  out += kNames[Below(12)];
  Put(out, "\r\nSubject: conference %d, thread %d\r\n\r\n", static_cast<int>(Below(300)),
      static_cast<int>(Below(5000)));
  Text(out, out.size() + 200 + Below(1500));
  out += "\r\n---\r\n";
}

void Numbers(std::string& out) {
  char row[128];
  std::snprintf(row, sizeof row, "%u,%u,%02u:%02u,%u.%02u,%u\n", Below(100000), Below(300),
                Below(24), Below(60), Below(10000), Below(100), Below(2));
  out += row;
}

void Binary(std::string& out) {
  struct {
    uint16_t kind;
    uint16_t node;
    uint32_t count;
    float rate;
    uint32_t flags;
  } item = {static_cast<uint16_t>(Below(16)), static_cast<uint16_t>(Below(8)), Below(100000),
            static_cast<float>(Below(3000)) / 7.0f, Below(4) == 0 ? Below(256) : 0u};
  out.append(reinterpret_cast<const char*>(&item), sizeof item);
}

void Letters(std::string& out) {
  for (int i = 0; i < 64; ++i) out += "ACGT"[Below(4)];
}

void Sparse(std::string& out) {
  out.append(2000 + Below(6000), '\0');
  for (uint32_t i = 0, n = 50 + Below(200); i < n; ++i) out += static_cast<char>(Next() >> 56);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: shapes SHAPE MEGABYTES > FILE\n", stderr);
    return 2;
  }
  const std::string shape = argv[1];
  const size_t size = static_cast<size_t>(std::atol(argv[2])) * 1000 * 1000;
  void (*make)(std::string&) = shape == "log"        ? Log
                               : shape == "padded"   ? Padded
                               : shape == "boundary" ? Boundary
                               : shape == "messages" ? Message
                               : shape == "numbers"  ? Numbers
                               : shape == "binary"   ? Binary
                               : shape == "letters"  ? Letters
                               : shape == "sparse"   ? Sparse
                                                     : nullptr;
  if (make == nullptr) {
    std::fprintf(stderr, "shapes: no shape %s\n", argv[1]);
    return 2;
  }
  std::string out;
  for (size_t written = 0; written < size;) {
    out.clear();
    while (out.size() < (size_t{1} << 16)) make(out);
    const size_t take = std::min(out.size(), size - written);
    if (std::fwrite(out.data(), 1, take, stdout) != take) return 1;
    written += take;
  }
  return 0;
}
