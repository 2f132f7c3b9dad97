// The agentic chunker: grows chunks sentence by sentence, asking a decision maker where a new one begins.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/chunker.hpp"

namespace vortan {

/// Why a new chunk begins, and the topic label it gets.
struct AgenticDecision {
  std::string topic_label;
  std::string reason;
};

/// Decides, before each sentence is added, whether a new chunk should begin with it. Stands in for a
/// language-model agent. Implementations must be safe to call from several threads at once; chunkers hold
/// them as `std::shared_ptr<const AgenticDecisionMaker>`.
class AgenticDecisionMaker {
 public:
  virtual ~AgenticDecisionMaker() = default;

  /// nullopt to keep growing the chunk of `current` (possibly empty), a decision to begin a new chunk with
  /// `next`, or the maker's error.
  virtual Result<std::optional<AgenticDecision>> decide(std::span<const std::string_view> current,
                                                        std::string_view next) const = 0;

  /// The decisions of one chunking call, which asks about the sentences of one text in order, `current`
  /// growing by the previous `next` or starting afresh. A session may keep work from one question to the next
  /// (the texts it was shown must stay unchanged while it lives) but must answer exactly as `decide` would.
  /// Used by one thread at a time.
  class Session {
   public:
    virtual ~Session() = default;
    virtual Result<std::optional<AgenticDecision>> decide(std::span<const std::string_view> current,
                                                          std::string_view next) = 0;
  };

  /// A new session. The default one forwards every question to `decide`.
  virtual std::unique_ptr<Session> start_session() const;
};

/// Rules, first match wins, with L the byte length of `current` joined by single spaces:
///  1. nothing current: keep growing;
///  2. L + bytes of `next` at least `max_chars`: "Size Boundary";
///  3. L below `min_chars`: keep growing;
///  4. `next` (lower-cased) begins with a discourse-transition phrase ("in conclusion", "finally", ...) or
///     holds it after a comma: that phrase's label;
///  5. L at least twice `min_chars` and the Jaccard overlap of the content words (3+ bytes, not a stop word)
///     of `current` and `next` below 0.05: "Topic on <first content word of next>".
/// Never fails. Immutable; thread-safe.
/// Content words are collected as a set, so "Topic on" takes the first content word of `next` in text order.
class HeuristicAgenticDecisionMaker final : public AgenticDecisionMaker {
 public:
  HeuristicAgenticDecisionMaker(std::size_t max_chars = 1200, std::size_t min_chars = 150)
      : max_chars_(max_chars), min_chars_(min_chars) {}

  Result<std::optional<AgenticDecision>> decide(std::span<const std::string_view> current,
                                                std::string_view next) const override;
  /// Keeps the content words of the chunk under construction, adding each sentence's once, so a chunking call
  /// stays linear in its text.
  std::unique_ptr<Session> start_session() const override;

  std::size_t max_chars() const { return max_chars_; }  ///< bytes
  std::size_t min_chars() const { return min_chars_; }  ///< bytes

 private:
  std::size_t max_chars_;
  std::size_t min_chars_;
};

/// Splits a text into sentences and, before adding each one to the current chunk, asks the decision maker
/// whether to begin a new chunk; the first chunk is labelled "Initial Topic" with the reason "Document
/// start", every later one with the decision that opened it. Errors: `EmptyInput` for a blank text; the
/// decision maker's errors unchanged.
///
/// Each chunk's metadata: "length" (bytes), "sentence_count", "topic_label", "split_reason", "chunk_index".
///
/// Immutable; the decision maker is shared and read-only, so one chunker serves any number of threads.
class AgenticChunker final : public Chunker {
 public:
  /// With a `HeuristicAgenticDecisionMaker` at its defaults.
  AgenticChunker();
  explicit AgenticChunker(std::shared_ptr<const AgenticDecisionMaker> decision_maker);

  /// A copy that decides with `decision_maker` (not null).
  AgenticChunker with_decision_maker(std::shared_ptr<const AgenticDecisionMaker> decision_maker) const;

  Result<Chunks> chunk(std::string_view text) const override;

  const std::shared_ptr<const AgenticDecisionMaker>& decision_maker() const { return decision_maker_; }

 private:
  std::shared_ptr<const AgenticDecisionMaker> decision_maker_;
};

}  // namespace vortan
