/*
 * Builds two-level chunks: a parent RecursiveChunker cuts the text, and a child RecursiveChunker
 * cuts each parent's content. `chunk_hierarchical` does that work and tags both levels with
 * linking metadata; `chunk` flattens its pairs and `chunk_tree` nests them under a root node
 * holding the whole text. Any error from either chunker ends the call.
 */
#include "chunkers/hierarchical.hpp"

#include "core/text.hpp"

namespace vortan {

Result<HierarchicalChunker> HierarchicalChunker::with_sizes(std::size_t parent_size, std::size_t parent_overlap,
                                                            std::size_t child_size, std::size_t child_overlap) {
  if (child_size >= parent_size) return fail(VortanError::generic("child_size must be smaller than parent_size"));
  return HierarchicalChunker(RecursiveChunker(parent_size, parent_overlap),
                             RecursiveChunker(child_size, child_overlap));
}

Result<std::vector<HierarchicalChunkPair>> HierarchicalChunker::chunk_hierarchical(std::string_view text) const {
  auto parents = parent_.chunk(text);
  if (!parents) return fail(std::move(parents.error()));
  std::vector<HierarchicalChunkPair> pairs;
  pairs.reserve(parents->size());
  for (std::size_t p = 0; p < parents->size(); ++p) {
    Document& parent = (*parents)[p];
    // Children are cut from the parent's content, so a child chunker error on any one parent fails
    // the whole text.
    auto children = child_.chunk(parent.content);
    if (!children) return fail(std::move(children.error()));
    const std::string parent_id = "parent-" + std::to_string(p);
    const std::string_view content = parent.content;
    // The byte offset of character 100 keeps a multi-byte character whole; substr caps the count
    // at the content's size, so a shorter parent is copied entirely.
    const std::string preview(content.substr(0, text::byte_offset_of_char(content, kPreviewChars)));
    for (std::size_t c = 0; c < children->size(); ++c) {
      Metadata& meta = (*children)[c].metadata;
      meta.reserve(meta.size() + 5);
      meta.insert("chunk_type", "child");
      meta.insert("parent_id", parent_id);
      meta.insert("child_index", c);
      meta.insert("depth", 1u);
      meta.insert("parent_preview", preview);
    }
    // Set after the children are cut because child_count needs their number.
    parent.metadata.insert("chunk_type", "parent");
    parent.metadata.insert("parent_id", parent_id);
    parent.metadata.insert("child_count", children->size());
    parent.metadata.insert("depth", 0u);
    // Moves the parent out of the parents list, which is not read again.
    pairs.push_back({std::move(parent), std::move(*children)});
  }
  return pairs;
}

Result<Chunks> HierarchicalChunker::chunk(std::string_view text) const {
  auto pairs = chunk_hierarchical(text);
  if (!pairs) return fail(std::move(pairs.error()));
  std::size_t total = 0;
  // One reserve for the whole list: for 3 parents with 2, 4 and 1 children and parents included,
  // total is 7 + 3 = 10.
  for (const auto& pair : *pairs) total += pair.children.size() + (include_parents_ ? 1 : 0);
  Chunks out;
  out.reserve(total);
  for (auto& pair : *pairs) {
    if (include_parents_) out.push_back(std::move(pair.parent));
    for (Document& child : pair.children) out.push_back(std::move(child));
  }
  return out;
}

Result<HierarchyNode> HierarchicalChunker::chunk_tree(std::string_view text) const {
  auto pairs = chunk_hierarchical(text);
  if (!pairs) return fail(std::move(pairs.error()));
  HierarchyNode root{"root", std::nullopt, 0, Document::from_text(text), {}};
  root.document.add_metadata("chunk_type", "root");
  root.document.add_metadata("depth", 0u);
  root.children.reserve(pairs->size());
  for (auto& pair : *pairs) {
    const Json* parent_id = pair.parent.metadata.find("parent_id");
    // Reads back the id that `chunk_hierarchical` stored, such as "parent-2"; "parent" is used
    // only when that key is missing or not a string.
    std::string id = parent_id && parent_id->kind() == Json::Kind::String ? parent_id->as_string() : std::string("parent");
    // Tree depths count levels (root 0, parent 1, child 2), whereas the metadata "depth" values
    // are 0 for parents and 1 for children.
    HierarchyNode node{id, std::string("root"), 1, std::move(pair.parent), {}};
    node.children.reserve(pair.children.size());
    for (std::size_t i = 0; i < pair.children.size(); ++i)
      node.children.push_back({id + "-child-" + std::to_string(i), id, 2, std::move(pair.children[i]), {}});
    root.children.push_back(std::move(node));
  }
  return root;
}

}  // namespace vortan
