// PDF text extraction on qpdf's object model.
//
// qpdf parses the file, repairs what it can, decrypts, decodes streams and tokenises content streams; the text
// itself is ours: a content-stream interpreter that follows the graphics and text state (q/Q, cm, BT/ET, Tf,
// Tc, Tw, Tz, TL, Ts, Td, TD, Tm, T*, Tj, TJ, ', ") into form XObjects and decodes each shown string through
// its font (ToUnicode CMap; else, for simple fonts, the encoding, the font program's built-in encoding and
// Differences; for Type0 fonts on the Identity encoding, the embedded TrueType program's cmap). Glyphs that
// follow each other on one baseline without a gap form fragments with their place on the page; the page's
// text is then laid out from the fragments in reading order (pdf_layout.hpp).
//
// qpdf reports failures by throwing; every call into it is wrapped, so nothing escapes this file.
#include "loaders/pdf.hpp"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include <array>
#include <cstdlib>
#include <cmath>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <unordered_map>

#include "loaders/pdf_glyphs.hpp"
#include "loaders/pdf_layout.hpp"

#include <utf8proc.h>

#include <algorithm>

namespace vortan::pdf {

struct Font;

// Holds the parsed qpdf document, its page list (taken once by finish_load) and a font cache keyed
// "objectid generation". PageText gets a reference to the cache and adds to it while a page is
// read. A page read through a const LoadedPdf therefore still writes to this shared map, so reads
// of pages from one LoadedPdf must not run at the same time on several threads.
struct LoadedPdf::Impl {
  // For documents loaded from bytes this is the holder made in load_bytes, whose deleter also owns
  // the copied bytes, so the bytes live exactly as long as the document.
  std::shared_ptr<QPDF> qpdf;
  std::vector<QPDFPageObjectHelper> pages;
  std::unordered_map<std::string, std::shared_ptr<Font>> fonts;  // by object id, shared by the pages
};

LoadedPdf::LoadedPdf() = default;
LoadedPdf::LoadedPdf(LoadedPdf&&) noexcept = default;
LoadedPdf& LoadedPdf::operator=(LoadedPdf&&) noexcept = default;
LoadedPdf::~LoadedPdf() = default;

// Zero when impl_ is null, as for a default-constructed or moved-from LoadedPdf, so loops over
// pages 1..page_count() do nothing on them.
std::uint32_t LoadedPdf::page_count() const { return impl_ ? static_cast<std::uint32_t>(impl_->pages.size()) : 0; }

// Nesting limit for form XObjects drawn through Do; do_xobject returns without running a form once
// the depth reaches it.
constexpr int kMaxFormDepth = 32;
// Code maps of one font (ToUnicode entries, CID widths) stop growing here: a hostile file cannot exhaust memory.
constexpr std::size_t kMaxMapEntries = 1u << 18;
// Text fragments kept per page: a hostile page cannot exhaust memory.
constexpr std::size_t kMaxFragments = 1u << 20;

// ---------------------------------------------------------------------------------------------------------
// Fonts

struct Font {
  bool two_byte = false;                            // Type0: two-byte codes
  std::unordered_map<std::uint32_t, std::string> to_unicode;  // from the ToUnicode CMap
  std::array<std::string, 256> simple;              // simple fonts: the text of each code
  std::array<double, 256> widths{};                 // simple fonts: glyph widths in text space units
  std::unordered_map<std::uint32_t, double> cid_widths;  // Type0: widths by code (Identity: code = CID)
  // Only read for two-byte codes that have no entry in cid_widths; build_font sets it to 1.0 and
  // then to DW/1000 for Type0 fonts.
  double default_width = 0.5;
  bool has_widths = false;
  double ascent = 0.95, descent = -0.35;            // glyph extent above and below the baseline, by font size
  bool vertical = false;                            // Type0 with a vertical CMap: glyphs advance downwards
  double vertical_advance = 1.0;                    // by this share of the font size
};

namespace {

// Numeric value of an integer or real object, else the fallback, so a missing or mistyped
// dictionary entry falls back to a default instead of reaching a numeric getter.
double num(QPDFObjectHandle h, double fallback = 0) { return h.isNumber() ? h.getNumericValue() : fallback; }

// Big-endian bytes to an integer: bytes 0x01 0x2A give 0x012A. With more than four bytes the
// earliest ones shift out of the 32 bits.
std::uint32_t hex_code(const std::string& bytes) {
  std::uint32_t v = 0;
  for (unsigned char c : bytes) v = (v << 8) | c;
  return v;
}

/// UTF-16BE bytes to UTF-8, pairing surrogates.
std::string utf16be_to_utf8(const std::string& bytes) {
  // Two bytes per unit; an odd trailing byte is dropped because the loop needs i + 1 < size.
  // Example: D8 3D DE 00 pairs to 0x10000 + (0x3D << 10) + 0x200 = U+1F600.
  std::string out;
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    char32_t u = (static_cast<unsigned char>(bytes[i]) << 8) | static_cast<unsigned char>(bytes[i + 1]);
    if (u >= 0xD800 && u < 0xDC00 && i + 3 < bytes.size()) {
      char32_t lo = (static_cast<unsigned char>(bytes[i + 2]) << 8) | static_cast<unsigned char>(bytes[i + 3]);
      if (lo >= 0xDC00 && lo < 0xE000) {
        utf8_append(out, 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00));
        i += 2;
        continue;
      }
    }
    // Zero units are dropped, so a NUL in a ToUnicode destination adds no character.
    if (u != 0) utf8_append(out, u);
  }
  return out;
}

/// A small tokenizer for CMap streams: hex strings, names, numbers, brackets and keywords.
/// Decodes the hex string that starts at `s[pos]` ("<" ... ">", whitespace ignored, an odd final digit
/// padded with 0) into `out`, leaving `pos` after the closing ">" (or at the end of an unterminated string).
void decode_hex_string(std::string_view s, std::size_t& pos, std::string& out) {
  // Steps over the opening "<"; the caller has already checked it.
  ++pos;
  int nibble = -1;
  while (pos < s.size() && s[pos] != '>') {
    char h = s[pos++];
    int d = (h >= '0' && h <= '9') ? h - '0' : (h >= 'a' && h <= 'f') ? h - 'a' + 10 : (h >= 'A' && h <= 'F') ? h - 'A' + 10 : -1;
    // Whitespace and any other non-hex byte inside the string are skipped, so "<00 41>" decodes
    // like "<0041>".
    if (d < 0) continue;
    if (nibble < 0) {
      nibble = d;
    } else {
      out += static_cast<char>(nibble * 16 + d);
      nibble = -1;
    }
  }
  // A dangling digit is the high nibble of a last byte: "<4>" yields 0x40.
  if (nibble >= 0) out += static_cast<char>(nibble * 16);
  // Leaves pos after ">" so the next token starts cleanly; at the end of the data pos stays at
  // size.
  if (pos < s.size()) ++pos;
}

// Hex strings and words carry text; Open and Close stand for "[" and "]" in bfrange arrays; End
// marks the end of the data.
struct CMapToken {
  enum Kind { Hex, Word, Open, Close, End } kind;
  std::string text;  // the bytes of a hex string, or the word
};

// Tokens for parse_to_unicode: "%" comments and whitespace are skipped, "<" not followed by "<"
// starts a hex string, and everything else, including names with their "/" and the dictionary
// brackets "<<" ">>", comes out as a Word.
class CMapLexer {
 public:
  explicit CMapLexer(std::string_view s) : s_(s) {}
  CMapToken next() {
    while (pos_ < s_.size()) {
      char c = s_[pos_];
      if (c == '%') {
        while (pos_ < s_.size() && s_[pos_] != '\n' && s_[pos_] != '\r') ++pos_;
      } else if (std::isspace(static_cast<unsigned char>(c))) {
        ++pos_;
      } else {
        break;
      }
    }
    if (pos_ >= s_.size()) return {CMapToken::End, {}};
    char c = s_[pos_];
    if (c == '[') return ++pos_, CMapToken{CMapToken::Open, {}};
    if (c == ']') return ++pos_, CMapToken{CMapToken::Close, {}};
    // "<<" falls through to the word scan below and becomes a two-byte Word instead of an empty
    // hex string.
    if (c == '<' && pos_ + 1 < s_.size() && s_[pos_ + 1] != '<') {
      std::string bytes;
      decode_hex_string(s_, pos_, bytes);
      return {CMapToken::Hex, std::move(bytes)};
    }
    // The first byte is always taken, so a token starting with "/" keeps its slash and "/Name" is
    // read up to the next delimiter.
    std::size_t start = pos_;
    ++pos_;
    while (pos_ < s_.size()) {
      char d = s_[pos_];
      if (std::isspace(static_cast<unsigned char>(d)) || d == '[' || d == ']' || d == '<' || d == '>' || d == '/' ||
          d == '(' || d == '%')
        break;
      ++pos_;
    }
    // A word that starts with "<" or ">" is one byte long, or two when the same byte follows: ">>"
    // gives ">>", while ">abc" gives ">" and leaves "abc" for the next token.
    if (c == '<' || c == '>') pos_ = start + 1 + (pos_ == start + 1 && pos_ < s_.size() && s_[pos_] == c);
    return {CMapToken::Word, std::string(s_.substr(start, pos_ - start))};
  }

 private:
  std::string_view s_;
  std::size_t pos_ = 0;
};

