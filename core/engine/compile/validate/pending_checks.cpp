// Steps of the validation order whose checks are not written yet. Each keeps its place in the
// order and reports nothing until its rules are added.
#include "core/engine/compile/validate/checks.h"

namespace ot::validate {

void validateConfigRoot(const model::Config&, issue::IssueList&) {}
void validateStateMachines(const model::Config&, issue::IssueList&) {}
void validatePassivation(const model::Config&, issue::IssueList&) {}
void validateLoopBacks(const model::Config&, issue::IssueList&) {}
void validateStateLiveness(const model::Config&, issue::IssueList&) {}
void validateMessagingContracts(const model::Config&, issue::IssueList&) {}
void validateRepeatedMessages(const model::Config&, issue::IssueList&) {}
void validateForEachMessages(const model::Config&, issue::IssueList&) {}

}  // namespace ot::validate
