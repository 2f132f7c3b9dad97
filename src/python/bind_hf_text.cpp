// Test hook of the tokenizer-definition text side: the pieces that the normalizer, pre-tokenizer and added
// tokens of a definition hand to its model.
#include <string>

#include "core/json.hpp"
#include "python/bind.hpp"
#include "python/convert.hpp"
#include "tokenizers/hf/hf.hpp"

namespace vortan::py {

namespace {

// A JSON value given as text; "" and "null" stand for none.
Json parse_component(nb::handle h, const char* name) {
  std::string text = arg_string(h, name);
  if (text.empty()) return Json();
  Result<Json> parsed = parse_json(text);
  if (!parsed) throw nb::value_error(parsed.error().message().c_str());
  return std::move(*parsed);
}

}  // namespace

void bind_hf_text_hooks(nb::module_& m) {
  // The last pipeline built is kept (keyed by its three JSON texts) so that benchmarks and long test loops
  // measure the pipeline, not the parsing of its definition. Calls hold the interpreter lock.
  struct Cache {
    std::string key;
    std::unique_ptr<hf::TextPipeline> pipeline;
  };
  static Cache* cache = new Cache();
  m.def("_hf_pretokenize", [](nb::handle normalizer, nb::handle pre_tokenizer, nb::handle added_tokens,
                              nb::handle text) {
    std::string key = arg_string(normalizer, "normalizer_json");
    key += '\0';
    key += arg_string(pre_tokenizer, "pre_tokenizer_json");
    key += '\0';
    key += arg_string(added_tokens, "added_tokens_json");
    std::string storage;
    std::string_view input = arg_text(text, "text", storage);
    if (!cache->pipeline || cache->key != key) {
      cache->pipeline.reset();
      Json norm = parse_component(normalizer, "normalizer_json");
      Json pre = parse_component(pre_tokenizer, "pre_tokenizer_json");
      Json added = parse_component(added_tokens, "added_tokens_json");
      Result<std::vector<hf::AddedToken>> tokens = hf::parse_added_tokens(&added);
      if (!tokens) throw nb::value_error(tokens.error().message().c_str());
      Result<std::unique_ptr<hf::TextPipeline>> pipeline = hf::build_text_pipeline(&norm, &pre, *tokens);
      if (!pipeline) throw nb::value_error(pipeline.error().message().c_str());
      cache->pipeline = std::move(*pipeline);
      cache->key = std::move(key);
    }
    hf::PreTokenized out;
    if (Status s = cache->pipeline->run(input, out); !s) throw nb::value_error(s.error().message().c_str());
    nb::list pieces;
    for (const hf::Piece& piece : out.pieces) {
      nb::str piece_text(out.text.data() + piece.begin, piece.end - piece.begin);
      nb::object id = piece.id == hf::kNoId ? nb::object(nb::none()) : nb::object(nb::int_(piece.id));
      pieces.append(nb::make_tuple(piece_text, id));
    }
    return pieces;
  });
}

}  // namespace vortan::py