// Reads a ToUnicode CMap into font.to_unicode. Non-keyword tokens pile up in args; at "endbfchar"
// or "endbfrange" they are read as entries and cleared. Begin and codespace keywords clear them,
// so counts and codespace ranges never pass for entries. Later entries for a code overwrite
// earlier ones.
void parse_to_unicode(std::string_view data, Font& font) {
  CMapLexer lex(data);
  std::vector<CMapToken> args;
  // A bfrange spanning more codes than this is cut down to its first code.
  constexpr std::uint32_t kMaxRange = 1u << 16;
  for (;;) {
    CMapToken t = lex.next();
    if (t.kind == CMapToken::End) break;
    if (t.kind != CMapToken::Word) {
      args.push_back(std::move(t));
      continue;
    }
    if (t.text == "endbfchar") {
      // Entries come in pairs: a source code and either UTF-16BE text or a glyph name. Example:
      // <0003> <0041> maps code 3 to "A", and <0004> /fi maps code 4 to the glyph name's text.
      for (std::size_t i = 0; i + 1 < args.size(); i += 2) {
        if (args[i].kind != CMapToken::Hex) continue;
        if (args[i + 1].kind == CMapToken::Hex) {
          font.to_unicode[hex_code(args[i].text)] = utf16be_to_utf8(args[i + 1].text);
        } else if (args[i + 1].kind == CMapToken::Word && args[i + 1].text.starts_with("/")) {
          font.to_unicode[hex_code(args[i].text)] = glyph_to_utf8(std::string_view(args[i + 1].text).substr(1));
        }
      }
      args.clear();
    } else if (t.text == "endbfrange") {
      std::size_t i = 0;
      // Needs three tokens per entry; a token that cannot start one (not two hex strings) is
      // skipped singly, so a damaged entry does not hide the ones after it.
      while (i + 2 < args.size()) {
        if (args[i].kind != CMapToken::Hex || args[i + 1].kind != CMapToken::Hex) {
          ++i;
          continue;
        }
        std::uint32_t lo = hex_code(args[i].text), hi = hex_code(args[i + 1].text);
        // Inverted ranges and ranges wider than kMaxRange shrink to the single code lo.
        if (hi < lo || hi - lo > kMaxRange) hi = lo;
        if (args[i + 2].kind == CMapToken::Hex) {
          std::string dst = args[i + 2].text;
          // Stops at hi, or once the font's map holds kMaxMapEntries codes; the break comes before
          // the increment, so code never passes hi.
          for (std::uint32_t code = lo; font.to_unicode.size() < kMaxMapEntries; ++code) {
            font.to_unicode[code] = utf16be_to_utf8(dst);
            if (code == hi) break;
            // Increment the last UTF-16 unit.
            if (dst.size() >= 2) {
              unsigned v = (static_cast<unsigned char>(dst[dst.size() - 2]) << 8) |
                           static_cast<unsigned char>(dst[dst.size() - 1]);
              ++v;
              dst[dst.size() - 2] = static_cast<char>((v >> 8) & 0xFF);
              dst[dst.size() - 1] = static_cast<char>(v & 0xFF);
            } else if (dst.size() == 1) {
              dst[0] = static_cast<char>(dst[0] + 1);
            }
          }
          i += 3;
        } else if (args[i + 2].kind == CMapToken::Open) {
          // Array form: each hex string in the brackets maps to the next code from lo; strings
          // past hi are ignored, and i moves past the closing "]".
          std::size_t j = i + 3;
          std::uint32_t code = lo;
          while (j < args.size() && args[j].kind != CMapToken::Close) {
            if (args[j].kind == CMapToken::Hex && code <= hi) font.to_unicode[code++] = utf16be_to_utf8(args[j].text);
            ++j;
          }
          i = j + 1;
        } else {
          // Any other destination kind skips the whole three-token entry.
          i += 3;
        }
      }
      args.clear();
    } else if (t.text == "beginbfchar" || t.text == "beginbfrange" || t.text == "begincodespacerange" ||
               t.text == "endcodespacerange" || t.text == "begincidrange" || t.text == "endcidrange") {
      // Clearing at each block start drops the count before "beginbfchar" and the codespace
      // ranges, which would otherwise be read as pairs.
      args.clear();
    } else if (t.text.starts_with("/")) {
      // Names are kept because bfchar destinations may be glyph names.
      args.push_back({CMapToken::Word, t.text});
    } else {
      // Counts and other keywords are not arguments of bfchar/bfrange.
      if (!args.empty() && !(t.text.size() > 0 && std::isdigit(static_cast<unsigned char>(t.text[0])))) args.clear();
    }
  }
}

/// The built-in encoding of an embedded Type 1 font program ("dup <code> /<name> put" in its clear text).
bool type1_builtin_encoding(QPDFObjectHandle font_file, std::array<std::string, 256>& out) {
  // Reads an embedded Type 1 program's own encoding into out and returns true when at least one
  // "dup code /name put" entry was read. A program that declares StandardEncoding returns false,
  // so the base encoding already in the table stands.
  if (!font_file.isStream()) return false;
  // Decodes the stream's filters; qpdf may throw here, which reaches the catch in
  // extract_page_text or do_xobject through build_font.
  std::shared_ptr<Buffer> buf = font_file.getStreamData(qpdf_dl_generalized);
  std::string_view data(reinterpret_cast<const char*>(buf->getBuffer()), buf->getSize());
  long long len1 = font_file.getDict().getKey("/Length1").isInteger() ? font_file.getDict().getKey("/Length1").getIntValue() : 0;
  // Length1 is the length of the program's clear-text part; searching only within it keeps the
  // scan out of the encrypted portion that follows.
  if (len1 > 0 && static_cast<std::size_t>(len1) < data.size()) data = data.substr(0, static_cast<std::size_t>(len1));
  std::size_t enc = data.find("/Encoding");
  if (enc == std::string_view::npos) return false;
  // "/Encoding StandardEncoding def" names no table of its own: the 40-byte window after
  // "/Encoding" is checked for it.
  if (data.substr(enc, 40).find("StandardEncoding") != std::string_view::npos) return false;
  bool any = false;
  std::size_t pos = enc;
  for (;;) {
    std::size_t dup = data.find("dup ", pos);
    if (dup == std::string_view::npos) break;
    std::size_t p = dup + 4;
    int code = 0, digits = 0;
    // Up to four digits are read; codes of 256 or more are rejected by the check below.
    while (p < data.size() && std::isdigit(static_cast<unsigned char>(data[p])) && digits < 4) {
      code = code * 10 + (data[p++] - '0');
      ++digits;
    }
    while (p < data.size() && data[p] == ' ') ++p;
    if (digits > 0 && code < 256 && p < data.size() && data[p] == '/') {
      std::size_t e = ++p;
      while (e < data.size() && !std::isspace(static_cast<unsigned char>(data[e])) && data[e] != '/') ++e;
      out[static_cast<std::size_t>(code)] = glyph_to_utf8(data.substr(p, e - p));
      any = true;
      pos = e;
    } else {
      // When "dup " is not followed by digits, a space and a name, the search resumes right after
      // that "dup ".
      pos = dup + 4;
    }
    // The encoding ends at the first "readonly def" after "/Encoding"; once the scan position
    // passes it, later "dup" entries belong to other parts of the program and are not read.
    std::size_t def = data.find("readonly def", enc);
    if (def != std::string_view::npos && pos > def) break;
  }
  return any;
}

