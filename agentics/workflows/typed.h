// The typed runner behind each registered graph: decodes a run's input, pins or restores its
// prompt set, rebuilds a stored run's state by folding its log, records the events that open a
// segment and hands the state to the walker at the right node. Holds no mutable data.
#pragma once

#include <string>
#include <vector>

#include "agentics/workflows/fold.h"
#include "agentics/workflows/runner.h"
#include "agentics/workflows/walker.h"

namespace ot::workflows {

// Start takes its state from the decoded input; Resume and ContinueRun get theirs from
// FoldResumed, which also restores the session's turn and prompts and so has to come before they
// record or walk. All three finish in Walk unless something fails first. Throughout, ctx carries
// commits and endings, while run carries the work of the run itself, such as resolving prompts.
template <class S>
class Typed final : public Runner {
 public:
  Typed(graph::Graph<S> g, Decoder<S> decode, std::string description, std::vector<prompts::Asset> assets)
      : g_(std::move(g)), decode_(std::move(decode)), description_(std::move(description)), assets_(std::move(assets)) {}

  const std::vector<prompts::Asset>& Assets() const { return assets_; }

  Outcome Start(const Context& ctx, const Context& run, Session& s, const models::RawJSON& input) override {
    // Decoding comes before recording, so input the decoder rejects never enters the log as an
    // "input" event.
    Result<S> state = Guarded([&] { return decode_(input); });
    if (!state.ok()) return FailRun(ctx, s, printfmt::Errorf("decoding %s input: %w", g_.Name(), state.error()));
    // FoldHistory looks for exactly this status; without the event the run's state could not be
    // rebuilt later.
    s.Record(RunLevel("input", input), "phase", {});
    if (!assets_.empty()) {
      // A session that is already pinned keeps its set, so the resolver is asked at most once
      // here.
      if (!s.pinned) {
        if (!s.core->prompts) return FailRun(ctx, s, printfmt::Errorf("graph %s has no prompt resolver", g_.Name()));
        Result<prompts::Set> set =
            Guarded([&] { return s.core->prompts->ResolveSet(run, assets_, s.core->prompt_selector); });
        if (!set.ok()) return FailRun(ctx, s, printfmt::Errorf("resolving graph instructions: %w", set.error()));
        s.prompts = std::move(*set);
        s.pinned = true;
      }
      // Checked for freshly resolved and already pinned sets alike, before a node can ask for a
      // text that is not there.
      if (auto missing = Missing(s.prompts)) {
        return FailRun(ctx, s, printfmt::Errorf("pinned prompt set lacks %s", *missing));
      }
      s.Record(RunLevel("prompt-set", PromptSnapshot(s.prompts)), "phase", {});
      // Commits the input and the prompt set before the first node runs, so a later segment
      // restores the same texts. A graph without assets skips this commit, and its input event
      // stays pending for the next one.
      if (Status done = s.Advance(ctx, models::WorkflowProgress{"", s.TakePending(), std::nullopt}); !done.ok()) {
        return CommitFailed(s, done.error());
      }
    }
    return Walk(ctx, run, s, g_, g_.Start(), std::move(*state));
  }

