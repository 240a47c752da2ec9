/*
 * Checks the code page 437 lookups in both directions and the UTF-8 form. Known pairs pin down
 * single glyphs, a round trip over the bytes ties the two lookups together, and code points
 * without a byte must fall back to a question mark.
 */
#include "console/cp437.h"

#include <gtest/gtest.h>

namespace {

struct GlyphCase {
  uint8_t code;
  char32_t code_point;
};

// The box-drawing set the frames use, the control-code glyphs, and the ends
// of the table.
constexpr GlyphCase kGlyphs[] = {
    {186, 0x2551}, {187, 0x2557}, {188, 0x255D}, {200, 0x255A}, {201, 0x2554}, {205, 0x2550},
    {1, 0x263A},   {7, 0x2022},   {8, 0x25D8},   {9, 0x25CB},   {13, 0x266A},  {27, 0x2190},
    {28, 0x221F},  {31, 0x25BC},  {65, 'A'},     {127, 0x2302}, {128, 0x00C7}, {176, 0x2591},
    {219, 0x2588}, {225, 0x00DF}, {227, 0x03C0}, {254, 0x25A0}, {255, 0x00A0}, {0, ' '},
};

TEST(Cp437Test, KnownGlyphs) {
  for (const GlyphCase& glyph : kGlyphs) {
    EXPECT_EQ(Cp437CodePoint(glyph.code), glyph.code_point) << int(glyph.code);
  }
}

TEST(Cp437Test, EveryByteComesBackFromItsGlyphExceptZeroWhichIsABlank) {
  // Starts at 1 because byte 0 shows as a blank, and a blank comes back as 32.
  for (int code = 1; code < 256; ++code) {
    EXPECT_EQ(Cp437FromCodePoint(Cp437CodePoint(static_cast<uint8_t>(code))), code) << code;
  }
  EXPECT_EQ(Cp437FromCodePoint(' '), ' ');
}

// U+007F is in the list because byte 127 shows as U+2302, which leaves code point 127 itself
// without a byte.
TEST(Cp437Test, GlyphsWithoutAByteBecomeQuestionMarks) {
  for (char32_t code_point :
       {char32_t{0x20AC}, char32_t{0x1F600}, char32_t{0x7F}, char32_t{0x0100}}) {
    EXPECT_EQ(Cp437FromCodePoint(code_point), '?') << std::hex << uint32_t(code_point);
  }
}

TEST(Cp437Test, Utf8OfOneTwoAndThreeBytes) {
  EXPECT_EQ(Cp437Utf8('A'), "A");
  EXPECT_EQ(Cp437Utf8(128), "\xC3\x87");
  EXPECT_EQ(Cp437Utf8(205), "\xE2\x95\x90");
  EXPECT_EQ(Cp437Utf8(0), " ");
}

}  // namespace