/// The Latin typographic ligatures U+FB00..U+FB06 as their letters ("ﬁ" → "fi"); other text unchanged.
std::string expand_ligatures(const std::string& text) {
  // U+FB00..U+FB06 are encoded in UTF-8 as EF AC 80 to EF AC 86, so text without the bytes EF AC
  // is returned unchanged without a copy loop.
  if (text.find("\xEF\xAC") == std::string::npos) return text;
  static constexpr std::string_view kLetters[] = {"ff", "fi", "fl", "ffi", "ffl", "st", "st"};
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (i + 2 < text.size() && text[i] == '\xEF' && text[i + 1] == '\xAC' &&
        static_cast<unsigned char>(text[i + 2]) >= 0x80 && static_cast<unsigned char>(text[i + 2]) <= 0x86) {
      // The third byte indexes kLetters: EF AC 81 is U+FB01 and becomes "fi".
      out += kLetters[static_cast<unsigned char>(text[i + 2]) - 0x80];
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

/// Ascent and descent from a font descriptor, where they are plausible.
void read_metrics(QPDFObjectHandle fd, Font& font) {
  if (!fd.isDictionary()) return;
  // Descriptor metrics are in thousandths of the font size: Ascent 750 gives 0.75. Ascent is kept
  // only within (0, 3); a positive Descent is turned negative (250 gives -0.25) and kept within
  // (-3, 0); zero or out-of-range values keep the defaults.
  double ascent = num(fd.getKey("/Ascent")) / 1000.0, descent = num(fd.getKey("/Descent")) / 1000.0;
  if (ascent > 0 && ascent < 3) font.ascent = ascent;
  if (descent > 0) descent = -descent;
  if (descent < 0 && descent > -3) font.descent = descent;
}

/// A Type0 font without a ToUnicode map, on the Identity encoding with an embedded TrueType program: its
/// codes are CIDs, the CIDs glyph ids (directly or through CIDToGIDMap), and the program's own cmap says
/// which character each glyph draws.
void cid_text_from_font_program(QPDFObjectHandle cid, QPDFObjectHandle encoding, Font& font) {
  // Only the Identity encodings, where each two-byte code is the CID itself.
  if (!encoding.isName() || (encoding.getName() != "/Identity-H" && encoding.getName() != "/Identity-V")) return;
  QPDFObjectHandle fd = cid.getKey("/FontDescriptor");
  QPDFObjectHandle program = fd.isDictionary() ? fd.getKey("/FontFile2") : QPDFObjectHandle::newNull();
  if (!program.isStream()) return;
  std::shared_ptr<Buffer> buf = program.getStreamData(qpdf_dl_generalized);
  std::vector<char32_t> glyph_text =
      truetype_glyph_unicode(std::string_view(reinterpret_cast<const char*>(buf->getBuffer()), buf->getSize()));
  if (glyph_text.empty()) return;
  // Appends the character a glyph draws to the code's text; glyph ids outside the program's table,
  // glyphs that draw no character, and a full map are skipped.
  auto add = [&](std::uint32_t code, std::uint32_t gid) {
    if (gid < glyph_text.size() && glyph_text[gid] != 0 && font.to_unicode.size() < kMaxMapEntries)
      utf8_append(font.to_unicode[code], glyph_text[gid]);
  };
  QPDFObjectHandle map = cid.getKey("/CIDToGIDMap");
  if (map.isStream()) {
    std::shared_ptr<Buffer> m = map.getStreamData(qpdf_dl_generalized);
    const unsigned char* p = m->getBuffer();
    // The CIDToGIDMap stream holds two big-endian bytes per CID, read for at most 65536 CIDs:
    // bytes 00 05 at index 3 mean CID 3 draws glyph 5.
    std::size_t n = std::min<std::size_t>(m->getSize() / 2, 65536);
    for (std::size_t c = 0; c < n; ++c) add(static_cast<std::uint32_t>(c), (static_cast<std::uint32_t>(p[2 * c]) << 8) | p[2 * c + 1]);
  } else {
    // Without a map stream each CID is taken as its glyph id.
    for (std::uint32_t gid = 0; gid < glyph_text.size(); ++gid) add(gid, gid);
  }
}

// Builds the text and width tables of one font dictionary. The ToUnicode CMap is read first and
// show() prefers it over everything else. Type0 fonts take two-byte codes, CID widths and the
// font-program fallback; simple fonts get a width per byte and a text per byte from the base
// encoding, the program's built-in encoding and Differences, in that order, each overriding the
// one before.
std::shared_ptr<Font> build_font(QPDFObjectHandle dict) {
  auto font = std::make_shared<Font>();
  // A non-dictionary gives a default Font: one-byte codes, no text and zero widths, so its glyphs
  // produce nothing and move the pen only by the spacings.
  if (!dict.isDictionary()) return font;
  std::string subtype = dict.getKey("/Subtype").isName() ? dict.getKey("/Subtype").getName() : "";
  QPDFObjectHandle tu = dict.getKey("/ToUnicode");
  if (tu.isStream()) {
    std::shared_ptr<Buffer> buf = tu.getStreamData(qpdf_dl_generalized);
    parse_to_unicode(std::string_view(reinterpret_cast<const char*>(buf->getBuffer()), buf->getSize()), *font);
  }
  if (subtype == "/Type0") {
    font->two_byte = true;
    font->default_width = 1.0;
    QPDFObjectHandle encoding = dict.getKey("/Encoding");
    // Encodings whose name ends in "-V", such as Identity-V, write vertically.
    font->vertical = encoding.isName() && encoding.getName().ends_with("-V");
    QPDFObjectHandle desc = dict.getKey("/DescendantFonts");
    if (desc.isArray() && desc.getArrayNItems() > 0) {
      QPDFObjectHandle cid = desc.getArrayItem(0);
      if (cid.isDictionary()) {
        read_metrics(cid.getKey("/FontDescriptor"), *font);
        QPDFObjectHandle dw2 = cid.getKey("/DW2");
        if (dw2.isArray() && dw2.getArrayNItems() == 2) {
          // The second DW2 entry is the vertical displacement in thousandths, negative downwards:
          // -880 gives an advance of 0.88 of the font size, a missing entry gives 1.0; only values
          // in (0, 100) are kept.
          double advance = -num(dw2.getArrayItem(1), -1000) / 1000.0;
          if (advance > 0 && advance < 100) font->vertical_advance = advance;
        }
        // DW is in thousandths too; without it a CID is 1.0 wide.
        font->default_width = num(cid.getKey("/DW"), 1000) / 1000.0;
        QPDFObjectHandle w = cid.getKey("/W");
        if (w.isArray()) {
          int n = w.getArrayNItems();
          // Two forms of W entry: "c [w1 w2 ...]" gives consecutive CIDs from c their own widths,
          // and "c1 c2 w" gives every CID in c1..c2 the width w. Example: [1 [500 600] 10 20 250]
          // sets CID 1 to 0.5, CID 2 to 0.6 and CIDs 10 to 20 to 0.25. The first malformed entry
          // ends the parse.
          for (int i = 0; i < n;) {
            QPDFObjectHandle first = w.getArrayItem(i);
            if (!first.isNumber() || i + 1 >= n) break;
            QPDFObjectHandle second = w.getArrayItem(i + 1);
            auto c0 = static_cast<std::uint32_t>(std::max(0.0, first.getNumericValue()));
            if (second.isArray()) {
              int m = std::min(second.getArrayNItems(), 65536);
              if (font->cid_widths.size() < kMaxMapEntries)
                for (int k = 0; k < m; ++k) font->cid_widths[c0 + static_cast<std::uint32_t>(k)] = num(second.getArrayItem(k)) / 1000.0;
              i += 2;
            } else if (i + 2 < n) {
              auto c1 = static_cast<std::uint32_t>(std::max(0.0, second.getNumericValue()));
              double wd = num(w.getArrayItem(i + 2)) / 1000.0;
              // Ranges wider than 65536 CIDs or inverted ranges are skipped, though the entry is
              // still consumed.
              if (c1 >= c0 && c1 - c0 <= 65536 && font->cid_widths.size() < kMaxMapEntries)
                for (std::uint32_t c = c0; c <= c1; ++c) font->cid_widths[c] = wd;
              i += 3;
            } else {
              break;
            }
          }
        }
        // The embedded program is consulted only when the ToUnicode CMap gave no text at all.
        if (font->to_unicode.empty()) cid_text_from_font_program(cid, encoding, *font);
      }
    }
    return font;
  }
  // Simple fonts: Type1, MMType1, TrueType, Type3.
  double scale = 0.001;
  // Type3 glyph widths are in the font's own glyph space, so the FontMatrix's first entry scales
  // them: FontMatrix [0.01 ...] with a width of 50 gives 0.5.
  if (subtype == "/Type3") {
    QPDFObjectHandle fm = dict.getKey("/FontMatrix");
    if (fm.isArray() && fm.getArrayNItems() >= 1) scale = num(fm.getArrayItem(0), 0.001);
  }
  QPDFObjectHandle fd = dict.getKey("/FontDescriptor");
  // Type3 fonts keep the default ascent and descent.
  if (subtype != "/Type3") read_metrics(fd, *font);
  double missing = fd.isDictionary() ? num(fd.getKey("/MissingWidth"), 0) : 0;
  QPDFObjectHandle widths = dict.getKey("/Widths");
  if (widths.isArray()) {
    font->has_widths = true;
    int first = static_cast<int>(num(dict.getKey("/FirstChar"), 0));
    // Codes outside FirstChar..FirstChar+n-1 keep MissingWidth (0 by default). Example: FirstChar
    // 32 and Widths [250 333] give code 32 0.25 and code 33 0.333.
    for (auto& w : font->widths) w = missing * scale;
    int n = widths.getArrayNItems();
    for (int i = 0; i < n; ++i) {
      int code = first + i;
      if (code >= 0 && code < 256) font->widths[static_cast<std::size_t>(code)] = num(widths.getArrayItem(i)) * scale;
    }
  } else {
    // Without Widths every code advances half the font size and the space a quarter.
    for (auto& w : font->widths) w = 0.5;
    font->widths[32] = 0.25;
  }
  // Encoding: base encoding, then the font program's own, then Differences.
  std::string base_font = dict.getKey("/BaseFont").isName() ? dict.getKey("/BaseFont").getName() : "";
  // Symbol and Dingbats fonts, by their BaseFont name, get no base-encoding text unless the font
  // names a base encoding explicitly.
  bool symbolic = base_font.find("Symbol") != std::string::npos || base_font.find("Dingbats") != std::string::npos;
  BaseEncoding base = BaseEncoding::Standard;
  QPDFObjectHandle enc = dict.getKey("/Encoding");
  QPDFObjectHandle base_name = enc.isName() ? enc : enc.isDictionary() ? enc.getKey("/BaseEncoding") : QPDFObjectHandle::newNull();
  bool explicit_base = false;
  if (base_name.isName()) {
    std::string b = base_name.getName();
    // An encoding named by the font counts as explicit; a TrueType font without one falls back to
    // WinAnsi, every other simple font to Standard.
    if (b == "/WinAnsiEncoding") base = BaseEncoding::WinAnsi, explicit_base = true;
    else if (b == "/MacRomanEncoding") base = BaseEncoding::MacRoman, explicit_base = true;
    else if (b == "/StandardEncoding") explicit_base = true;
  } else if (subtype == "/TrueType") {
    base = BaseEncoding::WinAnsi;
  }
  if (!symbolic || explicit_base)
    for (int c = 0; c < 256; ++c) {
      char32_t cp = base_encoding(base, static_cast<std::uint8_t>(c));
      // Codes the base encoding leaves at 0 stay empty and produce no text unless a later step
      // fills them.
      if (cp) utf8_append(font->simple[static_cast<std::size_t>(c)], cp);
    }
  // The program's built-in encoding replaces entries only where it names a glyph, and only when
  // the font names no base encoding: first an embedded Type 1 program, else a CFF program in
  // FontFile3 of subtype Type1C.
  if (!explicit_base && fd.isDictionary()) {
    std::array<std::string, 256> builtin;
    QPDFObjectHandle cff = fd.getKey("/FontFile3");
    bool found = type1_builtin_encoding(fd.getKey("/FontFile"), builtin);
    if (!found && cff.isStream() && cff.getDict().getKey("/Subtype").isNameAndEquals("/Type1C")) {
      std::shared_ptr<Buffer> buf = cff.getStreamData(qpdf_dl_generalized);
      found = cff_builtin_encoding(std::string_view(reinterpret_cast<const char*>(buf->getBuffer()), buf->getSize()), builtin);
    }
    if (found) {
      for (int c = 0; c < 256; ++c)
        if (!builtin[static_cast<std::size_t>(c)].empty()) font->simple[static_cast<std::size_t>(c)] = builtin[static_cast<std::size_t>(c)];
    }
  }
  if (enc.isDictionary()) {
    QPDFObjectHandle diffs = enc.getKey("/Differences");
    if (diffs.isArray()) {
      int code = 0;
      // A number sets the current code and each following name fills it and moves to the next
      // code: [39 /quotesingle /parenleft] sets codes 39 and 40. Codes outside 0..255 are counted
      // but not stored.
      for (QPDFObjectHandle item : diffs.getArrayAsVector()) {
        if (item.isNumber()) {
          code = static_cast<int>(item.getNumericValue());
        } else if (item.isName()) {
          if (code >= 0 && code < 256) font->simple[static_cast<std::size_t>(code)] = glyph_to_utf8(std::string_view(item.getName()).substr(1));
          ++code;
        }
      }
    }
  }
  // Text that comes from glyph names spells typographic ligatures out ("fi"); a ToUnicode CMap is taken as is.
  for (std::string& t : font->simple) t = expand_ligatures(t);
  return font;
}

// ---------------------------------------------------------------------------------------------------------
// The content-stream interpreter

struct Matrix {
  // PDF's [a b c d e f] layout: a point (x, y) maps to (a·x + c·y + e, b·x + d·y + f).
  double a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;
  Matrix operator*(const Matrix& m) const {  // this, then m
    // Example: Matrix{1, 0, 0, 1, tx, 0} * tm gives e = tx·tm.a + tm.e and f = tx·tm.b + tm.f, a
    // shift along tm's own x axis, which is how Td, TJ and show() move the text matrix.
    return {a * m.a + b * m.c, a * m.b + b * m.d, c * m.a + d * m.c, c * m.b + d * m.d, e * m.a + f * m.c + m.e,
            e * m.b + f * m.d + m.f};
  }
};

// The state that q pushes and Q restores; the text matrices tm_ and tlm_ are kept outside it in
// PageText, so q and Q leave them alone.
struct GraphicsState {
  Matrix ctm;
  std::shared_ptr<Font> font;
  // h_scale is a fraction (Tz 100 gives 1.0); the other values are in text space units.
  double font_size = 0, char_spacing = 0, word_spacing = 0, h_scale = 1, leading = 0, rise = 0;
};


// ---------------------------------------------------------------------------------------------------------
// Content-stream lexer: operands and operators, nothing else (inline image data is skipped).

struct Operand {
  // Other covers dictionaries, booleans and null: they keep their place in the operand list, so
  // operand indices stay right, without carrying a value.
  enum Kind { Number, String, Name, Array, Other } kind = Other;
  double number = 0;
  std::string text;  // string bytes, or a name with its slash ("/F1")
  std::vector<Operand> items;
};

// Splits a content stream into operands and operators only; it interprets no operator and keeps no
// state beyond its position.
class ContentLexer {
 public:
  explicit ContentLexer(std::string_view s) : s_(s) {}

  /// Reads operands into `args` up to the next operator; false at the end of the stream.
  bool next(std::vector<Operand>& args, std::string_view& keyword) {
    // Operands accumulate in args until a keyword; the caller clears args after each operator.
    // Operands after the last operator are dropped when the stream ends, and keyword views into
    // the stream data.
    for (;;) {
      skip_space();
      if (pos_ >= s_.size()) return false;
      char c = s_[pos_];
      // A regular byte that cannot start a number starts an operator keyword.
      if (is_regular(c) && !is_number_start(c)) {
        std::size_t start = pos_;
        while (pos_ < s_.size() && is_regular(s_[pos_])) ++pos_;
        keyword = s_.substr(start, pos_ - start);
        if (keyword == "BI") {
          // Inline image data is binary and could look like operators, so it is skipped whole
          // along with the operands gathered before it.
          skip_inline_image();
          args.clear();
          continue;
        }
        if (keyword == "true" || keyword == "false" || keyword == "null") {
          push(args, Operand{});
          continue;
        }
        return true;
      }
      Operand o;
      // Bytes that make no operand (a stray ")" or "}") are dropped and the scan goes on.
      if (!operand(o, 0)) continue;
      push(args, std::move(o));
    }
  }

 private:
  // NUL counts as white space, as PDF's lexical rules define it.
  static bool is_space(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == '\0'; }
  static bool is_delim(char c) {
    return c == '(' || c == ')' || c == '<' || c == '>' || c == '[' || c == ']' || c == '{' || c == '}' || c == '/' || c == '%';
  }
  static bool is_regular(char c) { return !is_space(c) && !is_delim(c); }
  static bool is_number_start(char c) { return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.'; }

  static void push(std::vector<Operand>& args, Operand&& o) {
    // At most 64 operands per operator are kept; the handled operators need at most six.
    if (args.size() < 64) args.push_back(std::move(o));
  }

  void skip_space() {
    while (pos_ < s_.size()) {
      char c = s_[pos_];
      if (is_space(c)) {
        ++pos_;
      } else if (c == '%') {
        while (pos_ < s_.size() && s_[pos_] != '\n' && s_[pos_] != '\r') ++pos_;
      } else {
        break;
      }
    }
  }

  /// One operand at the current position; false when the bytes there make none (they are skipped).
  bool operand(Operand& o, int depth) {
    char c = s_[pos_];
    // A sign, digit or dot starts a number, and the whole run of regular bytes is handed to
    // parse_number.
    if (is_number_start(c)) {
      std::size_t start = pos_;
      while (pos_ < s_.size() && is_regular(s_[pos_])) ++pos_;
      o.kind = Operand::Number;
      o.number = parse_number(s_.substr(start, pos_ - start));
      return true;
    }
    if (c == '/') {
      std::size_t start = pos_++;
      while (pos_ < s_.size() && is_regular(s_[pos_])) ++pos_;
      o.kind = Operand::Name;
      // Names keep their slash after #xx decoding so they match resource keys such as "/F1"
      // directly.
      o.text = decode_name(s_.substr(start, pos_ - start));
      return true;
    }
    if (c == '(') {
      o.kind = Operand::String;
      literal_string(o.text);
      return true;
    }
    if (c == '<' && pos_ + 1 < s_.size() && s_[pos_ + 1] == '<') {
      // Inline dictionaries, such as marked-content properties, are skipped and stand as a single
      // Other operand.
      skip_dict();
      o.kind = Operand::Other;
      return true;
    }
    if (c == '<') {
      o.kind = Operand::String;
      decode_hex_string(s_, pos_, o.text);
      return true;
    }
    // Arrays nest down to depth 32; keywords inside are skipped, items stop being stored after
    // 2^20, and an unterminated array ends at the end of the stream. Past the depth limit, bytes
    // are stepped over one at a time until the arrays close.
    if (c == '[') {
      ++pos_;
      o.kind = Operand::Array;
      for (;;) {
        skip_space();
        if (pos_ >= s_.size()) return true;
        if (s_[pos_] == ']') {
          ++pos_;
          return true;
        }
        if (is_regular(s_[pos_]) && !is_number_start(s_[pos_])) {
          // A keyword inside an array: skip it (true/false/null, or damage).
          while (pos_ < s_.size() && is_regular(s_[pos_])) ++pos_;
          continue;
        }
        Operand item;
        if (depth < 32 && operand(item, depth + 1)) {
          if (o.items.size() < (1u << 20)) o.items.push_back(std::move(item));
        } else if (depth >= 32) {
          ++pos_;
        }
      }
    }
    ++pos_;  // ')', '>', ']', '{', '}' out of place
    return false;
  }

  // Reads signs, integer digits, one decimal point and fraction digits, stopping at anything else:
  // "-12.5" gives -12.5, "--3" gives 3 because the signs cancel, "1.2.3" gives 1.2 and "." gives
  // 0. Exponents are not read.
  static double parse_number(std::string_view t) {
    double sign = 1;
    std::size_t i = 0;
    while (i < t.size() && (t[i] == '-' || t[i] == '+')) {
      if (t[i] == '-') sign = -sign;
      ++i;
    }
    double v = 0, scale = 0;
    for (; i < t.size(); ++i) {
      char c = t[i];
      if (c >= '0' && c <= '9') {
        if (scale == 0) {
          v = v * 10 + (c - '0');
        } else {
          v += (c - '0') * scale;
          scale /= 10;
        }
      } else if (c == '.' && scale == 0) {
        scale = 0.1;
      } else {
        break;
      }
    }
    return sign * v;
  }

  // Decodes #xx escapes: "/A#20B" becomes "/A B". A "#" without two hex digits after it stays as
  // it is.
  static std::string decode_name(std::string_view t) {
    std::string out;
    out.reserve(t.size());
    for (std::size_t i = 0; i < t.size(); ++i) {
      if (t[i] == '#' && i + 2 < t.size() + 0 && std::isxdigit(static_cast<unsigned char>(t[i + 1])) &&
          std::isxdigit(static_cast<unsigned char>(t[i + 2]))) {
        out += static_cast<char>(std::stoi(std::string(t.substr(i + 1, 2)), nullptr, 16));
        i += 2;
      } else {
        out += t[i];
      }
    }
    return out;
  }

  // Balanced inner parentheses are part of the string. Escapes: \n \r \t \b \f, a backslash before
  // a line break continues the line, up to three octal digits give a byte ("\101" is "A"), and any
  // other escaped byte stands for itself ("\(" is "("). An unterminated string runs to the end of
  // the stream.
  void literal_string(std::string& out) {
    ++pos_;
    int nesting = 1;
    while (pos_ < s_.size()) {
      char c = s_[pos_++];
      if (c == '\\') {
        if (pos_ >= s_.size()) break;
        char e = s_[pos_++];
        switch (e) {
          case 'n': out += '\n'; break;
          case 'r': out += '\r'; break;
          case 't': out += '\t'; break;
          case 'b': out += '\b'; break;
          case 'f': out += '\f'; break;
          case '\r':
            if (pos_ < s_.size() && s_[pos_] == '\n') ++pos_;
            break;
          case '\n': break;
          default:
            if (e >= '0' && e <= '7') {
              int v = e - '0';
              for (int k = 0; k < 2 && pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '7'; ++k) v = v * 8 + (s_[pos_++] - '0');
              out += static_cast<char>(v & 0xFF);
            } else {
              out += e;
            }
        }
      } else if (c == '(') {
        ++nesting;
        out += c;
      } else if (c == ')') {
        if (--nesting == 0) return;
        out += c;
      } else {
        out += c;
      }
    }
  }


  // Counts "<<" and ">>" to find the end of a possibly nested dictionary; literal strings inside
  // are read and thrown away, so a ">>" or parenthesis within them does not count.
  void skip_dict() {
    int nesting = 0;
    while (pos_ < s_.size()) {
      char c = s_[pos_];
      if (c == '<' && pos_ + 1 < s_.size() && s_[pos_ + 1] == '<') {
        ++nesting;
        pos_ += 2;
      } else if (c == '>' && pos_ + 1 < s_.size() && s_[pos_ + 1] == '>') {
        pos_ += 2;
        if (--nesting == 0) return;
      } else if (c == '(') {
        std::string ignored;
        literal_string(ignored);
      } else {
        ++pos_;
      }
    }
  }

  /// After "BI": the image dictionary, "ID", one white-space byte, the data, and "EI" between white space.
  void skip_inline_image() {
    // "ID" counts only as a token of its own: preceded by white space or a delimiter and followed
    // by white space. The data starts one byte after it, and "EI" counts only with white space
    // before it and white space, a delimiter or the end after it.
    std::size_t id = pos_;
    for (;;) {
      id = s_.find("ID", id);
      if (id == std::string_view::npos) {
        pos_ = s_.size();
        return;
      }
      bool before = id == 0 || is_space(s_[id - 1]) || is_delim(s_[id - 1]);
      bool after = id + 2 >= s_.size() || is_space(s_[id + 2]);
      if (before && after) break;
      id += 2;
    }
    std::size_t p = id + 3;
    for (;;) {
      std::size_t ei = s_.find("EI", p);
      if (ei == std::string_view::npos) {
        pos_ = s_.size();
        return;
      }
      bool before = ei > 0 && is_space(s_[ei - 1]);
      bool after = ei + 2 >= s_.size() || is_space(s_[ei + 2]) || is_delim(s_[ei + 2]);
      if (before && after) {
        pos_ = ei + 2;
        return;
      }
      p = ei + 2;
    }
  }

  std::string_view s_;
  std::size_t pos_ = 0;
};


// ---------------------------------------------------------------------------------------------------------
// Right-to-left lines: glyphs are drawn left to right, so Arabic and Hebrew come out reversed. A line holding
// right-to-left letters is turned back: its characters (each with its combining marks) in reverse order, then
// the runs without right-to-left letters that hold a letter or digit (Latin words, numbers) turned forward again.

bool is_rtl(char32_t c) {
  // Hebrew, Arabic and the neighbouring right-to-left blocks up to U+08FF, plus the Hebrew and
  // Arabic presentation forms.
  return (c >= 0x0590 && c <= 0x08FF) || (c >= 0xFB1D && c <= 0xFDFF) || (c >= 0xFE70 && c <= 0xFEFF);
}

// Example: a right-to-left line drawn as "12 CBA", with A to C right-to-left letters and A read
// first, splits into pieces 1 2 space C B A, reverses to A B C space 2 1, then the run of strong
// left-to-right pieces is turned back to give "ABC 12".
std::string reorder_line(std::string_view line) {
  struct Piece {
    std::string_view bytes;
    bool rtl = false, strong_ltr = false;
  };
  std::vector<Piece> pieces;
  bool any_rtl = false;
  const auto* data = reinterpret_cast<const utf8proc_uint8_t*>(line.data());
  utf8proc_ssize_t pos = 0, n = static_cast<utf8proc_ssize_t>(line.size());
  while (pos < n) {
    utf8proc_int32_t cp;
    utf8proc_ssize_t len = utf8proc_iterate(data + pos, n - pos, &cp);
    // Invalid UTF-8 anywhere leaves the whole line unchanged.
    if (len <= 0) return std::string(line);
    utf8proc_category_t cat = utf8proc_category(cp);
    bool mark = cat == UTF8PROC_CATEGORY_MN || cat == UTF8PROC_CATEGORY_MC || cat == UTF8PROC_CATEGORY_ME;
    std::string_view bytes = line.substr(static_cast<std::size_t>(pos), static_cast<std::size_t>(len));
    if (mark && !pieces.empty()) {
      // Combining marks are glued to the piece before them, so reversing keeps each mark after its
      // base letter.
      pieces.back().bytes = std::string_view(pieces.back().bytes.data(), pieces.back().bytes.size() + bytes.size());
    } else {
      Piece piece{bytes};
      piece.rtl = is_rtl(static_cast<char32_t>(cp));
      // utf8proc categories up to LO (letters and unassigned code points) and decimal digits count
      // as strong left-to-right, unless the code point is right-to-left.
      piece.strong_ltr = !piece.rtl && (cat <= UTF8PROC_CATEGORY_LO || cat == UTF8PROC_CATEGORY_ND);
      pieces.push_back(piece);
    }
    any_rtl = any_rtl || is_rtl(static_cast<char32_t>(cp));
    pos += len;
  }
  if (!any_rtl) return std::string(line);
  std::reverse(pieces.begin(), pieces.end());
  for (std::size_t i = 0; i < pieces.size();) {
    if (pieces[i].rtl || !pieces[i].strong_ltr) {
      ++i;
      continue;
    }
    // A run of left-to-right text: from this strong character to the last strong one before an RTL letter.
    std::size_t j = i, last = i;
    while (j < pieces.size() && !pieces[j].rtl) {
      if (pieces[j].strong_ltr) last = j;
      ++j;
    }
    std::reverse(pieces.begin() + static_cast<std::ptrdiff_t>(i), pieces.begin() + static_cast<std::ptrdiff_t>(last) + 1);
    i = j;
  }
  std::string out;
  out.reserve(line.size());
  for (const Piece& piece : pieces) out += piece.bytes;
  return out;
}

std::string visual_to_logical(std::string text) {
  // A quick scan for UTF-8 lead bytes: text holding none of these bytes is returned without
  // splitting it into lines.
  bool maybe = false;
  for (unsigned char c : text)
    if (c == 0xD6 || c == 0xD7 || c == 0xD8 || c == 0xD9 || c == 0xDA || c == 0xDB || c == 0xDC || c == 0xDD ||
        c == 0xEF) {
      maybe = true;
      break;
    }
  if (!maybe) return text;
  std::string out;
  out.reserve(text.size());
  std::size_t start = 0;
  // Each line between "\n" separators is reordered on its own, and the separators are kept, so
  // lines without right-to-left letters come out unchanged.
  while (start <= text.size()) {
    std::size_t nl = text.find('\n', start);
    std::string_view line = std::string_view(text).substr(start, nl == std::string::npos ? std::string::npos : nl - start);
    out += reorder_line(line);
    if (nl == std::string::npos) break;
    out += '\n';
    start = nl + 1;
  }
  return out;
}

/// Words broken across lines by hyphenation are joined: a letter, "-", a line break and a small letter lose the
/// "-" and the line break.
std::string join_hyphenated(std::string text) {
  // Example: "exam-\nple" becomes "example"; "Smith-\nJones" and "1-\n2" keep the hyphen and the
  // line break, since the character after the break must be a lowercase letter and the one before
  // it a letter.
  std::size_t at = text.find("-\n");
  if (at == std::string::npos) return text;
  std::string out;
  out.reserve(text.size());
  std::size_t copied = 0;
  while (at != std::string::npos) {
    bool letter_before = false;
    if (at > 0) {
      unsigned char b = static_cast<unsigned char>(text[at - 1]);
      if (b < 0x80) {
        letter_before = std::isalpha(b) != 0;
      } else {
        // A non-ASCII byte before "-": steps back over UTF-8 continuation bytes to the start of
        // that character and decodes it to test its category.
        std::size_t start = at - 1;
        while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
        utf8proc_int32_t cp;
        if (utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + start),
                             static_cast<utf8proc_ssize_t>(at - start), &cp) > 0) {
          auto cat = utf8proc_category(cp);
          letter_before = cat >= UTF8PROC_CATEGORY_LU && cat <= UTF8PROC_CATEGORY_LO;
        }
      }
    }
    bool lower_after = false;
    if (at + 2 < text.size()) {
      utf8proc_int32_t cp;
      if (utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + at + 2),
                           static_cast<utf8proc_ssize_t>(text.size() - at - 2), &cp) > 0)
        lower_after = utf8proc_category(cp) == UTF8PROC_CATEGORY_LL;
    }
    if (letter_before && lower_after) {
      // Copies the text up to the "-" and skips the two bytes "-\n"; joins are not applied to the
      // parts between them until the final append.
      out.append(text, copied, at - copied);
      copied = at + 2;
    }
    at = text.find("-\n", at + 2);
  }
  out.append(text, copied, std::string::npos);
  return out;
}

