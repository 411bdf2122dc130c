/*
 * Replays how a scalar was written and matches it piece by piece against the decoded value. Quoted
 * and Plain choose a step for each position, the step works out what its bytes stand for, and Emit
 * accepts that only if the value continues with it. As long as the value equals the text byte for
 * byte no spans are stored; the first difference starts the list, and Finish packs the result.
 */
#include "core/engine/compile/sourcewalk/scalar_mapper.h"

#include <string>

#include "base/text/utf8.h"

namespace ot::sourcewalk {
namespace {

int64_t I(size_t n) { return static_cast<int64_t>(n); }

bool OneToOne(const provenance::ScalarSpan& s) { return s.To - s.From == s.RawTo - s.RawFrom; }

}  // namespace

void ScalarMapper::StartSpans() {
  mapped_ = true;
  spans_.clear();
  // Everything matched before this point was a straight copy, so one span can stand for it. For
  // `expr: a +` continued by `b` on the next line, the fold comes after three bytes and gives {0,
  // 3, 6, 9}.
  if (pos_ > 0) spans_.push_back({0, I(pos_), I(from_), I(from_ + pos_), false});
}

bool ScalarMapper::Emit(std::string_view piece, size_t from, size_t to, bool atomic) {
  if (!value_.substr(pos_).starts_with(piece)) return false;
  const bool one_to_one = piece.size() == to - from;
  if (!mapped_ && (atomic || from != from_ + pos_ || !one_to_one)) StartSpans();
  if (mapped_ && !piece.empty()) {
    provenance::ScalarSpan* last = spans_.empty() ? nullptr : &spans_.back();
    // A copied piece extends the previous span only if both are copies and touch in the value and
    // in the text; otherwise offsets inside the joined span would be wrong.
    if (last != nullptr && !last->Atomic && !atomic && last->To == I(pos_) && last->RawTo == I(from) &&
        OneToOne(*last) && one_to_one) {
      last->To += I(piece.size());
      last->RawTo = I(to);
    } else {
      spans_.push_back({I(pos_), I(pos_ + piece.size()), I(from), I(to), atomic});
    }
  }
  pos_ += piece.size();
  return true;
}

std::optional<size_t> ScalarMapper::RuneAt(size_t start) {
  const size_t n = text::Utf8SequenceLength(text_, start);
  if (!Emit(text_.substr(start, n), start, start + n, false)) return std::nullopt;
  return start + n;
}

std::optional<size_t> ScalarMapper::FlowSpace(size_t start, bool escaped) {
  size_t at = start;
  size_t breaks = 0;
  while (at < text_.size()) {
    const char c = text_[at];
    if (c == ' ' || c == '\t') {
      ++at;
    } else if (c == '\n') {
      ++breaks;
      ++at;
    } else if (c == '\r') {
      ++breaks;
      ++at;
      // A carriage return with its line feed is one break; counting two would turn a fold into a
      // line feed.
      if (at < text_.size() && text_[at] == '\n') ++at;
    } else {
      break;
    }
  }
  std::string piece;
  if (breaks == 0) {
    piece = text_.substr(start, at - start);
  } else if (!escaped && breaks == 1) {
    // One break folds to a space, and n breaks give n - 1 line feeds. After an escaped break a
    // single one adds nothing.
    piece = " ";
  } else {
    piece.assign(breaks - 1, '\n');
  }
  if (!Emit(piece, start, at, false)) return std::nullopt;
  return at;
}

std::optional<size_t> ScalarMapper::Escape(size_t start) {
  const size_t next = start + 1;
  if (next < text_.size() && (text_[next] == '\n' || text_[next] == '\r')) {
    // An escaped line break: the break and the next line's indentation add nothing.
    size_t end = next + 1;
    if (text_[next] == '\r' && end < text_.size() && text_[end] == '\n') ++end;
    if (!mapped_) StartSpans();
    // Pushed directly because Emit stores no span for an empty piece.
    spans_.push_back({I(pos_), I(pos_), I(start), I(end), true});
    return FlowSpace(next, /*escaped=*/true);
  }
  size_t length = 2;
  if (next < text_.size()) {
    if (text_[next] == 'x') length = 4;
    if (text_[next] == 'u') length = 6;
    if (text_[next] == 'U') length = 10;
  }
  if (start + length > text_.size() || pos_ >= value_.size()) return std::nullopt;
  // The escape is not decoded: the next character of the value is taken as its meaning, and only
  // its written length comes from the text.
  const size_t n = text::Utf8SequenceLength(value_, pos_);
  if (!Emit(value_.substr(pos_, n), start, start + length, /*atomic=*/true)) return std::nullopt;
  return start + length;
}

std::optional<size_t> ScalarMapper::Quoted(size_t start, char quote) {
  if (start >= text_.size() || text_[start] != quote) return std::nullopt;
  from_ = start + 1;
  size_t at = from_;
  while (at < text_.size()) {
    const char c = text_[at];
    std::optional<size_t> reached;
    if (c == quote) {
      const bool doubled = quote == '\'' && at + 1 < text_.size() && text_[at + 1] == '\'';
      if (!doubled) return Matched() ? std::optional<size_t>(at) : std::nullopt;
      if (!Emit("'", at, at + 2, /*atomic=*/true)) return std::nullopt;
      reached = at + 2;
    } else if (quote == '"' && c == '\\') {
      reached = Escape(at);
    } else if (IsYamlSpace(c)) {
      reached = FlowSpace(at, /*escaped=*/false);
    } else {
      reached = RuneAt(at);
    }
    if (!reached) return std::nullopt;
    at = *reached;
  }
  return std::nullopt;
}

// The value decides where to stop, so for `expr: a  # note` reading ends after `a` and never
// reaches the comment.
std::optional<size_t> ScalarMapper::Plain(size_t start) {
  from_ = start;
  size_t at = start;
  while (!Matched() && at < text_.size()) {
    const std::optional<size_t> reached = IsYamlSpace(text_[at]) ? FlowSpace(at, false) : RuneAt(at);
    if (!reached) return std::nullopt;
    at = *reached;
  }
  return at;
}

provenance::ScalarSource ScalarMapper::Finish(size_t to) {
  if (!mapped_ && value_.size() != to - from_) StartSpans();
  provenance::ScalarSource source;
  source.From = I(from_);
  source.To = I(to);
  source.Length = I(value_.size());
  if (mapped_) source.Spans = spans_;
  return source;
}

}  // namespace ot::sourcewalk
