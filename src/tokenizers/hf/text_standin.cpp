// Placeholder text side until the real one lands: the whole input is one piece and no added token is matched.
// Weak, so the real definitions replace these at link time.
#include "tokenizers/hf/hf.hpp"

namespace vortan::hf {

namespace {
class WholeText final : public TextPipeline {
 public:
  Status run(std::string_view input, PreTokenized& out) const override {
    out.clear();
    out.text.assign(input);
    if (!input.empty()) out.pieces.push_back({0, static_cast<std::uint32_t>(input.size()), kNoId});
    return {};
  }
};
}  // namespace

__attribute__((weak)) Result<std::vector<AddedToken>> parse_added_tokens(const Json* added_tokens) {
  std::vector<AddedToken> out;
  if (!added_tokens || added_tokens->kind() != Json::Kind::Array) return out;
  for (const Json& t : added_tokens->as_array()) {
    if (t.kind() != Json::Kind::Object) continue;
    AddedToken a;
    if (const Json* c = t.find("content"); c && c->kind() == Json::Kind::String) a.content = c->as_string();
    if (const Json* i = t.find("id"); i && i->kind() == Json::Kind::U64) a.id = static_cast<TokenId>(i->as_u64());
    if (const Json* s = t.find("special"); s && s->kind() == Json::Kind::Bool) a.special = s->as_bool();
    out.push_back(std::move(a));
  }
  return out;
}

__attribute__((weak)) Result<std::unique_ptr<TextPipeline>> build_text_pipeline(const Json*, const Json*,
                                                                              std::span<const AddedToken>) {
  return std::unique_ptr<TextPipeline>(std::make_unique<WholeText>());
}

}  // namespace vortan::hf