// Reads one page's text. run_page interprets the content streams, show() turns each shown string
// into glyphs placed in the page's frame, and append_glyph groups them into fragments. take() then
// lays the fragments out and post-processes the text. Fonts come from, and go into, the document's
// shared cache held by reference.
class PageText {
 public:
  explicit PageText(std::unordered_map<std::string, std::shared_ptr<Font>>& fonts) : fonts_(fonts) {}

  // Picks the CropBox, else the MediaBox, as the frame origin, concatenates all content streams
  // and runs them with the page's resources at depth 0.
  void run_page(QPDFPageObjectHelper& page) {
    QPDFObjectHandle resources = page.getAttribute("/Resources", false);
    for (const char* key : {"/CropBox", "/MediaBox"}) {
      QPDFObjectHandle box = page.getAttribute(key, false);
      if (!box.isArray() || box.getArrayNItems() != 4) continue;
      double v[4];
      bool ok = true;
      for (int i = 0; i < 4; ++i) {
        QPDFObjectHandle item = box.getArrayItem(i);
        ok = ok && item.isNumber() && std::isfinite(item.getNumericValue());
        v[i] = ok ? item.getNumericValue() : 0;
      }
      if (!ok) continue;
      box_ = {true, std::min(v[0], v[2]), std::min(v[1], v[3]), std::max(v[0], v[2]), std::max(v[1], v[3])};
      // A box less than one unit wide or tall is rejected and the next key is tried; with neither
      // valid, box_ is all zeros and coordinates are counted from the page origin.
      if (box_.x1 - box_.x0 < 1 || box_.y1 - box_.y0 < 1) box_.valid = false;
      if (box_.valid) break;
    }
    if (!box_.valid) box_ = PageBox{};
    QPDFObjectHandle contents = page.getObjectHandle().getKey("/Contents");
    std::string data;
    auto append = [&](QPDFObjectHandle s) {
      if (!s.isStream()) return;
      std::shared_ptr<Buffer> buf = s.getStreamData(qpdf_dl_generalized);
      data.append(reinterpret_cast<const char*>(buf->getBuffer()), buf->getSize());
      // The newline between concatenated streams keeps the last token of one stream from running
      // into the first token of the next.
      data += '\n';
    };
    if (contents.isArray()) {
      for (QPDFObjectHandle& s : contents.getArrayAsVector()) append(s);
    } else {
      append(contents);
    }
    run(data, resources, 0);
  }

