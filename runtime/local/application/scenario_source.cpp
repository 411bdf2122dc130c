// The scenario's own files as the editor reads and writes them, and the editor context of a
// selection.
#include "runtime/local/application/scenario_source.h"

#include <algorithm>
#include <filesystem>
#include <string>
#include <utility>

#include "base/files/read_file.h"
#include "base/printfmt/printfmt.h"
#include "base/jsonrecord/parse.h"
#include "base/text/base64.h"
#include "base/text/trim.h"
#include "core/engine/compile/compile.h"
#include "core/engine/compile/projection/projection.h"
#include "core/filesystem/filelayout/tree.h"

namespace ot::application {

namespace {

// An exported bundle gathered in memory.
class MemoryDestination final : public labscenario::ExportDestination {
 public:
  Status Begin(uint64_t size) override {
    bytes_.reserve(size);
    return {};
  }
  Status Write(std::string_view chunk) override {
    bytes_.append(chunk);
    return {};
  }
  std::string& bytes() { return bytes_; }

 private:
  std::string bytes_;
};

// {"markdown": the overview page, or null when the scenario has none}. g++ 12 warns that the
// variant moved into the result may be uninitialized, which it is not.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
Result<canonjson::Value> Docs(const labscenario::Scenario& live) {
  Result<std::string> markdown = live.DocsMarkdown();
  if (!markdown.ok() && !Is(markdown.error(), files::ErrMissing)) return Fail(markdown.error());
  canonjson::Value::Object out;
  out["markdown"] = markdown.ok() ? canonjson::Value(std::move(*markdown)) : canonjson::Value();
  return canonjson::Value(std::move(out));
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

Result<canonjson::Value> Model(const labscenario::Scenario& live, const ScenarioInput& input) {
  // Only the exact name selects the compiled form.
  const compile::ModelForm form = input.Form == "lowered" ? compile::ModelFormLowered : compile::ModelFormAuthored;
  OT_ASSIGN_OR_RETURN(compile::ModelResult model, live.BufferModel(input.Source, form));
  return jsonrecord::Parse(projection::ToJSON(model.View));
}

Result<canonjson::Value> Bundle(const Context& ctx, const labscenario::Scenario& live) {
  MemoryDestination archive;
  OT_RETURN_IF_ERROR(live.Export(ctx, "source-only", archive));
  return canonjson::Value(text::Base64Encode(archive.bytes()));
}

// A relative path whose ".." elements climb above the folder it is taken in.
bool Escapes(std::string_view relative) {
  if (relative.starts_with('/')) return false;  // the layout refuses absolute paths itself
  const std::string inside = (std::filesystem::path("/folder") / relative).lexically_normal().generic_string();
  return inside != "/folder" && !inside.starts_with("/folder/");
}

}  // namespace

Handled ReadSource(const Context& ctx, std::string_view operation, labscenario::Scenario& live,
                   const ScenarioInput& input) {
  if (operation == "source.yaml") {
    OT_ASSIGN_OR_RETURN(std::string yaml, live.YAML());
    return canonjson::Value(std::move(yaml));
  }
  if (operation == "source.docs") return Docs(live);
  if (operation == "source.docs.save") {
    OT_RETURN_IF_ERROR(live.SaveDocsMarkdown(input.Markdown));
    return canonjson::Value();
  }
  if (operation == "source.file") {
    if (Escapes(input.Path)) return Fail("scenario: scenario file escapes content root");
    OT_ASSIGN_OR_RETURN(std::string bytes, live.ReadScenarioFile(labscenario::RelativeScenarioFile{input.Path}));
    return canonjson::Value(text::Base64Encode(bytes));
  }
  if (operation == "source.files") {
    OT_ASSIGN_OR_RETURN(std::vector<filelayout::FileNode> tree, live.PackageFiles(ctx));
    return jsonrecord::Parse(filelayout::TreeJSON(tree));
  }
  if (operation == "source.model") return Model(live, input);
  if (operation == "source.bundle") return Bundle(ctx, live);
  return std::nullopt;
}

Result<canonjson::Value> SelectionContext(const labscenario::Scenario& live, const ScenarioInput& input) {
  OT_ASSIGN_OR_RETURN(editor::Context context, live.BuildContext(input.YAML, input.Selection, input.Question));
  return jsonrecord::Parse(editor::ContextJSON(context));
}

}  // namespace ot::application
