/*
 * Metadata holds its own entries plus an optional shared, immutable Block attached with share().
 * Each test builds one map with share() and one with the same entries inserted directly, applies
 * the same change to both, and requires equal contents, lookups and equality. A copy taken before
 * the change must still see the block's original entries. contents() walks the iterators and flags
 * any key visited twice, so a block key that is overridden or erased must not show up as well.
 */
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "core/document.hpp"

namespace {

using vortan::Json;
using vortan::Metadata;

std::shared_ptr<const Metadata::Block> file_block() {
  // Each call makes a fresh block of three file entries, so no test case sees another's block.
  return std::make_shared<const Metadata::Block>(
      Metadata::Block{{"file_path", Json("/a/b.md")}, {"file_name", Json("b.md")}, {"file_size_bytes", Json(12)}});
}

// What a map holds, visited through its iterators.
std::map<std::string, Json> contents(const Metadata& m) {
  std::map<std::string, Json> out;
  // emplace returns false when iteration yields a key a second time.
  for (const auto& [key, value] : m) EXPECT_TRUE(out.emplace(key, value).second) << "key visited twice: " << key;
  EXPECT_EQ(out.size(), m.size());
  return out;
}

// A map with a shared block must behave exactly like one holding the same entries of its own, through every
// change; and a change to one copy must leave the other copies, and the block, alone.
TEST(Metadata, SharedBlockBehavesLikeOwnEntries) {
  const std::vector<std::pair<const char*, std::function<void(Metadata&)>>> changes = {
      {"nothing", [](Metadata&) {}},
      {"insert new key", [](Metadata& m) { m.insert("x", Json(1)); }},
      {"replace own key", [](Metadata& m) { m.insert("chunk_index", Json(7)); }},
      {"replace shared key", [](Metadata& m) { m.insert("file_name", Json("other")); }},
      {"erase own key", [](Metadata& m) { EXPECT_TRUE(m.erase("chunk_index")); }},
      {"erase shared key", [](Metadata& m) { EXPECT_TRUE(m.erase("file_path")); }},
      {"erase missing key", [](Metadata& m) { EXPECT_FALSE(m.erase("missing")); }},
      {"insert_if_absent on shared key", [](Metadata& m) { EXPECT_FALSE(m.insert_if_absent("file_name", Json(0))); }},
      {"insert_if_absent on new key", [](Metadata& m) { EXPECT_TRUE(m.insert_if_absent("y", Json(true))); }},
      {"share another block", [](Metadata& m) {
         m.share(std::make_shared<const Metadata::Block>(Metadata::Block{{"z", Json("zz")}}));
       }},
  };
  for (const auto& [name, change] : changes) {
    SCOPED_TRACE(name);
    auto block = file_block();
    Metadata plain, shared;
    plain.insert("chunk_index", Json(3));
    shared.insert("chunk_index", Json(3));
    for (const auto& [key, value] : *block) plain.insert(key, value);
    shared.share(block);
    // Taken before the change, so it checks that changing shared never reaches the block or
    // earlier copies.
    const Metadata copy = shared;
    EXPECT_EQ(plain, shared);

    change(plain);
    change(shared);
    EXPECT_EQ(contents(shared), contents(plain));
    EXPECT_EQ(shared, plain);
    for (const auto& [key, value] : contents(plain)) {
      ASSERT_NE(shared.find(key), nullptr) << key;
      EXPECT_EQ(*shared.find(key), value) << key;
    }
    EXPECT_EQ(*copy.find("file_name"), Json("b.md"));
    // Four entries: the own "chunk_index" plus the three block keys.
    EXPECT_EQ(copy.size(), 4u);
  }
}

TEST(Metadata, EmptyOwnEntriesVisitTheBlock) {
  Metadata m;
  EXPECT_TRUE(m.empty());
  // Neither a null block nor an empty block adds anything, so begin equals end.
  m.share(nullptr);
  m.share(std::make_shared<const Metadata::Block>());
  EXPECT_TRUE(m.empty());
  EXPECT_EQ(m.begin(), m.end());
  m.share(file_block());
  EXPECT_FALSE(m.empty());
  EXPECT_EQ(contents(m).size(), 3u);
  // With no own entries, iteration starts with the block's first entry, "file_path".
  EXPECT_EQ(m.begin()->first, "file_path");
  EXPECT_EQ(m, Metadata::from_unique_entries(*file_block()));
}

}  // namespace
