// Glyph names and base encodings of PDF simple fonts.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vortan::pdf {

enum class BaseEncoding : std::uint8_t { Standard, WinAnsi, MacRoman };

/// The text of a glyph name ("eacute" → "é", "f_i" → "fi", "uni0041" → "A"); empty when unknown.
std::string glyph_to_utf8(std::string_view name);
/// The code point of a code in a base encoding; 0 when the code is unused.
char32_t base_encoding(BaseEncoding enc, std::uint8_t code);
/// The Unicode code point of each glyph of a TrueType/OpenType font program, read back from its Unicode
/// 'cmap' subtable (format 4 or 12), indexed by glyph id; 0 where no character maps to the glyph. Empty
/// when the program has no such subtable or is damaged. At most 65536 glyphs.
std::vector<char32_t> truetype_glyph_unicode(std::string_view sfnt);
/// The built-in encoding of a bare CFF font program (an embedded Type1C font): the text of each code, from
/// the glyph names its encoding gives. False when the program uses the standard (or expert) encoding, is
/// CID-keyed, or is damaged; `out` is then left as it was.
bool cff_builtin_encoding(std::string_view cff, std::array<std::string, 256>& out);
/// Appends the UTF-8 form of a code point (U+FFFD for surrogates and values past U+10FFFF).
void utf8_append(std::string& out, char32_t cp);

}  // namespace vortan::pdf