  // Applies a decision to the pause the log folds to, then walks on from the node after it.
  Outcome Resume(const Context& ctx, const Context& run, Session& s, const node::Decision& decision) override {
    Result<Folded<S>> folded = FoldResumed(ctx, run, s);
    if (!folded.ok()) return FailOrCommit(ctx, s, folded.error());
    const node::NodeID at = folded->at;
    // The position comes from the log and not from this graph, so the lookup can find nothing.
    const node::Node<S>* n = g_.Node(at);
    if (n == nullptr) {
      return FailRun(ctx, s,
                     printfmt::Errorf("session %s is parked at %q, which graph %s does not have", s.id.String(), at,
                                      g_.Name()));
    }
    const auto* pause = std::get_if<node::Pause<S>>(n);
    if (pause == nullptr) {
      return FailRun(ctx, s,
                     printfmt::Errorf("session %s is parked at %q, which is a %s and not a pause", s.id.String(), at,
                                      node::KindOf(*n)));
    }
    S state = std::move(folded->state);
    // Accept is optional: without it the decision is still recorded, but the state goes on
    // unchanged. It runs before the event is recorded, so a decision it rejects leaves no decision
    // event.
    if (pause->Accept) {
      Result<S> accepted = Guarded([&] { return pause->Accept(state, decision); });
      if (!accepted.ok()) return FailRun(ctx, s, printfmt::Errorf("graph %s node %q: %w", g_.Name(), at, accepted.error()));
      state = std::move(*accepted);
    }
    s.node = at;
    models::WorkflowDurableEvent e = NodeEvent(at, std::string(node::kPauseDone), "ok");
    // Replaces the kind NodeEvent set but keeps its edge, so the event carries both the decision
    // and the way out of the pause.
    e.Kind = models::WorkflowEventDecision;
    e.Result = MustJSON(decision);
    s.Record(std::move(e), "phase", PhasePayload(at));
    // Looked up before Advance, so a pause without a done edge fails before the decision is
    // committed as progress.
    std::optional<node::NodeID> next = g_.Dispatch(at, std::string(node::kPauseDone));
    if (!next) return FailRun(ctx, s, printfmt::Errorf("graph %s: pause %q has no done edge", g_.Name(), at));
    // Progress names the pause just finished, while the walk begins at its successor. With a done
    // edge from "review" to "publish", "review" is committed and "publish" runs next.
    if (Status done = s.Advance(ctx, models::WorkflowProgress{at, s.TakePending(), std::nullopt}); !done.ok()) {
      return CommitFailed(s, done.error());
    }
    return Walk(ctx, run, s, g_, *next, std::move(state));
  }

  Outcome ContinueRun(const Context& ctx, const Context& run, Session& s) override {
    Result<Folded<S>> folded = FoldResumed(ctx, run, s);
    if (!folded.ok()) return FailOrCommit(ctx, s, folded.error());
    // The folded state belongs to the node the log resumes at; running a different node with it
    // would mix two points of the run.
    if (folded->at != s.node) {
      return FailRun(ctx, s,
                     printfmt::Errorf("session %s is parked at %q but its log resumes at %q", s.id.String(), s.node,
                                      folded->at));
    }
    // The event has no edge, and Walk starts at s.node itself, not at a successor: the node the
    // session was parked at is the next to run.
    models::WorkflowDurableEvent e;
    e.Kind = models::WorkflowEventControl;
    e.Node = s.node;
    e.Status = "resumed";
    e.Result = ActionPayload("resumed");
    s.Record(std::move(e), "control", ActionPayload("resumed"));
    if (Status done = s.Advance(ctx, models::WorkflowProgress{s.node, s.TakePending(), std::nullopt}); !done.ok()) {
      return CommitFailed(s, done.error());
    }
    return Walk(ctx, run, s, g_, s.node, std::move(folded->state));
  }

  Result<models::RawJSON> State(const std::vector<models::WorkflowDurableEvent>& events) const override {
    // Works from the events alone and needs no session, so reading the state neither records nor
    // commits anything.
    OT_ASSIGN_OR_RETURN(Folded<S> folded, FoldHistory(events));
    OT_ASSIGN_OR_RETURN(std::string text, jsonrecord::Marshal(folded.state));
    return models::RawJSON(std::move(text));
  }

  Result<node::NodeID> ResumesAt(const std::vector<models::WorkflowDurableEvent>& events) const override {
    OT_ASSIGN_OR_RETURN(Folded<S> folded, FoldHistory(events));
    return folded.at;
  }

  GraphInfo Info() const override { return NewGraphInfo(g_, description_); }
  int64_t Version() const override { return g_.Version(); }

 private:
  // A failure before the walk: a store's refusal of the late-pinned set is returned as it is,
  // every other reading failure fails the session.
  struct CommitError {
    ot::Error cause;
    std::string Error() const { return cause.message(); }
  };

