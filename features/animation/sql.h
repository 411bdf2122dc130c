// The pieces every compiled statement shares: the event CTEs, literals, value expressions, the
// reference-chain CTEs and the statement layout.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/errors/error.h"

namespace ot::animation {

// A text as an SQL literal.
std::string Lit(std::string_view text);

// "WITH" and the CTEs, one SELECT over the UNION ALL of the arms, ordered.
struct Statement {
  std::vector<std::pair<std::string, std::string>> ctes{};  // name, body
  std::string columns{};
  std::vector<std::string> arms{};
  std::string order{};

  void Add(std::string name, std::string body) { ctes.emplace_back(std::move(name), std::move(body)); }
  std::string Text() const;
};

// Select items joined as the statement layout writes them.
std::string Items(const std::vector<std::string>& items);

// The first CTE of every statement: the whole event log with its order and each row as JSON.
std::string EvAllCTE();
// The kept events: ev_all restricted to the include list.
std::string EvCTE(const std::vector<std::string>& include);

ot::Result<std::string> JsonValExpr(std::string_view from);
ot::Result<std::string> TextValExpr(std::string_view from);
ot::Result<std::string> FoldTextExpr(std::string_view path);

// The reference-chain CTEs of one statement.
class RefCTEs {
 public:
  std::string SlotCTE(const std::string& slot);
  std::string FieldCTE(const std::string& field);
  std::string RefChainExpr(const std::vector<std::string>& hops);
  std::string RefValueExpr(const std::vector<std::string>& hops, const std::string& field);
  // The CTEs in creation order.
  const std::vector<std::pair<std::string, std::string>>& ctes() const { return ctes_; }

 private:
  std::vector<std::pair<std::string, std::string>> ctes_;
  std::map<std::string, std::string> slots_;
  std::map<std::string, std::string> fields_;
};

}  // namespace ot::animation