  // The pending accent and the open fragment are flushed first so the last glyphs of the page are
  // kept. Layout then runs before the right-to-left reordering and hyphen joining, which work on
  // its lines. It moves fragments_ out, so it is called once per PageText.
  std::string take() {
    flush_accent();
    end_fragment();
    std::string text = lay_out_page(std::move(fragments_));
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return join_hyphenated(visual_to_logical(std::move(text)));
  }

 private:
  /// Runs a content stream: operands are gathered until their operator.
  void run(std::string_view data, QPDFObjectHandle resources, int depth) {
    // selected_fonts_ points at this stream's own map while it runs and is restored afterwards,
    // because a form looks its font names up in its own resources and the same name may mean
    // another font in the caller.
    ContentLexer lex(data);
    std::vector<Operand> args;
    std::string_view keyword;
    // The fonts this stream selected so far, by resource name: TeX output switches fonts at every word.
    std::unordered_map<std::string, std::shared_ptr<Font>> selected;
    std::unordered_map<std::string, std::shared_ptr<Font>>* saved = selected_fonts_;
    selected_fonts_ = &selected;
    while (lex.next(args, keyword)) {
      op(keyword, args, resources, depth);
      args.clear();
    }
    selected_fonts_ = saved;
  }

  // Indirect font dictionaries are built once and cached in fonts_ under "objectid generation",
  // shared with later pages; direct dictionaries are built on every call. A missing font gives a
  // default Font that produces no text.
  std::shared_ptr<Font> font_for(QPDFObjectHandle resources, const std::string& name) {
    QPDFObjectHandle fonts = resources.isDictionary() ? resources.getKey("/Font") : QPDFObjectHandle::newNull();
    QPDFObjectHandle dict = fonts.isDictionary() ? fonts.getKey(name) : QPDFObjectHandle::newNull();
    if (!dict.isDictionary()) return std::make_shared<Font>();
    if (dict.isIndirect()) {
      std::string key = std::to_string(dict.getObjectID()) + " " + std::to_string(dict.getGeneration());
      auto it = fonts_.find(key);
      if (it != fonts_.end()) return it->second;
      auto font = build_font(dict);
      fonts_.emplace(key, font);
      return font;
    }
    return build_font(dict);
  }

