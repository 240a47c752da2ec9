// Writes a user file as a board keeps it: fixed 400-byte records of
// space-padded names, cities and phone numbers with binary counters and
// dates between them.  The realistic shape repeats little but its padding;
// the random shape holds what real records hold that no deflate shrinks: a
// random password, random phone numbers, and about 60 random bytes of
// counters and dates a record.
//
//   user_records [--random] MEGABYTES > FILE
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr size_t kRecord = 400;
const char* const kFirst[] = {"JOHN",  "MARY",    "DAVID", "LINDA",   "ROBERT", "SUSAN",  "JAMES",
                              "KAREN", "MICHAEL", "NANCY", "WILLIAM", "BETTY",  "RICHARD"};
const char* const kLast[] = {"SMITH", "JOHNSON", "WILLIAMS", "BROWN", "JONES",  "MILLER",
                             "DAVIS", "GARCIA",  "WILSON",   "MOORE", "TAYLOR", "ANDERSON"};
const char* const kCity[] = {"SPRINGFIELD, IL", "DAYTON, OH", "FRESNO, CA", "TAMPA, FL",
                             "AUSTIN, TX",      "SALEM, OR",  "BANGOR, ME", "RENO, NV"};

uint32_t state = 12345;
uint32_t Next() {
  state = state * 1103515245u + 12345u;
  return state >> 8;
}

// The linear generator above repeats in its low bits; random fields want
// every bit.
uint64_t wide_state = 0x9e3779b97f4a7c15u;
uint64_t NextWide() {
  wide_state ^= wide_state << 13;
  wide_state ^= wide_state >> 7;
  wide_state ^= wide_state << 17;
  return wide_state;
}

// Copies text into the field, padded with spaces as the board pads it.
void Field(char* at, size_t width, const std::string& text) {
  std::memset(at, ' ', width);
  std::memcpy(at, text.data(), text.size() < width ? text.size() : width);
}

void Counter(char* at, uint32_t value) {
  std::memcpy(at, &value, sizeof value);
}

std::string Digits(size_t count) {
  std::string digits;
  while (digits.size() < count) digits += static_cast<char>('0' + NextWide() % 10);
  return digits;
}

void Realistic(char* record, uint64_t n) {
  const std::string name = std::string(kFirst[Next() % 13]) + " " + kLast[Next() % 12];
  Field(record, 25, name);
  Field(record + 25, 24, kCity[Next() % 8]);
  Field(record + 49, 12, "PASSWORD" + std::to_string(Next() % 1000));
  Field(record + 61, 13,
        std::to_string(200 + Next() % 800) + "-555-" + std::to_string(1000 + Next() % 9000));
  Field(record + 74, 13, "");
  Field(record + 87, 6, std::to_string(Next() % 12 + 1) + "-" + std::to_string(Next() % 28 + 1));
  record[93] = static_cast<char>(Next() % 120);  // security level
  for (int i = 0; i < 12; ++i) Counter(record + 96 + 4 * i, Next() % (i < 4 ? 5000 : 70));
  Field(record + 144, 30, n % 7 == 0 ? "SYSOP NOTE: CALLED ABOUT UPLOAD" : "");
  Field(record + 174, 60, "");
  for (size_t i = 234; i < kRecord; i += 4) Counter(record + i, Next() % 4 == 0 ? Next() : 0);
}

void Random(char* record) {
  const std::string name = std::string(kFirst[NextWide() % 13]) + " " + kLast[NextWide() % 12];
  Field(record, 25, name);
  Field(record + 25, 24, kCity[NextWide() % 8]);
  std::string password;
  while (password.size() < 12) password += static_cast<char>(33 + NextWide() % 94);
  Field(record + 49, 12, password);
  Field(record + 61, 13, Digits(3) + "-" + Digits(3) + "-" + Digits(4));
  Field(record + 74, 13, Digits(3) + "-" + Digits(3) + "-" + Digits(4));
  record[93] = static_cast<char>(NextWide() % 120);  // security level
  for (size_t i = 96; i < 156; i += 4) Counter(record + i, static_cast<uint32_t>(NextWide()));
  Field(record + 156, 78, "");
}

}  // namespace

int main(int argc, char** argv) {
  const bool random = argc > 1 && std::strcmp(argv[1], "--random") == 0;
  const char* size = argc > 1 + random ? argv[1 + random] : "100";
  const uint64_t records = static_cast<uint64_t>(std::atol(size)) * 1000 * 1000 / kRecord;
  char record[kRecord];
  for (uint64_t n = 0; n < records; ++n) {
    std::memset(record, 0, kRecord);
    if (random) {
      Random(record);
    } else {
      Realistic(record, n);
    }
    if (std::fwrite(record, kRecord, 1, stdout) != 1) return 1;
  }
  return 0;
}
