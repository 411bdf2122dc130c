// Generate and Drafts: collecting work over the configuration, then rendering it.
#include <exception>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "base/printfmt/printfmt.h"
#include "features/docgen/internal.h"

namespace ot::docgen {
namespace {

// One planned render. The pointers borrow from the Config, from Options.Templates or from
// kNoTemplate, so those must outlive the item; only the instance is owned.
struct Work {
  size_t position = 0;
  const DocSpec* spec = nullptr;
  Instance instance;
  const std::string* template_text = nullptr;
};

// Work items keep the address of this text when a document has no entry in Options.Templates,
// hence namespace scope rather than a local in CollectWork. RenderDocument answers an empty text
// with the built-in layout.
const std::string kNoTemplate;

ot::Result<std::vector<Work>> CollectWork(const Config& config, const DataSource& source, const Options& options) {
  // A count outside 1 to 20 means 20: both 0 and 50 give 20, while 5 gives 5. The limit holds per
  // document, so three documents with a count of 5 can yield 15 items.
  const int limit =
      options.RequestCount >= 1 && options.RequestCount <= kMaxDocuments ? options.RequestCount : kMaxDocuments;
  std::vector<Work> work;
  for (const DocSpec& spec : config.documents) {
    if (!source.HasMachine(spec.entity)) {
      return Fail(printfmt::Errorf("document %q targets unknown entity %q", spec.name, spec.entity));
    }
    ot::Result<std::vector<Instance>> instances = source.Instances(spec.entity, limit);
    if (!instances.ok()) return Fail(printfmt::Errorf("reading %q instances: %w", spec.entity, instances.error()));
    auto it = options.Templates.find(spec.name);
    const std::string* text = it == options.Templates.end() ? &kNoTemplate : &it->second;
    for (Instance& instance : *instances) {
      // The size before the push becomes the position, so positions run 0, 1, 2 without gaps and
      // can index the slots in Generate.
      work.push_back({work.size(), &spec, std::move(instance), text});
      // The cap on the total ends collection at once; documents after this point are not even
      // checked for an unknown entity.
      if (work.size() == kMaxDocuments) return work;
    }
  }
  return work;
}

// Runs one render, turning an escaping exception into that render's error.
ot::Result<Document> GuardedRender(const Context& ctx, const Work& item, const DataSource& source, bool provenance,
                                   Completer& completer) {
  // An exception that leaves a thread's function terminates the process, so everything must be
  // caught here, including types not derived from std::exception.
  try {
    return RenderDocument(ctx, {*item.spec, item.instance, source, *item.template_text, provenance}, completer);
  } catch (const std::exception& e) {
    return Fail(printfmt::Errorf("document %q: render failed: %s", item.spec->name, e.what()));
  } catch (...) {
    return Fail(printfmt::Errorf("document %q: render failed", item.spec->name));
  }
}

}  // namespace

// Renders the collected items in parallel and returns them in collection order, whichever finishes
// first. It is all or nothing: one failed render fails the call.
ot::Result<Result> Generate(const Context& ctx, const Config& config, const DataSource& source, const Options& options,
                            const Narrative& narrative) {
  const WrittenNarrative* written = std::get_if<WrittenNarrative>(&narrative);
  if (written == nullptr && !std::holds_alternative<PromptNarrative>(narrative)) {
    return Fail("docgen: nil or unknown narrative source <nil>");
  }
  const std::string model = written != nullptr ? written->Model : "";
  OT_ASSIGN_OR_RETURN(std::vector<Work> work, CollectWork(config, source, options));

  // One slot per item, sized before any thread starts. Each task writes only its own element, so
  // the slots need no lock.
  std::vector<std::optional<Document>> slots(work.size());
  auto [shared, cancel] = Context::WithCancel(ctx);
  // Guards first_failure while tasks run.
  std::mutex mu;
  std::optional<Error> first_failure;
  {
    // At most 20 items are ever collected, so every item gets its own thread.
    std::vector<std::jthread> tasks;
    tasks.reserve(work.size());
    for (const Work& item : work) {
      try {
        tasks.emplace_back([&, &item = item, shared_ctx = shared] {
          // A completer per render: the written texts start again at the first one for every
          // document, and no counter is shared between threads.
          std::unique_ptr<Completer> completer;
          if (written != nullptr) {
            completer = std::make_unique<WrittenCompleter>(written->Texts);
          } else {
            completer = std::make_unique<PromptCompleter>();
          }
          ot::Result<Document> doc = GuardedRender(shared_ctx, item, source, options.Provenance, *completer);
          if (!doc.ok()) {
            std::lock_guard lock(mu);
            // Only the first failure is kept, since later ones may merely follow from the
            // cancellation it triggers.
            if (!first_failure) {
              first_failure = doc.error();
              cancel(doc.error());
            }
            return;
          }
          doc->model = model;
          slots[item.position] = std::move(*doc);
        });
      } catch (const std::system_error& e) {
        // Tasks already started keep running and are joined at the end of the scope; the lock is
        // needed because one of them may be recording its own failure now.
        std::lock_guard lock(mu);
        if (!first_failure) first_failure = printfmt::Errorf("docgen: starting a render: %s", e.what());
        cancel(first_failure);
        break;
      }
    }
  }  // joins every task
  cancel(std::nullopt);
  // The join above makes it valid to read first_failure and the slots without the lock.
  if (first_failure) return Fail(*first_failure);
  Result result;
  result.Documents.reserve(slots.size());
  // Every slot is filled here: a task either stores its document or records a failure, and a
  // failure has already returned.
  for (auto& slot : slots) result.Documents.push_back(std::move(*slot));
  return result;
}

// Performs the real render, one item after another, only to learn which prompts it asks for. The
// rendered text is dropped; the recorder keeps the requests in call order.
ot::Result<std::vector<Draft>> Drafts(const Context& ctx, const Config& config, const DataSource& source,
                                      const Options& options) {
  OT_ASSIGN_OR_RETURN(std::vector<Work> work, CollectWork(config, source, options));
  std::vector<Draft> drafts;
  for (const Work& item : work) {
    RecordingCompleter recorder;
    OT_ASSIGN_OR_RETURN(Document doc, GuardedRender(ctx, item, source, false, recorder));
    drafts.push_back({*item.spec, doc.entity_id, recorder.sections()});
  }
  return drafts;
}

}  // namespace ot::docgen
