// Rebuilds a decoded YAML scalar from the bytes it was written with, recording which bytes of
// the text each piece of the decoded value came from. Internal to the source walk; see
// expression_scalar.h for the entry point.
//
//   ScalarMapper m(text, node.value);
//   std::optional<size_t> to = m.Quoted(start, '"');   // start at the opening quote
//   if (to && m.Matched()) source = m.Finish(*to);
//
// Every step takes a byte offset into the text and answers the offset it reached, or nullopt
// when the text cannot reproduce the value (the bytes and the decoded value disagree). Value
// text is only ever accepted through Emit, which checks it against the decoded value.
// A mapper maps one scalar once; it is not thread-safe.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "core/engine/model/provenance/scalar_source.h"

namespace ot::sourcewalk {

class ScalarMapper {
 public:
  // Both views must outlive the mapper.
  ScalarMapper(std::string_view text, std::string_view value) : text_(text), value_(value) {}

  // A single- or double-quoted scalar; `start` is its opening quote. Answers the offset of the
  // closing quote, and only when the whole value was matched.
  std::optional<size_t> Quoted(size_t start, char quote);
  // A plain scalar starting at `start`: consumes text until the whole value is matched or the
  // text ends. Answers the byte after the last consumed character (see Matched).
  std::optional<size_t> Plain(size_t start);
  // A literal (folded false) or folded block scalar; `start` is its | or > indicator and `base`
  // the indentation of the mapping that holds it. Answers where the value was completed: the
  // end of its last line, or of the line-break run that ended it.
  std::optional<size_t> Block(size_t start, size_t base, bool folded);

  // Whether every byte of the value has been matched.
  bool Matched() const { return pos_ == value_.size(); }

  // The source of the mapped scalar, its content ending at `to`. When the pieces were all
  // one-to-one and adjacent but the content's length differs from the value's, the spans are
  // started here so that the value keeps an explicit map.
  provenance::ScalarSource Finish(size_t to);

 private:
  // One line of a block scalar: content start after indentation, the offset of its line
  // break (or of the end of the text), and where the following line starts.
  struct BlockLine {
    size_t from = 0;
    size_t end = 0;
    size_t next = 0;
  };
  // Where a line break run of a block scalar led: the next line holding content (the number
  // of lines when none) and the byte offset where the run ended.
  struct BlockStep {
    size_t next_line = 0;
    size_t end = 0;
  };

  // Accepts `piece` as the next value text, written as text bytes [from, to).
  bool Emit(std::string_view piece, size_t from, size_t to, bool atomic);
  // Starts the span list, covering what was matched so far with one one-to-one span.
  void StartSpans();

  std::optional<size_t> Escape(size_t start);
  std::optional<size_t> FlowSpace(size_t start, bool escaped);
  std::optional<size_t> RuneAt(size_t start);

  std::vector<BlockLine> BlockLines(size_t start, size_t base, size_t indentation) const;
  std::optional<BlockStep> BlockBreak(const std::vector<BlockLine>& lines, size_t at, bool folded);

  std::string_view text_;
  std::string_view value_;
  size_t pos_ = 0;       // value bytes matched so far
  size_t from_ = 0;      // where the scalar's content starts in the text
  bool mapped_ = false;  // whether the span list has been started
  std::vector<provenance::ScalarSpan> spans_;
};

// Space, tab, carriage return or line feed.
inline bool IsYamlSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace ot::sourcewalk