  // Leaves Node and Edge unset, so the status is what tells these events apart when the log is
  // read.
  static models::WorkflowDurableEvent RunLevel(std::string status, models::RawJSON result) {
    models::WorkflowDurableEvent e;
    e.Kind = models::WorkflowEventNode;
    e.Status = std::move(status);
    e.Result = std::move(result);
    return e;
  }

  // Returns the first asset name the set lacks and ignores extra texts: for assets a and b, a set
  // holding a and c gives "b".
  std::optional<std::string> Missing(const prompts::Set& set) const {
    for (const prompts::Asset& asset : assets_) {
      if (!set.contains(asset.Name)) return asset.Name;
    }
    return std::nullopt;
  }

  Result<Folded<S>> FoldHistory(const std::vector<models::WorkflowDurableEvent>& events) const {
    // The first "input" event supplies the starting value, but Fold receives the whole log.
    for (const models::WorkflowDurableEvent& event : events) {
      if (event.Status == "input") return Fold(g_, event.Result, decode_, events);
    }
    return Fail(Error::New("workflow history has no recorded input"));
  }

  Outcome FailOrCommit(const Context& ctx, Session& s, const Error& err) {
    // The typed payload is the one thing that separates a refused commit from a reading failure,
    // so it is tested before falling back to FailRun.
    if (const CommitError* commit = PayloadOf<CommitError>(err)) return CommitFailed(s, commit->cause);
    return FailRun(ctx, s, err);
  }

  Result<Folded<S>> FoldResumed(const Context& ctx, const Context& run, Session& s) {
    OT_ASSIGN_OR_RETURN(auto events, s.core->store->DurableEvents(run, s.access, s.id, 0));
    // Raises the turn to the highest one logged and never lowers it: a session at 0 with events of
    // turns 1, 2 and 2 ends at 2.
    for (const models::WorkflowDurableEvent& event : events) s.turn = std::max(s.turn, event.Turn);
    // May commit a new prompt-set event. The fold below still uses the events read above, which do
    // not include it.
    OT_RETURN_IF_ERROR(RestorePrompts(ctx, s, events));
    return FoldHistory(events);
  }

  Status RestorePrompts(const Context& ctx, Session& s, const std::vector<models::WorkflowDurableEvent>& events) {
    if (assets_.empty()) return {};
    for (const models::WorkflowDurableEvent& event : events) {
      // Both status names are accepted, and the decoder is told which one it was. The first match
      // settles the set; later ones are not read.
      if (event.Status != "prompt-set" && event.Status != "prompts") continue;
      OT_ASSIGN_OR_RETURN(prompts::Set set, DecodePromptSet(event.Status, event.Result));
      if (auto missing = Missing(set)) return printfmt::Errorf("pinned prompt set lacks %s", *missing);
      s.prompts = std::move(set);
      s.pinned = true;
      return {};
    }
    // A log without a pinned set gets the embedded texts, recorded so it keeps them.
    prompts::Set set;
    for (const prompts::Asset& asset : assets_) set[asset.Name] = prompts::Embedded(asset);
    s.prompts = std::move(set);
    s.pinned = true;
    s.Record(RunLevel("prompt-set", PromptSnapshot(s.prompts)), "phase", {});
    // Commits with the ask and node the session already holds, and not as progress, so pinning the
    // texts does not move the session from where it is parked.
    if (Status done = s.Advance(ctx, models::WorkflowSuspend{s.ask, s.node, s.TakePending(), std::nullopt});
        !done.ok()) {
      // Wrapped so that FailOrCommit can recognise it; returned plain, the refusal would be
      // handled as a failed run.
      return ot::Error::Typed(CommitError{done.error()}, "workflows.commitError");
    }
    return {};
  }

  graph::Graph<S> g_;
  Decoder<S> decode_;
  std::string description_;
  std::vector<prompts::Asset> assets_;
};

}  // namespace ot::workflows
