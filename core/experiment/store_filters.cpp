/*
 * Turns an instance filter into closures that test one live entity at a time. compileFilters finds
 * the machine, checks the wanted states and builds one matcher per predicate, and the first error
 * ends the compilation. Text predicates are answered in advance for each label, so a matcher reads
 * the entity's index and looks it up in that table. The table is a snapshot: a text that joins the
 * registry after compilation lies past its end and does not match.
 */
#include "core/experiment/store_filters.h"

#include <cmath>
#include <memory>

#include "core/engine/model/catalog.h"
#include "core/experiment/filter_resolve.h"
#include "core/experiment/text_case.h"

namespace ot::experiment {
namespace {

// One yes/no per label index: the label, lower-cased, contains the filter's text.
std::shared_ptr<const std::vector<bool>> labelSet(const std::vector<std::string>& labels, const std::string& want) {
  auto set = std::make_shared<std::vector<bool>>(labels.size());
  // Only the labels are folded here, so `want` must arrive lower-cased. With "gold", "Gold Bar"
  // gives true and "Coin" false; an empty `want` is found in every label.
  for (size_t i = 0; i < labels.size(); ++i) (*set)[i] = lowerText(labels[i]).find(want) != std::string::npos;
  return set;
}

template <class T>
bool compare(FilterOp op, T got, T want) {
  switch (op) {
    case FilterOp::FilterGte:
      return got >= want;
    case FilterOp::FilterLte:
      return got <= want;
    case FilterOp::FilterEq:
      break;
  }
  return got == want;
}

// The texts of the machine's dimension registry that contain `label`, looked up by the field's
// dimension index.
fieldMatcher dimensionMatcher(model::FieldIdx idx, const std::string& label, const model::DimensionRegistry* dims) {
  std::vector<std::string> labels;
  // Without a registry the table is empty, so the matcher rejects every entity instead of failing
  // the compilation.
  if (dims != nullptr) labels.assign(dims->Values().begin(), dims->Values().end());
  return [idx, set = labelSet(labels, label)](const store::Frame& f, const store::ArchetypeView& v) {
    const int64_t i = f.Dimension(v, idx);
    // The range checks come before the lookup: with three texts, indexes -1 and 3 are both a plain
    // no.
    return i >= 0 && static_cast<size_t>(i) < set->size() && (*set)[static_cast<size_t>(i)];
  };
}

Result<fieldMatcher> buildFieldMatcher(const model::Config& cfg, const model::StateMachine& machine,
                                       const FieldPredicate& p, const model::DimensionRegistry* dims) {
  OT_ASSIGN_OR_RETURN(resolvedPredicate r, resolvePredicate(cfg, machine, p));
  const model::FieldIdx idx = r.fieldIdx;
  const FilterOp op = r.op;
  switch (r.kind) {
    case model::FilterKind::kTimestamp:
      return fieldMatcher([idx, op, want = r.want](const store::Frame& f, const store::ArchetypeView& v) {
        const int64_t turn = f.Int(v, idx);
        // A negative turn means unset. Without this check an unset -1 would pass "at most 5".
        return turn >= 0 && compare(op, turn, want);
      });
    case model::FilterKind::kFloat:
      return fieldMatcher([idx, op, want = r.wantFloat](const store::Frame& f, const store::ArchetypeView& v) {
        const double got = f.Float(v, idx);
        // NaN on either side matches nothing, whatever the operator; a NaN bound is accepted and
        // selects no entity.
        return !std::isnan(want) && !std::isnan(got) && compare(op, got, want);
      });
    case model::FilterKind::kCatalog: {
      // A text copied from a catalog ("from_catalog" of a text attribute) is held as a dimension
      // index, like any text field, and the dataset holds its text: match the registry's texts.
      if (r.field->ValueType == model::ValueTypeEnum::kDimension) return dimensionMatcher(idx, r.label, dims);
      std::vector<std::string> labels;
      if (cfg.Catalogs != nullptr) {
        if (auto c = cfg.Catalogs->find(r.field->CatalogName); c != cfg.Catalogs->end()) {
          for (size_t i = 0; i < c->second.Entries.size(); ++i) {
            // Labels are pushed in entry order, so position i in the table answers for the catalog
            // row i that the field stores.
            labels.push_back(model::ResolveCatalogValue(cfg.Catalogs.get(), static_cast<int64_t>(i), *r.field));
          }
        }
      }
      return fieldMatcher([idx, set = labelSet(labels, r.label)](const store::Frame& f, const store::ArchetypeView& v) {
        const int64_t i = f.Int(v, idx);
        return i >= 0 && static_cast<size_t>(i) < set->size() && (*set)[static_cast<size_t>(i)];
      });
    }
    case model::FilterKind::kDimension:
      return dimensionMatcher(idx, r.label, dims);
    default:  // integer, taxonomy and location
      return fieldMatcher([idx, op, want = r.want](const store::Frame& f, const store::ArchetypeView& v) {
        return compare(op, f.Int(v, idx), want);
      });
  }
}

}  // namespace

Result<compiledFilters> compileFilters(const model::Config& cfg, std::string_view machine_name,
                                       const InstanceFilters& filters, const model::DimensionRegistry* dims) {
  OT_ASSIGN_OR_RETURN(const model::StateMachine* machine, filterMachine(cfg, machine_name));
  compiledFilters out;
  // With no states wanted the matcher stays absent, which matchesState takes as yes.
  if (!filters.States.empty()) {
    OT_RETURN_IF_ERROR(checkStates(*machine, filters.States));
    // The names are copied into the closure, so it does not depend on the caller's filters staying
    // alive.
    out.state = [states = filters.States](std::string_view s) {
      for (const std::string& want : states) {
        if (want == s) return true;
      }
      return false;
    };
  }
  for (const FieldPredicate& p : filters.Predicates) {
    OT_ASSIGN_OR_RETURN(fieldMatcher m, buildFieldMatcher(cfg, *machine, p, dims));
    out.fields.push_back(std::move(m));
  }
  return out;
}

}  // namespace ot::experiment