  void op(std::string_view o, std::vector<Operand>& args, QPDFObjectHandle& resources, int depth) {
    // An operand that is missing or not a number reads as 0.
    auto n = [&](std::size_t i) { return i < args.size() && args[i].kind == Operand::Number ? args[i].number : 0.0; };
    // Path, colour and marked-content operators (most of a drawing's stream) end here at once.
    if (o.empty() || o.size() > 2) return;
    switch (o[0]) {
      // First-byte filter for the handled operators: T..., ' and ", BT, q and Q, cm and Do. Other
      // one- and two-byte operators sharing these first bytes, such as B* or cs, match none of the
      // branches below.
      case 'T': case '\'': case '"': case 'B': case 'q': case 'Q': case 'c': case 'D': break;
      default: return;
    }
    GraphicsState& g = gs_;
    // ' moves to the next line before showing; " also takes word and then character spacing from
    // its first two operands. Both, like Tj, show their last operand when it is a string.
    if (o == "Tj" || o == "'" || o == "\"") {
      if (o == "'") next_line();
      if (o == "\"" && args.size() >= 3) {
        g.word_spacing = n(0);
        g.char_spacing = n(1);
        next_line();
      }
      if (!args.empty() && args.back().kind == Operand::String) show(args.back().text);
    } else if (o == "TJ") {
      if (!args.empty() && args[0].kind == Operand::Array) {
        for (const Operand& item : args[0].items) {
          if (item.kind == Operand::String) {
            show(item.text);
          } else if (item.kind == Operand::Number) {
            // TJ numbers are thousandths of the font size and move the pen back: -250 at size 12
            // and h_scale 1 gives tx = 3, a gap to the right. In vertical fonts they move the pen
            // along the text matrix's y axis instead.
            if (g.font && g.font->vertical) {
              double ty = -item.number / 1000.0 * g.font_size;
              tm_ = Matrix{1, 0, 0, 1, 0, ty} * tm_;
            } else {
              double tx = -item.number / 1000.0 * g.font_size * g.h_scale;
              tm_ = Matrix{1, 0, 0, 1, tx, 0} * tm_;
            }
          }
        }
      }
    } else if (o == "Td" || o == "TD") {
      // TD also sets the leading to minus its y offset: "0 -14 TD" gives a leading of 14 for later
      // T*.
      if (o == "TD") g.leading = -n(1);
      // Td translates the line matrix along its own axes, and the text matrix restarts there.
      tlm_ = Matrix{1, 0, 0, 1, n(0), n(1)} * tlm_;
      tm_ = tlm_;
    } else if (o == "T*") {
      next_line();
    } else if (o == "Tm") {
      tlm_ = Matrix{n(0), n(1), n(2), n(3), n(4), n(5)};
      tm_ = tlm_;
    } else if (o == "BT") {
      // Each text object starts from the identity; tm_ and tlm_ are not restored at ET.
      tm_ = tlm_ = Matrix{};
    } else if (o == "Tf") {
      // A font name is looked up first among the fonts this stream has already selected, then in
      // the resources; the per-stream map stops growing at 4096 names.
      if (args.size() >= 2 && args[0].kind == Operand::Name) {
        const std::shared_ptr<Font>* cached = nullptr;
        if (selected_fonts_)
          if (auto it = selected_fonts_->find(args[0].text); it != selected_fonts_->end()) cached = &it->second;
        if (cached) {
          g.font = *cached;
        } else {
          g.font = font_for(resources, args[0].text);
          if (selected_fonts_ && selected_fonts_->size() < 4096) selected_fonts_->emplace(args[0].text, g.font);
        }
        g.font_size = n(1);
      }
    } else if (o == "Tc") {
      g.char_spacing = n(0);
    } else if (o == "Tw") {
      g.word_spacing = n(0);
    } else if (o == "Tz") {
      g.h_scale = n(0) / 100.0;
    } else if (o == "TL") {
      g.leading = n(0);
    } else if (o == "Ts") {
      g.rise = n(0);
    } else if (o == "q") {
      // Past 256 saved states a q pushes nothing, and a Q with an empty stack is ignored.
      if (stack_.size() < 256) stack_.push_back(g);
    } else if (o == "Q") {
      if (!stack_.empty()) {
        gs_ = stack_.back();
        stack_.pop_back();
      }
    } else if (o == "cm") {
      // The new matrix applies before the current CTM, so cm operators nest like the page's own
      // transformations.
      g.ctm = Matrix{n(0), n(1), n(2), n(3), n(4), n(5)} * g.ctm;
    } else if (o == "Do") {
      if (!args.empty() && args[0].kind == Operand::Name) do_xobject(args[0].text, resources, depth);
    }
  }

  // Runs a Form XObject as if its stream appeared at the Do. Images and other subtypes are
  // ignored. An indirect form already being drawn is skipped, and the graphics state, both text
  // matrices and the stack depth are restored afterwards, so anything the form leaves unbalanced
  // does not leak into the caller.
  void do_xobject(const std::string& name, QPDFObjectHandle& resources, int depth) {
    if (depth >= kMaxFormDepth || !resources.isDictionary()) return;
    QPDFObjectHandle xobjects = resources.getKey("/XObject");
    if (!xobjects.isDictionary()) return;
    QPDFObjectHandle x = xobjects.getKey(name);
    if (!x.isStream()) return;
    QPDFObjectHandle dict = x.getDict();
    if (!dict.getKey("/Subtype").isNameAndEquals("/Form")) return;
    std::string key = std::to_string(x.getObjectID()) + " " + std::to_string(x.getGeneration());
    if (x.isIndirect() && !active_forms_.insert(key).second) return;  // a form that draws itself
    GraphicsState saved = gs_;
    Matrix saved_tm = tm_, saved_tlm = tlm_;
    std::size_t saved_stack = stack_.size();
    QPDFObjectHandle m = dict.getKey("/Matrix");
    if (m.isArray() && m.getArrayNItems() == 6) {
      Matrix fm{num(m.getArrayItem(0), 1), num(m.getArrayItem(1)), num(m.getArrayItem(2)), num(m.getArrayItem(3), 1),
                num(m.getArrayItem(4)), num(m.getArrayItem(5))};
      // The form's Matrix applies before the CTM at the Do.
      gs_.ctm = fm * gs_.ctm;
    }
    QPDFObjectHandle res = dict.getKey("/Resources");
    // A form without resources of its own (or with an empty dictionary) uses those of what draws it.
    if (!res.isDictionary() || (!res.hasKey("/Font") && !res.hasKey("/XObject"))) res = resources;
    try {
      std::shared_ptr<Buffer> buf = x.getStreamData(qpdf_dl_generalized);
      run(std::string_view(reinterpret_cast<const char*>(buf->getBuffer()), buf->getSize()), res, depth + 1);
    } catch (...) {
      // A broken form leaves the rest of the page readable.
    }
    // The form leaves the active set once done, so it can be drawn again later, just not from
    // within itself.
    if (x.isIndirect()) active_forms_.erase(key);
    gs_ = saved;
    tm_ = saved_tm;
    tlm_ = saved_tlm;
    // Only shrinks: states the form pushed and did not pop are dropped; a form that popped below
    // the saved depth leaves the stack shorter.
    stack_.resize(std::min(stack_.size(), saved_stack));
  }

  // T* and friends move down by the leading along the line matrix: a leading of 14 translates it
  // by (0, -14).
  void next_line() {
    tlm_ = Matrix{1, 0, 0, 1, 0, -gs_.leading} * tlm_;
    tm_ = tlm_;
  }

  // Splits the string into codes of one or two bytes by the font. The text comes from the
  // ToUnicode map first, else from the simple table for one-byte fonts; two-byte codes without
  // ToUnicode text produce no text but still advance the pen. Each glyph is placed, then the text
  // matrix moves on.
  void show(const std::string& bytes) {
    GraphicsState& g = gs_;
    static const Font kNoFont;
    const Font& font = g.font ? *g.font : kNoFont;
    std::size_t step = font.two_byte ? 2 : 1;
    // Text space to device space; moved along with the text matrix, glyph by glyph.
    m_ = tm_ * g.ctm;
    // For two-byte fonts an odd final byte is still read, with 0 as its low byte.
    for (std::size_t i = 0; i + step <= bytes.size() || (i < bytes.size() && step == 2); i += step) {
      std::uint32_t code = static_cast<unsigned char>(bytes[i]);
      if (step == 2) code = (code << 8) | (i + 1 < bytes.size() ? static_cast<unsigned char>(bytes[i + 1]) : 0);
      const std::string* text = nullptr;
      if (auto it = font.to_unicode.find(code); it != font.to_unicode.end()) text = &it->second;
      else if (!font.two_byte) text = &font.simple[code & 0xFF];
      double w0;
      if (font.two_byte) {
        auto it = font.cid_widths.find(code);
        w0 = it != font.cid_widths.end() ? it->second : font.default_width;
      } else {
        w0 = font.widths[code & 0xFF];
      }
      // The glyph's origin in device space, and its end: its own advance, without character and word spacing.
      const Matrix& m = m_;
      const double sx = g.font_size * g.h_scale;
      // Glyph space to device space: the font size times h_scale on x, the font size on y, and the
      // rise along the y axis, then m. Example: with m the identity, size 10, h_scale 1 and rise
      // 0, trm scales by 10 with its origin at (m.e, m.f).
      Matrix trm{sx * m.a, sx * m.b, g.font_size * m.c, g.font_size * m.d, g.rise * m.c + m.e, g.rise * m.d + m.f};
      if (font.vertical) {
        // Vertical writing: the glyph hangs below its origin and the pen moves down.
        double advance = font.vertical_advance * g.font_size;
        if (text) place(*text, trm, trm.e - advance * m.c, trm.f - advance * m.d, font);
        // In vertical writing the pen moves down by the advance, and character spacing is added to
        // that downward step; word spacing is not applied.
        double ty = -advance + g.char_spacing;
        tm_.e += ty * tm_.c;
        tm_.f += ty * tm_.d;
        m_.e += ty * m_.c;
        m_.f += ty * m_.d;
        continue;
      }
      double advance = w0 * g.font_size * g.h_scale;
      if (text) place(*text, trm, trm.e + advance * m.a, trm.f + advance * m.b, font);
      // Then the text matrix moves on by the advance with the spacings (a translation along its x axis).
      double tx = (w0 * g.font_size + g.char_spacing + (step == 1 && code == 32 ? g.word_spacing : 0)) * g.h_scale;
      tm_.e += tx * tm_.a;
      tm_.f += tx * tm_.b;
      // m_ moves in step with tm_: translating tm_ by T makes (T·tm_)·ctm = T·m_, so the next
      // glyph's device origin needs no new product.
      m_.e += tx * m_.a;
      m_.f += tx * m_.b;
    }
  }

