// The glyphs of code page 437, the character set of the text screen.
#pragma once

#include <cstdint>
#include <string_view>

// The Unicode code point that shows byte `code`.  Every byte has a glyph,
// the control codes included (7 is a bullet, 13 a note), so any cell can be
// drawn; byte 0 shows as a blank.
char32_t Cp437CodePoint(uint8_t code);

// The same glyph as UTF-8, one to three bytes.
std::string_view Cp437Utf8(uint8_t code);

// The byte whose glyph is `code_point`; '?' when code page 437 has none.
// A blank maps to 32, never to 0.
uint8_t Cp437FromCodePoint(char32_t code_point);
