#include "core/engine/testgen/generator.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "core/engine/testgen/generator_catalogs.h"
#include "core/engine/testgen/generator_environment.h"
#include "core/engine/testgen/generator_parts.h"

namespace ot::testgen {
namespace {

std::string Literal(Dice& d, const FieldSpec& f) {
  return f.Float ? FloatLiteral(d, -3, 6) : std::to_string(d.In(-3, 6));
}

// One row of weights summing to one: eighths, which binary floats hold exactly, so the row
// needs no renormalising.
std::string Row(Dice& d, int64_t columns) {
  std::vector<int64_t> eighths(static_cast<size_t>(columns), 0);
  for (int64_t left = 8; left > 0; --left) ++eighths[static_cast<size_t>(d.In(0, columns - 1))];
  std::string row = "[";
  for (size_t c = 0; c < eighths.size(); ++c) row += fmt::format("{}{:g}", c > 0 ? ", " : "", double(eighths[c]) / 8);
  return row + "]";
}

// A static dwell of any kind; small waits keep the entities busy within a short run.
std::string Expression(Dice& d, const std::vector<FieldSpec>& fields, int64_t depth);

// Some parameters are computed per entity: an expression whose constant stands in when it gives
// no value (integer parameters through floor).
std::string Computed(Dice& d, const std::vector<FieldSpec>& fields, const char* param, bool integer) {
  if (!d.Chance(30)) return "";
  // A field keeps the compiler from folding it into a constant it would check.
  const std::string& field = d.Pick(fields).Name;
  const std::string x = fmt::format("max({}, {})", field, Expression(d, fields, 1));
  return fmt::format(", {}_expr: \"{}\"", param, integer ? "floor(" + x + ")" : x);
}

std::string Dwell(Dice& d, const std::vector<FieldSpec>& fields) {
  switch (d.In(0, 4)) {
    case 0: {
      const int64_t value = d.In(1, 3);
      return fmt::format("{{dist: fixed, value: {}{}}}", value, Computed(d, fields, "value", true));
    }
    case 1: {
      const int64_t lo = d.In(1, 3);
      const int64_t hi = lo + d.In(0, 3);
      const std::string min = Computed(d, fields, "min", true);
      return fmt::format("{{dist: uniform, min: {}, max: {}{}{}}}", lo, hi, min, Computed(d, fields, "max", true));
    }
    case 2: {
      const std::string mean = FloatLiteral(d, 1, 4);
      const std::string stddev = FloatLiteral(d, 0, 2);
      const int64_t max = d.In(1, 6);
      const std::string meanExpr = Computed(d, fields, "mean", false);
      const std::string stddevExpr = Computed(d, fields, "stddev", false);
      return fmt::format("{{dist: normal, mean: {}, stddev: {}, min: 1, max: {}{}{}{}}}", mean, stddev, max, meanExpr,
                         stddevExpr, Computed(d, fields, "max", true));
    }
    case 3: {
      const std::string mean = FloatLiteral(d, 1, 3);
      return fmt::format("{{dist: exponential, mean: {}{}}}", mean, Computed(d, fields, "mean", false));
    }
    default:
      return "{dist: forever}";
  }
}

// An arithmetic expression over own fields and small literals, `depth` operators deep at most.
// Divisions may meet a zero, float fields make float answers, and random builtins draw from the
// partition's generator.
std::string Expression(Dice& d, const std::vector<FieldSpec>& fields, int64_t depth) {
  if (depth == 0 || d.Chance(30)) {
    if (!d.Reads.empty() && d.Chance(35)) return d.Pick(d.Reads);
    switch (d.In(0, 3)) {
      case 0:
        return std::to_string(d.In(0, 5));
      case 1:
        return d.Chance(50) ? fmt::format("random_int({})", d.In(1, 4)) : "random()";
      default:
        return d.Pick(fields).Name;
    }
  }
  static const std::vector<std::string> kBinary = {"+", "-", "*", "/", "%"};
  static const std::vector<std::string> kCalls = {"min", "max"};
  const std::string a = Expression(d, fields, depth - 1);
  switch (d.In(0, 3)) {
    case 0: {
      const std::string& call = d.Pick(kCalls);
      return fmt::format("{}({}, {})", call, a, Expression(d, fields, depth - 1));
    }
    case 1:
      return fmt::format("abs({})", a);
    default: {
      const std::string& op = d.Pick(kBinary);
      return fmt::format("({} {} {})", a, op, Expression(d, fields, depth - 1));
    }
  }
}

std::string Condition(Dice& d, const std::vector<FieldSpec>& fields) {
  static const std::vector<std::string> kOperators = {"is", "is_not", "atLeast", "atMost"};
  const std::string& op = d.Pick(kOperators);
  if (d.Chance(25)) return fmt::format("{{field: Age, operator: {}, value: {}}}", op, d.In(0, 4));
  if (d.Chance(25)) {
    // An int threshold: the compiler refuses a float one against an int expression. Some
    // conditions of a machine on an environment read it live rather than in the turn's snapshot.
    const std::string x = Expression(d, fields, 2);
    const int64_t value = d.In(-2, 6);
    const std::string frame = !d.Reads.empty() && d.Chance(20) ? ", frame: live" : "";
    return fmt::format("{{expr: \"{}\", operator: {}, value: {}{}}}", x, op, value, frame);
  }
  const FieldSpec& f = d.Pick(fields);
  if (f.History > 0 && d.Chance(50)) {
    const int64_t lag = d.In(1, f.History);
    return fmt::format("{{field: {}, lag: {}, operator: {}, value: {}}}", f.Name, lag, op, Literal(d, f));
  }
  const std::string value = Literal(d, f);
  return fmt::format("{{field: {}, operator: {}, value: {}{}}}", f.Name, op, value, AuthoredFrame(d, 15));
}

// A real drawn from a value distribution, which only float fields take.
std::string Draw(Dice& d) {
  switch (d.In(0, 2)) {
    case 0: {
      const std::string mean = FloatLiteral(d, -2, 4);
      return fmt::format("{{distribution: normal, mean: {}, std: {}}}", mean, FloatLiteral(d, 0, 2));
    }
    case 1: {
      const std::string lo = FloatLiteral(d, -2, 2);
      return fmt::format("{{distribution: uniform, min: {}, max: {:.2f}}}", lo, std::stod(lo) + double(d.In(0, 8)) / 4);
    }
    default:
      return fmt::format("{{distribution: exponential, rate: {:.2f}}}", double(d.In(1, 8)) / 4);
  }
}

// `reads`: what the expression may read besides the own fields.
std::string Update(Dice& d, const std::vector<FieldSpec>& fields, const std::vector<FieldSpec>& reads) {
  static const std::vector<std::string> kOperators = {"set", "add", "subtract"};
  const FieldSpec& f = d.Pick(fields);
  if (d.Chance(25)) {
    // An int field takes a float answer only through floor.
    const std::string x = Expression(d, reads, 2);
    const std::string& op = d.Pick(kOperators);
    return fmt::format("{{type: update, field: {}, operator: {}, expr: \"{}\"{}}}", f.Name, op,
                       f.Float ? x : "floor(" + x + ")", AuthoredFrame(d, 20));
  }
  if (f.Float && d.Chance(30)) {
    const std::string& op = d.Pick(kOperators);
    return fmt::format("{{type: update, field: {}, operator: {}, value: {}}}", f.Name, op, Draw(d));
  }
  const std::string& op = d.Pick(kOperators);
  return fmt::format("{{type: update, field: {}, operator: {}, value: {}}}", f.Name, op, Literal(d, f));
}

// Most messages are delivered within the turn; some wait a few turns.
std::string Delay(Dice& d) { return d.Chance(25) ? fmt::format(", delay: {}", d.In(1, 3)) : ""; }

// The child's fields a spawn sets, or none: from a field of the spawner of the same type, or by
// an expression.
std::string SpawnFields(Dice& d, const std::vector<FieldSpec>& fields) {
  if (!d.Chance(40)) return "";
  std::string out;
  for (const FieldSpec& child : fields) {
    if (!d.Chance(50)) continue;
    std::vector<std::string> from;
    for (const FieldSpec& f : fields) {
      if (f.Float == child.Float) from.push_back(f.Name);
    }
    std::string value;
    if (d.Chance(50)) {
      value = fmt::format("{{from: {}}}", d.Pick(from));
    } else {
      const std::string x = Expression(d, fields, 1);
      // A float field takes a float answer: the compiler reads a lone int field as a copy of it,
      // which it refuses into a float field.
      value = fmt::format("{{expr: \"{}\"}}", child.Float ? "(" + x + ") * 1.5" : "floor(" + x + ")");
    }
    out += fmt::format("{}{}: {}", out.empty() ? "" : ", ", child.Name, value);
  }
  return out.empty() ? "" : ", fields: {" + out + "}";
}

// The machine has its own dimension field "colour".
bool HasColour(const Shape& m) { return !m.Dims.empty() && m.Dims.front() == "colour"; }

// The payload a send of message `msg` carries, or none: m0 has the int key k0, m1 the float key
// k1, each a literal, an own field of that kind or an expression.
std::string Payload(Dice& d, const std::vector<FieldSpec>& fields, int64_t msg, bool withColour) {
  if (d.Chance(40)) return "";
  std::vector<std::string> own;
  for (const FieldSpec& f : fields) {
    if (f.Float == (msg == 1)) own.push_back(f.Name);
  }
  std::string cell;
  switch (d.In(0, 2)) {
    case 0:
      cell = msg == 1 ? FloatLiteral(d, -2, 6) : std::to_string(d.In(-2, 6));
      break;
    case 1:
      if (!own.empty()) {
        cell = "self." + d.Pick(own);
        break;
      }
      [[fallthrough]];
    default: {
      const std::string x = Expression(d, fields, 1);
      cell = fmt::format("{{expr: \"{}\"}}", msg == 1 ? "(" + x + ") * 1.5" : "floor(" + x + ")");
    }
  }
  // m0 may carry the sender's dimension field too, as the text key k2.
  const bool colour = msg == 0 && withColour && d.Chance(40);
  return fmt::format(", payload: {{k{}: {}{}}}", msg, cell, colour ? ", k2: self.colour" : "");
}

std::string Emit(Dice& d, const Shape& m, const std::string& target) {
  const int64_t msg = d.In(0, 1);
  const std::string delay = Delay(d);
  const std::string payload = Payload(d, m.Fields, msg, HasColour(m));
  return fmt::format("{{type: emit_message, target: {}, message: m{}{}{}{}}}", target, msg, delay, payload,
                     AuthoredFrame(d, 15));
}

// What a handler of message `msg` reads of its payload: a condition on its key, or an update of
// an own field of the key's kind by it.
std::string PayloadCondition(Dice& d, int64_t msg) {
  static const std::vector<std::string> kOperators = {"is", "is_not", "atLeast", "atMost"};
  if (msg == 0 && d.Chance(25)) {
    const char* op = d.Chance(50) ? "is" : "is_not";
    return fmt::format("{{value_from_payload: k2, operator: {}, value: {}}}", op, d.Chance(50) ? "red" : "blue");
  }
  const std::string& op = d.Pick(kOperators);
  return fmt::format("{{value_from_payload: k{}, operator: {}, value: {}}}", msg, op,
                     msg == 1 ? FloatLiteral(d, -2, 6) : std::to_string(d.In(-2, 6)));
}

std::string PayloadUpdate(Dice& d, const std::vector<FieldSpec>& fields, int64_t msg, bool withColour) {
  static const std::vector<std::string> kOperators = {"set", "add", "subtract"};
  std::vector<std::string> own;
  for (const FieldSpec& f : fields) {
    if (f.Float == (msg == 1)) own.push_back(f.Name);
  }
  if (msg == 0 && withColour && d.Chance(30))
    return "{type: update, field: colour, operator: set, value_from_payload: k2}";
  if (own.empty()) return "";
  const std::string& field = d.Pick(own);
  return fmt::format("{{type: update, field: {}, operator: {}, value_from_payload: k{}}}", field, d.Pick(kOperators),
                     msg);
}

// The actions of an event (`msg` -1) or of a handler of message `msg`.
// A machine's own handlers (`moves` false) make no transitions: they run in terminal states too.
void Actions(Dice& d, std::string& out, const Shape& m, int64_t msg, bool moves = true) {
  const bool handler = msg >= 0;
  const std::string indent = "              - ";
  out += "            actions:\n";
  const int64_t updates = d.In(0, 2);
  for (int64_t u = 0; u < updates; ++u) out += indent + Update(d, m.Fields, m.Readable()) + "\n";
  FamilyActions(d, out, m, msg, indent);
  const size_t data = out.size();
  DataActions(d, out, m, msg, indent);
  // The sends of a handler: the cascade's fan-out at each level.
  int64_t sends = out.find("{type: for_each", data) != std::string::npos ? 1 : 0;
  const int64_t fanOut = m.Branches ? 2 : 1;
  if (m.Env != nullptr) {
    for (const std::string& a : EnvironmentActions(d, *m.Env, m.Index, m.Fields)) out += indent + a + "\n";
  }
  if (handler && m.Reads && d.Chance(40)) {
    const std::string update = PayloadUpdate(d, m.Fields, msg, HasColour(m));
    if (!update.empty()) out += indent + update + "\n";
  }
  if (d.Chance(10)) out += indent + "{type: set_next_wake, dwell: " + Dwell(d, m.Fields) + "}\n";
  // A child of the own machine, so that machines stay apart; it may know its spawner.
  // Few handlers spawn: a reply chain of handlers that each spawn multiplies the population.
  if (d.Chance(handler ? 3 : m.Peer ? 20 : 8)) {
    const std::string refs = m.Peer && d.Chance(70) ? ", references: {peer: self}" : "";
    std::string fields = SpawnFields(d, m.Fields);
    // Some children of a machine on an environment are placed by the spawn, not by their init.
    if (m.Env != nullptr && d.Chance(35)) {
      const std::string place = SpawnPlace(d, *m.Env);
      fields = fields.empty() ? ", fields: {" + place + "}" : fields.substr(0, fields.size() - 1) + ", " + place + "}";
    }
    out += indent + fmt::format("{{type: new_entity, entity: {}{}{}{}}}\n", m.Machine, refs, fields,
                                d.Chance(30) ? ", visibility: instant" : "");
  }
  // A peer found among the machine's active entities, by state or by a field's value.
  if (m.Peer && d.Chance(20)) {
    std::string match;
    if (d.Chance(30)) match += fmt::format(", match_state: S{}", d.In(0, m.States - 1));
    if (d.Chance(30)) match += fmt::format(", match_field: {}", d.Chance(20) ? "Age" : d.Pick(m.Fields).Name);
    out += indent + fmt::format("{{type: set_reference, reference: peer, entity: {}{}}}\n", m.Machine, match);
  }
  if (m.Peer && d.Chance(35) && (!handler || sends++ < fanOut)) out += indent + Emit(d, m, "peer") + "\n";
  if (handler && d.Chance(50) && sends++ < fanOut) out += indent + Emit(d, m, "sender") + "\n";
  if (moves && (updates == 0 || d.Chance(60))) {
    const int64_t to = d.In(0, m.States - 1);
    out += indent + fmt::format("{{type: transition, state: S{}}}\n", to);
    // Only an entity moved into a terminal state may be passivated.
    if (to == m.Terminal && d.Chance(50)) out += indent + "{type: passivate}\n";
  }
}

// A condition on data or references, or on what the machine's entity reads.
std::string DataOrCondition(Dice& d, const Shape& m) {
  std::string c = DataCondition(d, m);
  return c.empty() ? Condition(d, m.Readable()) : c;
}

// The conditions of an event (`msg` -1) or of a handler of message `msg`.
void Conditions(Dice& d, std::string& out, const Shape& m, int64_t msg) {
  const int64_t conditions = d.Chance(50) ? 0 : d.In(1, 2);
  if (conditions == 0) return;
  out += "            conditions:\n";
  for (int64_t c = 0; c < conditions; ++c) {
    if (const std::string family = CatalogCondition(d, m, msg); !family.empty()) {
      out += "              - " + family + "\n";
      continue;
    }
    out += "              - " +
           (msg >= 0 && m.Reads && d.Chance(40) ? PayloadCondition(d, msg) : DataOrCondition(d, m)) + "\n";
  }
}

// The handler groups of a state (`shift` 4) or of a machine (`shift` 0) for some of the
// messages, each message left out at `skip` percent.
std::string Accepted(Dice& d, const Shape& m, size_t shift, int64_t skip) {
  std::string accepted;
  for (int64_t msg = 0; msg < 2; ++msg) {
    if (d.Chance(skip)) continue;
    accepted += fmt::format("      - message: m{}\n", msg);
    const int64_t handlers = d.In(1, 2);
    // A group may choose among its handlers by weights, one column each, by age.
    // Its selector must agree with the machine's group for the message, which has none.
    if (shift > 0 && !m.Wide && d.Chance(35)) {
      accepted += "        decision: stayless_probabilistic\n        probabilities:";
      if (d.Chance(50)) {
        accepted += " [" + Row(d, handlers) + "]\n";
      } else {
        const std::string first = Row(d, handlers);
        const int64_t key = d.In(1, 3);
        accepted += fmt::format("\n          0: {}\n          {}: {}\n", first, key, Row(d, handlers));
      }
    }
    accepted += "        handlers:\n";
    for (int64_t h = 0; h < handlers; ++h) {
      accepted += fmt::format("          - name: h{}\n", h);
      Conditions(d, accepted, m, msg);
      Actions(d, accepted, m, msg, shift > 0);
    }
  }
  if (accepted.empty()) return "";
  accepted = "    messages_accepted:\n" + accepted;
  std::string shifted;
  for (size_t at = 0; at < accepted.size();) {
    const size_t eol = accepted.find('\n', at);
    shifted += std::string(shift, ' ') + accepted.substr(at, eol - at) + "\n";
    at = eol + 1;
  }
  return shifted;
}

// `dwell`: the state must wait by a dwell (frame work needs a wake source, the event clock a
// rate for every state with events).
void State(Dice& d, std::string& out, Shape& m, int64_t index, bool dwell) {
  // Events choose first valid or by a row with a stay column; the stayless row is for handlers.
  static const std::vector<std::string> kDecisions = {"", "first_valid_wins", "first_wins", "probabilistic_with_stay"};
  out += fmt::format("      S{}:\n", index);
  const int64_t events = d.In(1, 3);
  const std::string& decision = d.Pick(kDecisions);
  if (!decision.empty()) out += fmt::format("        decision: {}\n", decision);
  if (dwell || d.Chance(40)) out += "        dwell: " + Dwell(d, m.Fields) + "\n";
  out += "        events:\n";
  for (int64_t e = 0; e < events; ++e) {
    out += fmt::format("          - name: e{}\n", e);
    Conditions(d, out, m, -1);
    Actions(d, out, m, -1);
  }
  if (m.Messages) out += Accepted(d, m, 4, 25);
  // The first valid event is chosen without rows; a row's column 0 is the stay.
  if (decision == "first_valid_wins" || decision == "first_wins") return;
  if (const std::string policy = StatePolicy(d, m, index, events); !policy.empty()) {
    out += policy;
    return;
  }
  const int64_t columns = events + 1;
  const int64_t rows = d.In(1, 3);
  if (rows > 1 && d.Chance(50)) {
    out += "        probabilities:\n";
    int64_t key = 0;  // the first row applies from age 0
    for (int64_t r = 0; r < rows; ++r, key += d.In(1, 3)) {
      out += fmt::format("          {}: {}\n", key, Row(d, columns));
    }
    return;
  }
  out += "        probabilities: [";
  for (int64_t r = 0; r < rows; ++r) out += (r > 0 ? ", " : "") + Row(d, columns);
  out += "]\n";
}

void Machine(Dice& d, std::string& out, int64_t index, bool frame, bool event, bool messages, bool reads, bool branches,
             const Links& links, std::vector<Shape>& machines, const EnvironmentPlan* env,
             const std::vector<CatalogPlan>& catalogs) {
  Shape m{.Machine = fmt::format("M{}", index),
          .Index = index,
          .Frame = frame,
          .Event = event,
          .Messages = messages,
          .Reads = reads,
          .Branches = branches,
          .Owner = links.Owner[static_cast<size_t>(index)],
          .Machines = static_cast<int64_t>(links.Owner.size()),
          .Env = env};
  for (size_t j = 0; j < links.Owner.size(); ++j) {
    if (links.Owner[j] != index) continue;
    m.Owned.push_back(static_cast<int64_t>(j));
    if (links.Collected[j]) m.Kids.push_back(static_cast<int64_t>(j));
  }
  m.Peer = messages && d.Chance(70);
  const int64_t ints = d.In(1, 3);
  const int64_t floats = d.In(0, 2);
  std::string spawn = fmt::format("seed: {}", d.In(1, 8));
  // At most one policy: keep a minimum alive, or births by chance each turn.
  if (d.Chance(15)) {
    spawn += fmt::format(", min_active: {}", d.In(1, 10));
  } else if (d.Chance(15)) {
    const double probability = double(d.In(1, 4)) / 4;
    spawn += fmt::format(", probability: {}, count: {}", probability, d.In(1, 3));
  }
  out += fmt::format("  {}:\n    init_state: S0\n    spawn: {{{}}}\n", m.Machine, spawn);
  out += ReferenceSlots(m);
  out += "    fields:\n      counters:\n";
  // Some fields keep a ring of their past values, which lag conditions read.
  auto history = [&](FieldSpec f) {
    f.History = !event && d.Chance(30) ? d.In(1, 3) : 0;
    m.Fields.push_back(f);
    return f.History > 0 ? fmt::format(", history: {}", f.History) : std::string();
  };
  for (int64_t i = 0; i < ints; ++i) {
    const std::string ring = history({.Name = fmt::format("c{}", i)});
    out += fmt::format("        - {{name: c{}, init: {}{}}}\n", i, d.In(-2, 4), ring);
  }
  if (floats > 0) out += "      measures:\n";
  for (int64_t i = 0; i < floats; ++i) {
    const std::string ring = history({.Name = fmt::format("f{}", i), .Float = true});
    out += fmt::format("        - {{name: f{}, init: {}{}}}\n", i, FloatLiteral(d, -2, 4), ring);
  }
  out += DataFields(d, m, machines);
  out += CatalogFields(d, m, catalogs);
  if (env != nullptr) {
    out += LocationFields(d, *env, index);
    d.Reads = EnvironmentReads(d, *env, index);
  }
  m.Wide = messages && d.Chance(30);
  m.States = d.In(2, 4);
  if (d.Chance(50)) m.Terminal = m.States - 1;
  out += "    states:\n";
  for (int64_t s = 0; s < m.States; ++s) {
    if (s == m.Terminal) {
      out += fmt::format("      S{}:\n        terminal: true\n", s);
      continue;
    }
    State(d, out, m, s, event || (frame && s == 0));
  }
  // Groups of the machine serve the messages its states do not accept.
  if (m.Wide) out += Accepted(d, m, 0, 50);
  d.Reads.clear();
  machines.push_back(std::move(m));
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The turns a scenario's population may grow for and stay within a few thousand entities, by
// the worst its spawns can do: each entity stepping spawns as many as one list of actions
// holds, and as many again for each delivery of the messages its step sets off (a few, once
// handlers send one message each). Scans and instant spawns cost in proportion to the
// population, so a population grown without bound made runs take minutes.
int64_t GrowthTurns(const std::string& yaml) {
  constexpr double kMostEntities = 3000;
  int64_t seeded = 0;
  int64_t spawns = 0;  // the most new_entity actions of one list
  int64_t inList = 0;
  for (size_t at = 0; at < yaml.size();) {
    const size_t eol = std::min(yaml.find('\n', at), yaml.size());
    const std::string line = yaml.substr(at, eol - at);
    at = eol + 1;
    if (const size_t s = line.find("spawn: {seed: "); s != std::string::npos) {
      seeded += std::stoll(line.substr(s + 14));
      if (const size_t m = line.find("min_active: "); m != std::string::npos) seeded += std::stoll(line.substr(m + 12));
    }
    if (line.ends_with("actions:")) inList = 0;
    if (Contains(line, "{type: new_entity")) spawns = std::max(spawns, ++inList);
  }
  const double growth = 1 + double(spawns) * (Contains(yaml, "messages_accepted:") ? 4 : 1);
  const double turns = std::log(kMostEntities / double(std::max<int64_t>(seeded, 1))) / std::log(growth);
  return std::max<int64_t>(1, static_cast<int64_t>(turns));
}

// `reads`: handlers may read payload keys, which the compiler accepts only where some send of
// the message carries the key.
Scenario Generate(uint64_t seed, bool reads) {
  Dice d(seed);
  std::string out = fmt::format("type: ostrel_scenario\nname: Generated {}\n", seed);
  // Work by frame steps the entities whose wake has come; the event clock also jumps to the
  // next turn anything is due in.
  const bool event = d.Chance(20);
  const bool frame = event || d.Chance(35);
  const bool messages = d.Chance(50);
  const bool order = d.Chance(50);
  // Under synchronous update the steps' messages wait for the turn's close, and their handlers
  // find the recipients in the turn's snapshot.
  const bool sync = d.Chance(messages ? 25 : 30);
  out += fmt::format("scheduling: {{clock: {}, order: {}, work: {}, update: {}}}\n", event ? "event" : "tick",
                     order ? "fixed" : "random",
                     event   ? "event"
                     : frame ? "frame"
                             : "turn",
                     sync ? "sync" : "async");
  // A cascade whose handlers each send two messages doubles at every level: only a shallow one
  // lets them branch (see Shape::Branches).
  int64_t depth = 10;
  if (messages && d.Chance(30)) {
    depth = d.In(1, 4);
    out += fmt::format("message_cascade_depth: {}\n", depth);
  }
  out += "state_machines:\n";
  const int64_t machines = d.In(1, 3);
  const Links links = PlanLinks(d, machines);
  std::vector<Shape> shapes;
  const std::optional<EnvironmentPlan> env = DrawEnvironment(seed, machines, event);
  const std::vector<CatalogPlan> catalogs = DrawCatalogs(seed);
  for (int64_t m = 0; m < machines; ++m)
    Machine(d, out, m, frame, event, messages, reads, depth <= 3, links, shapes, env ? &*env : nullptr, catalogs);
  SettleForEach(out);
  std::map<std::string, std::string> files;
  out += DataBlocks(shapes) + CatalogBlock(catalogs, files);
  if (env) out += EnvironmentBlock(seed, *env, files) + SnapshotSettings(seed);
  // Spawns can multiply a population every turn: those runs are kept short.
  const int64_t turns = Contains(out, "new_entity") ? std::min(d.In(1, 7), GrowthTurns(out)) : d.In(1, 12);
  return {.YAML = std::move(out), .Turns = turns, .Files = std::move(files)};
}

}  // namespace

Scenario Generate(uint64_t seed) {
  Scenario s = Generate(seed, true);
  for (const char* key : {"k0", "k1", "k2"}) {
    const bool read = Contains(s.YAML, std::string("value_from_payload: ") + key) ||
                      Contains(s.YAML, std::string("[payload.") + key + "]");
    if (read && !Contains(s.YAML, std::string("payload: {") + key) &&
        !Contains(s.YAML, std::string(", ") + key + ": ")) {
      return Generate(seed, false);
    }
  }
  return s;
}

std::string AuthoredFrame(Dice& d, int64_t percent) {
  if (!d.Chance(percent)) return "";
  return d.Chance(50) ? ", frame: snapshot" : ", frame: live";
}

std::string FloatLiteral(Dice& d, int64_t lo, int64_t hi) {
  return fmt::format("{:.2f}", double(d.In(lo * 4, hi * 4)) / 4);
}

}  // namespace ot::testgen