  /// Adds a glyph's text to the fragment being built, or starts a new fragment where the glyph does not
  /// continue it (another direction or size, another baseline, a gap or an overlap).
  void place(const std::string& text, const Matrix& trm, double x_end, double y_end, const Font& font) {
    double x = trm.e, y = trm.f;
    // The length of the transformed glyph y axis: the font size in device units, used to compare
    // sizes and scale gaps.
    double size = std::sqrt(trm.c * trm.c + trm.d * trm.d);
    if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(x_end) || !std::isfinite(y_end) ||
        !std::isfinite(size) || size <= 0) {
      flush_accent();
      end_fragment();
      return;
    }
    std::uint8_t rot;
    // 0 is upright, 2 upside down, 1 and 3 are quarter turns, picked by whether the x axis
    // dominates. Example: trm (10, 0, 0, 10) gives 0; a quarter turn counter-clockwise, (0, 10,
    // -10, 0), has c < 0 and gives 3, text running upwards.
    if (std::fabs(trm.a * trm.d) > std::fabs(trm.b * trm.c)) rot = trm.d > 0 ? 0 : 2;
    else rot = trm.c > 0 ? 1 : 3;
    // Vertical writing turns the lines by a quarter: a column of glyphs read downwards.
    if (font.vertical) rot = static_cast<std::uint8_t>((rot + 1) & 3);
    // Coordinates in the frame of the writing direction: along the line, and across it towards the next line.
    auto along = [&](double px, double py) {
      // Measured from the page box edge where lines of that direction start; across grows towards
      // the next line. Example: rot 0, box top 792 and a baseline at y 700 give across 92.
      switch (rot) {
        case 0: return px - box_.x0;
        case 1: return box_.y1 - py;
        case 2: return box_.x1 - px;
        default: return py - box_.y0;
      }
    };
    auto across = [&](double px, double py) {
      switch (rot) {
        case 0: return box_.y1 - py;
        case 1: return box_.x1 - px;
        case 2: return py - box_.y0;
        default: return px - box_.x0;
      }
    };
    double p0 = along(x, y), p1 = along(x_end, y_end), base = across(x, y);
    if (!std::isfinite(p0) || !std::isfinite(p1) || !std::isfinite(base)) {
      flush_accent();
      end_fragment();
      return;
    }
    // A glyph drawn backwards, as under a mirrored matrix or negative horizontal scaling, gets its
    // ends swapped; append_glyph never joins reversed glyphs to a fragment.
    bool reversed = p1 < p0;
    if (reversed) std::swap(p0, p1);
    // A space glyph ends the fragment and marks a space after it, so word breaks come from space
    // glyphs as well as from gaps.
    if (is_blank(text)) {
      flush_accent();
      if (have_frag_) frag_.space_after = true;
      end_fragment();
      return;
    }
    // Empty text and a lone NUL are dropped without ending the fragment, so an invisible glyph
    // does not split a word.
    if (text.empty() || (text.size() == 1 && text[0] == '\0')) return;
    Glyph glyph{&text, p0, p1, base, size, (font.vertical ? 0.5 : font.ascent), (font.vertical ? -0.5 : font.descent),
                rot, reversed};
    // Accents drawn as glyphs of their own over a letter (TeX's \accent, old 7-bit fonts) join the letter as
    // combining marks, whether drawn before or after it.
    char32_t mark = reversed || font.vertical ? 0 : combining_mark(text);
    if (mark != 0) {
      // An accent drawn after its letter joins it as a combining mark; last_.letter is cleared, so
      // only one accent joins a letter this way.
      if (have_frag_ && last_.letter && over(glyph, last_.p0, last_.p1, last_.base, last_.rot, last_.p1 - last_.p0)) {
        utf8_append(frag_.text, mark);
        frag_combined_ = true;
        last_.letter = false;
        return;
      }
      flush_accent();
      // An accent drawn before its letter waits for the next glyph; the glyph's text pointer is
      // moved onto the pending copy of the text.
      pending_ = PendingAccent{true, text, glyph, mark};
      pending_.glyph.text = &pending_.text;
      return;
    }
    if (pending_.valid) {
      const Glyph& a = pending_.glyph;
      // Example: a pending "´" over a following "e" appends "e" then U+0301, which end_fragment
      // composes to "é".
      if (is_letter(text) && over(a, p0, p1, base, rot, p1 - p0)) {
        pending_.valid = false;
        append_glyph(glyph);
        utf8_append(frag_.text, pending_.mark);
        frag_combined_ = true;
        last_.letter = false;
        return;
      }
      // The next glyph is not a letter under the accent: the accent becomes a glyph of its own,
      // placed before this one.
      flush_accent();
    }
    append_glyph(glyph);
  }

  // Positions are in the frame of the writing direction; ascent and descent are shares of size.
  // text must stay valid until append_glyph has copied it.
  struct Glyph {
    const std::string* text;
    double p0, p1, base, size, ascent, descent;
    std::uint8_t rot;
    bool reversed;
  };

  struct PendingAccent {
    bool valid = false;
    std::string text;
    Glyph glyph{};
    char32_t mark = 0;
  };

  struct LastGlyph {
    double p0 = 0, p1 = 0, base = 0;
    std::uint8_t rot = 0;
    bool letter = false;
  };

  /// Whether an accent glyph sits over the glyph at [p0, p1] on `base`: centres within 0.3 of the glyph's
  /// width, baselines within 0.4 of the accent's line height.
  static bool over(const Glyph& accent, double p0, double p1, double base, std::uint8_t rot, double width) {
    // Example: a letter spanning 100..106 (width 6) takes an accent centred within 1.8 of 103; an
    // accent of size 10 with ascent 0.95 and descent -0.35 must have its baseline within 0.4 · 1.3
    // · 10 = 5.2 of the letter's.
    if (accent.rot != rot) return false;
    double centre = (accent.p0 + accent.p1) / 2, other = (p0 + p1) / 2;
    return std::fabs(centre - other) < 0.3 * std::fabs(width) &&
           std::fabs(accent.base - base) < 0.4 * (accent.ascent - accent.descent) * accent.size;
  }

  /// The combining form of a spacing accent glyph (¨ ´ ˇ ...); 0 for other glyphs. (Combining marks proper
  /// are left in drawing order: in right-to-left scripts they follow their letter already.)
  static char32_t combining_mark(const std::string& text) {
    // Among ASCII glyphs only "`" counts as an accent (U+0300); "^", "~" and "'" stay as they are.
    if (text.empty() || static_cast<unsigned char>(text[0]) < 0x80) return text == "`" ? 0x300 : 0;
    utf8proc_int32_t cp;
    utf8proc_ssize_t len = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data()),
                                            static_cast<utf8proc_ssize_t>(text.size()), &cp);
    // Text of more than one character is never an accent.
    if (len <= 0 || static_cast<std::size_t>(len) != text.size()) return 0;
    switch (cp) {
      case 0xA8: return 0x308;
      case 0xAF: return 0x304;
      case 0xB4: return 0x301;
      case 0xB8: return 0x327;
      case 0x2C6: return 0x302;
      case 0x2C7: return 0x30C;
      case 0x2D8: return 0x306;
      case 0x2D9: return 0x307;
      case 0x2DA: return 0x30A;
      case 0x2DB: return 0x328;
      case 0x2DC: return 0x303;
      case 0x2DD: return 0x30B;
      default: break;
    }
    return 0;
  }

  /// A single letter or digit.
  static bool is_letter(const std::string& text) {
    // A single byte counts only as an ASCII letter or digit.
    if (text.size() == 1) return std::isalnum(static_cast<unsigned char>(text[0])) != 0;
    utf8proc_int32_t cp;
    utf8proc_ssize_t len = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data()),
                                            static_cast<utf8proc_ssize_t>(text.size()), &cp);
    if (len <= 0 || static_cast<std::size_t>(len) != text.size()) return false;
    auto cat = utf8proc_category(cp);
    return (cat >= UTF8PROC_CATEGORY_LU && cat <= UTF8PROC_CATEGORY_LO) || cat == UTF8PROC_CATEGORY_ND;
  }

  /// An accent that found no letter under it stays a glyph of its own.
  void flush_accent() {
    if (!pending_.valid) return;
    pending_.valid = false;
    append_glyph(pending_.glyph);
  }

  /// Adds a glyph to the fragment being built, or starts a new fragment where it does not continue it.
  void append_glyph(const Glyph& g) {
    const std::string& text = *g.text;
    if (have_frag_) {
      double gap = g.p0 - frag_.x1;
      if (g.reversed || frag_reversed_ || g.rot != frag_.rot || std::fabs(g.size - frag_.size) > 1e-6 * g.size ||
          std::fabs(g.base - frag_.base) > 0.5 || gap < -0.2 * frag_.size || gap > 0.1 * frag_.size)
        end_fragment();
    }
    if (!have_frag_) {
      have_frag_ = true;
      frag_reversed_ = g.reversed;
      frag_ = Fragment{};
      frag_.rot = g.rot;
      frag_.size = g.size;
      frag_.base = g.base;
      frag_.x0 = g.p0;
      frag_.x1 = g.p1;
      // Across grows towards the next line, so top lies above the baseline: base 92, size 10,
      // ascent 0.95 and descent -0.35 give top 82.5 and bottom 95.5.
      frag_.top = g.base - g.ascent * g.size;
      frag_.bottom = g.base - g.descent * g.size;
    }
    frag_.text += text;
    frag_.x0 = std::min(frag_.x0, g.p0);
    frag_.x1 = std::max(frag_.x1, g.p1);
    frag_.char_count += static_cast<std::uint32_t>(count_chars(text));
    // Remembered for a combining accent that may follow this glyph.
    last_ = LastGlyph{g.p0, g.p1, g.base, g.rot, is_letter(text)};
  }

  /// A glyph that stands for white space: a word break, not text.
  static bool is_blank(const std::string& text) {
    if (text.empty()) return false;
    // Text starting with an ASCII byte is blank only if every byte is a space or \t through \r;
    // otherwise each code point must be one of the listed spaces, such as no-break space,
    // U+2000..U+200B or the ideographic space.
    if (static_cast<unsigned char>(text[0]) < 0x80) {
      for (char c : text)
        if (c != ' ' && (c < '\t' || c > '\r')) return false;
      return true;
    }
    const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
    utf8proc_ssize_t pos = 0, n = static_cast<utf8proc_ssize_t>(text.size());
    while (pos < n) {
      utf8proc_int32_t cp;
      utf8proc_ssize_t len = utf8proc_iterate(p + pos, n - pos, &cp);
      if (len <= 0) return false;
      pos += len;
      bool space = cp == 0x20 || (cp >= 0x09 && cp <= 0x0D) || cp == 0xA0 || (cp >= 0x2000 && cp <= 0x200B) ||
                   cp == 0x202F || cp == 0x205F || cp == 0x3000;
      if (!space) return false;
    }
    return true;
  }

  static std::size_t count_chars(const std::string& text) {
    std::size_t n = 0;
    // Counts bytes that are not UTF-8 continuation bytes: "é" (C3 A9) counts 1.
    for (unsigned char c : text) n += (c & 0xC0) != 0x80;
    return n;
  }

  void end_fragment() {
    if (!have_frag_) return;
    // Clearing last_.letter keeps an accent from joining a letter in a finished fragment.
    have_frag_ = false;
    last_.letter = false;
    if (frag_combined_) {
      // Letters with combining accents, composed where Unicode has one character for both.
      frag_combined_ = false;
      // Only fragments that received combining marks are normalised to NFC; on failure utf8proc
      // returns null and the text stays decomposed. The result is malloc'd by utf8proc and freed
      // once copied.
      if (utf8proc_uint8_t* nfc = utf8proc_NFC(reinterpret_cast<const utf8proc_uint8_t*>(frag_.text.c_str()))) {
        frag_.text = reinterpret_cast<const char*>(nfc);
        std::free(nfc);
        frag_.char_count = static_cast<std::uint32_t>(count_chars(frag_.text));
      }
    }
    // Fragments past kMaxFragments are dropped; frag_ is reset when the next fragment starts.
    if (fragments_.size() < kMaxFragments) fragments_.push_back(std::move(frag_));
  }

  // The page's crop (else media) box: the origin of the layout frames, so that baseline bands are counted
  // from the page's edge.
  struct PageBox {
    bool valid = false;
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  };

  // References the LoadedPdf's cache, so a PageText must not outlive the document it reads.
  std::unordered_map<std::string, std::shared_ptr<Font>>& fonts_;
  GraphicsState gs_;
  std::vector<GraphicsState> stack_;
  Matrix tm_, tlm_;
  Matrix m_;  // tm_ * ctm while a string is shown
  // "objectid generation" keys of the indirect forms currently being run, for the self-drawing
  // check.
  std::set<std::string> active_forms_;
  // Points at the selected-font map of the stream running now, which lives in run(); null outside
  // run().
  std::unordered_map<std::string, std::shared_ptr<Font>>* selected_fonts_ = nullptr;
  PageBox box_;
  std::vector<Fragment> fragments_;
  Fragment frag_;
  bool have_frag_ = false, frag_reversed_ = false, frag_combined_ = false;
  PendingAccent pending_;
  LastGlyph last_;
};

