#include "core/engine/calc/inspect.h"

#include <vector>

namespace ot::calc {
namespace {

// One parenthesis left open while scanning: the name called (empty for a grouping
// parenthesis) and the index of the argument being written.
struct CallFrame {
  std::string_view Name{};
  int Arg = 0;
};

bool IsOp(const ExprTok& tok, std::string_view text) { return tok.Kind == TokKind::kTokOp && tok.Text == text; }

// Both ends count: a cursor just before or just after the token touches it.
bool Touches(const ExprTok& tok, int64_t cursor) {
  return tok.Pos <= cursor && cursor <= tok.Pos + static_cast<int64_t>(tok.Text.size());
}

// Whether an operand may be typed at `cursor` when no name token touches it: not inside or
// against a number, and not right after something that already ends an operand.
bool OperandInsertion(std::span<const ExprTok> tokens, int64_t cursor) {
  const ExprTok* last = nullptr;  // the last token beginning before the cursor
  for (const ExprTok& tok : tokens) {
    if (tok.Kind == TokKind::kTokNum && Touches(tok, cursor)) return false;
    if (tok.Kind != TokKind::kTokEOF && tok.Pos < cursor) last = &tok;
  }
  if (last == nullptr) return true;
  switch (last->Kind) {
    case TokKind::kTokOp:
      return last->Text != ")";
    case TokKind::kTokName:
    case TokKind::kTokNum:
    case TokKind::kTokStr:
      return false;
    case TokKind::kTokEOF:
      return true;
  }
  return true;
}

}  // namespace

ParamKind ParameterBefore(std::span<const ExprTok> tokens, int64_t limit) {
  std::vector<CallFrame> frames;
  for (size_t k = 0; k < tokens.size() && tokens[k].Pos < limit; ++k) {
    const ExprTok& tok = tokens[k];
    if (IsOp(tok, "(")) {
      const bool called = k > 0 && tokens[k - 1].Kind == TokKind::kTokName;
      frames.push_back({.Name = called ? std::string_view(tokens[k - 1].Text) : std::string_view()});
    } else if (IsOp(tok, ")")) {
      if (!frames.empty()) frames.pop_back();
    } else if (IsOp(tok, ",")) {
      if (!frames.empty()) ++frames.back().Arg;
    }
  }
  for (auto frame = frames.rbegin(); frame != frames.rend(); ++frame) {
    if (frame->Name.empty()) continue;
    const model::ExprFunc fn = LookupBuiltin(frame->Name);
    return fn == 0 ? ParamKind::kNoParam : BuiltinAt(fn).Parameter(frame->Arg);
  }
  return ParamKind::kNoParam;
}

std::optional<ExpressionInspection> InspectExpression(std::string_view source, int64_t cursor) {
  if (cursor < 0 || cursor > static_cast<int64_t>(source.size())) return std::nullopt;
  const Lexed lexed = LexExpr(source);
  // The end token sits at the failure offset: what lies before the cursor must have lexed.
  if (lexed.Err.has_value() && lexed.Tokens.back().Pos < cursor) return std::nullopt;
  const std::vector<ExprTok>& tokens = lexed.Tokens;

  ExpressionInspection out{.Start = cursor, .End = cursor};
  int64_t limit = cursor;
  bool on_name = false;
  for (size_t k = 0; k < tokens.size(); ++k) {
    const ExprTok& tok = tokens[k];
    if (tok.Kind != TokKind::kTokName || !Touches(tok, cursor)) continue;
    on_name = true;
    out.Token = tok.Text;
    out.Start = tok.Pos;
    out.End = tok.Pos + static_cast<int64_t>(tok.Text.size());
    // The call a name opens is not yet being written at the name itself.
    limit = tok.Pos;
    // The end token always follows the last real token, so k + 1 is in range.
    if (IsOp(tokens[k + 1], "(")) out.Builtin = BuiltinAt(LookupBuiltin(tok.Text));
    break;
  }
  out.CanComplete = on_name || OperandInsertion(tokens, cursor);
  out.Parameter = ParameterBefore(tokens, limit);
  return out;
}

}  // namespace ot::calc
