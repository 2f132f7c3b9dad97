// The word-at-a-time JSON string writers and measurers against a byte-by-byte reference, with every kind of
// byte at every position of the eight-byte words they read.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "core/json.hpp"

namespace {

std::string escape_slowly(const std::string& s) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 15]);
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  return out + "\"";
}

std::size_t code_points(const std::string& s) {
  std::size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

/// Checks every writer and measurer on `s` against the reference.
void check(const std::string& s) {
  const std::string expected = escape_slowly(s);
  std::string appended;
  vortan::append_json_string(appended, s);
  EXPECT_EQ(appended, expected);
  EXPECT_EQ(vortan::json_string_chars(s), code_points(expected));
  const vortan::JsonStringSize size = vortan::json_string_size(s);
  EXPECT_EQ(size.bytes, expected.size());
  EXPECT_EQ(size.chars, code_points(expected));
  std::string written(expected.size() + 1, '#');  // one guard byte that must stay untouched
  char* end = vortan::write_json_string(written.data(), s);
  EXPECT_EQ(end - written.data(), static_cast<std::ptrdiff_t>(expected.size()));
  EXPECT_EQ(written, expected + "#");
}

// Bytes at the edges of the escape tests (0x1F/0x20, the quote, the backslash and their neighbours, DEL) and
// UTF-8 sequences of every length.
const char* const kPieces[] = {"a",  " ",  "\x1f", "\x01", "\n", "\t", "\b", "\f", "\r", "\"", "\\", "!",
                               "#",  "[",  "]",    "\x7f", "\xc3\xa9", "\xe6\x97\xa5", "\xf0\x9f\x98\x80", "0"};

TEST(JsonText, EveryByteKindAtEveryOffset) {
  for (const char* piece : kPieces) {
    for (std::size_t before = 0; before < 20; ++before) {
      SCOPED_TRACE(before);
      check(std::string(before, 'x') + piece + std::string(19 - before % 8, 'y'));
    }
  }
}

TEST(JsonText, EmptyAndAllEscapes) {
  check("");
  for (int c = 0; c < 0x20; ++c) check(std::string(9, static_cast<char>(c)));
}

TEST(JsonText, RandomMixtures) {
  std::mt19937 rng(2024);
  for (int round = 0; round < 2000; ++round) {
    std::string s;
    const std::size_t pieces = rng() % 40;
    for (std::size_t i = 0; i < pieces; ++i) s += kPieces[rng() % std::size(kPieces)];
    check(s);
  }
}

}  // namespace