std::string describe(const std::exception& e) {
  std::string what = e.what();
  // Exceptions with an empty message still give a readable error.
  return what.empty() ? "unreadable PDF" : what;
}

// The last non-empty "/"-separated component: "docs/report.pdf" gives "report.pdf", "docs/" gives
// "docs", "./a" and "a/." give "a". A path ending in ".." or consisting of "." gives nothing, as
// does an empty path. Backslashes are not separators.
std::optional<std::string> file_name_of(std::string_view path) {
  std::string_view last;
  bool found = false;
  std::size_t pos = 0;
  while (pos <= path.size()) {
    std::size_t slash = path.find('/', pos);
    std::string_view part = path.substr(pos, slash == std::string_view::npos ? std::string_view::npos : slash - pos);
    if (!part.empty() && !(part == "." && found) && !(part == "." && pos != 0)) {
      last = part;
      found = true;
    }
    if (slash == std::string_view::npos) break;
    pos = slash + 1;
  }
  if (!found || last == ".." || last == ".") return std::nullopt;
  return std::string(last);
}

Result<LoadedPdf> finish_load(std::shared_ptr<QPDF> qpdf) {
  LoadedPdf pdf;
  pdf.impl_ = std::make_unique<LoadedPdf::Impl>();
  // The page list is taken once here; the font cache starts empty.
  pdf.impl_->pages = QPDFPageDocumentHelper(*qpdf).getAllPages();
  pdf.impl_->qpdf = std::move(qpdf);
  return pdf;
}

}  // namespace

// Pages count from 1; 0 or a page past the end gives nothing. Any exception while reading the
// page, from qpdf or elsewhere, gives nothing for that page alone, and fonts built for earlier
// pages are reused.
std::optional<std::string> extract_page_text(const LoadedPdf& pdf, std::uint32_t page_number) {
  if (!pdf.impl_ || page_number == 0 || page_number > pdf.impl_->pages.size()) return std::nullopt;
  try {
    PageText text(pdf.impl_->fonts);
    text.run_page(pdf.impl_->pages[page_number - 1]);
    return text.take();
  } catch (...) {
    return std::nullopt;
  }
}

Result<LoadedPdf> load_file(std::string_view path) {
  try {
    auto qpdf = std::make_shared<QPDF>();
    // qpdf's warnings about damaged files it repairs are not printed; only failures it throws
    // become parse errors.
    qpdf->setSuppressWarnings(true);
    qpdf->processFile(std::string(path).c_str());
    return finish_load(std::move(qpdf));
  } catch (const std::exception& e) {
    return fail(VortanError::parse(describe(e)));
  } catch (...) {
    return fail(VortanError::parse("unreadable PDF"));
  }
}

Result<LoadedPdf> load_bytes(std::span<const std::uint8_t> bytes) {
  try {
    auto qpdf = std::make_shared<QPDF>();
    qpdf->setSuppressWarnings(true);
    // qpdf reads from the buffer while the document lives: keep a copy with it.
    auto copy = std::make_shared<std::string>(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    qpdf->processMemoryFile("PDF bytes", copy->data(), copy->size());
    // A shared_ptr to the same QPDF whose deleter owns both the document and the byte copy, so the
    // bytes live as long as any copy of it.
    auto holder = std::shared_ptr<QPDF>(qpdf.get(), [qpdf, copy](QPDF*) mutable {
      qpdf.reset();  // the document first, then its bytes
      copy.reset();
    });
    return finish_load(std::move(holder));
  } catch (const std::exception& e) {
    return fail(VortanError::parse(describe(e)));
  } catch (...) {
    return fail(VortanError::parse("unreadable PDF"));
  }
}

// Pages that fail are skipped; a newline separates pages when the text so far does not already end
// in one.
std::string extract_all_text(const LoadedPdf& pdf) {
  std::string text;
  for (std::uint32_t p = 1; p <= pdf.page_count(); ++p) {
    std::optional<std::string> page = extract_page_text(pdf, p);
    if (!page) continue;
    if (!text.empty() && text.back() != '\n') text += '\n';
    text += *page;
  }
  return text;
}

// One document per page, in order, with 1-based page_number and total_pages; a page that fails
// gives empty text but is still counted.
std::vector<Document> extract_pages(const LoadedPdf& pdf, std::optional<std::string_view> source,
                                    std::optional<std::string_view> file_name) {
  std::vector<Document> docs;
  std::uint32_t total = pdf.page_count();
  docs.reserve(total);
  for (std::uint32_t p = 1; p <= total; ++p) {
    Document doc{extract_page_text(pdf, p).value_or(std::string()), {}};
    doc.metadata.insert_unique("page_number", Json(static_cast<std::uint64_t>(p)));
    doc.metadata.insert_unique("total_pages", Json(static_cast<std::uint64_t>(total)));
    if (source) doc.metadata.insert_unique("source", Json(std::string(*source)));
    if (file_name) doc.metadata.insert_unique("file_name", Json(std::string(*file_name)));
    docs.push_back(std::move(doc));
  }
  return docs;
}

Result<std::string> load_from_file(std::string_view path) {
  auto pdf = load_file(path);
  if (!pdf) return fail(std::move(pdf.error()));
  return extract_all_text(*pdf);
}

Result<std::string> load_from_bytes(std::span<const std::uint8_t> bytes) {
  auto pdf = load_bytes(bytes);
  if (!pdf) return fail(std::move(pdf.error()));
  return extract_all_text(*pdf);
}

Result<Document> load_document(std::string_view path) {
  auto pdf = load_file(path);
  if (!pdf) return fail(std::move(pdf.error()));
  Document doc{extract_all_text(*pdf), {}};
  // source is the path as given; file_name is added only when file_name_of finds one.
  doc.metadata.insert_unique("source", Json(std::string(path)));
  if (auto name = file_name_of(path)) doc.metadata.insert_unique("file_name", Json(std::move(*name)));
  doc.metadata.insert_unique("total_pages", Json(static_cast<std::uint64_t>(pdf->page_count())));
  return doc;
}

Result<Document> load_document_from_bytes(std::span<const std::uint8_t> bytes) {
  auto pdf = load_bytes(bytes);
  if (!pdf) return fail(std::move(pdf.error()));
  Document doc{extract_all_text(*pdf), {}};
  // From bytes there is no path, so only total_pages is recorded.
  doc.metadata.insert_unique("total_pages", Json(static_cast<std::uint64_t>(pdf->page_count())));
  return doc;
}

Result<std::vector<Document>> load_pages_from_file(std::string_view path) {
  auto pdf = load_file(path);
  if (!pdf) return fail(std::move(pdf.error()));
  std::optional<std::string> name = file_name_of(path);
  // The name is copied out first, since extract_pages gets only a view of it.
  return extract_pages(*pdf, path, name ? std::optional<std::string_view>(*name) : std::nullopt);
}

Result<std::vector<Document>> load_pages_from_bytes(std::span<const std::uint8_t> bytes) {
  auto pdf = load_bytes(bytes);
  if (!pdf) return fail(std::move(pdf.error()));
  // Pages read from bytes carry neither source nor file_name.
  return extract_pages(*pdf, std::nullopt, std::nullopt);
}

}  // namespace vortan::pdf
