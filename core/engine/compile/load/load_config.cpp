#include "core/engine/compile/load/load_config.h"

#include <filesystem>
#include <new>
#include <stdexcept>

#include "base/files/read_file.h"
#include "base/printfmt/printfmt.h"
#include "core/engine/compile/load/config_builder.h"
#include "core/engine/compile/load/decode_source.h"
#include "core/engine/compile/load/deep_analysis.h"
#include "core/engine/compile/load/document_type.h"
#include "core/engine/compile/load/fingerprint_input.h"
#include "core/engine/compile/load/load_issues.h"
#include "core/engine/compile/load/parse_error.h"
#include "core/engine/compile/load/run_forms.h"
#include "core/engine/compile/sourcewalk/walk.h"
#include "core/engine/model/fingerprints.h"

namespace ot::load {
namespace {

// What a load reads: the text, the folder its file names resolve against, and the file name.
// A buffer's text is read where it lies rather than copied.
struct SourceText {
  std::string read;                   // the text read from a file
  const std::string* held = nullptr;  // the buffer's text, when the source is a buffer
  std::string dir;
  std::string filename;  // empty for a buffer

  std::string_view text() const { return held != nullptr ? std::string_view(*held) : std::string_view(read); }
};

Result<SourceText> ReadSource(const ConfigSource& source) {
  if (const auto* bytes = std::get_if<BytesSource>(&source)) {
    if (bytes->Buf.Bytes().size() > kMaxScenarioBytes) {
      return Fail(printfmt::Sprintf("the scenario text is larger than %s", files::SizeText(kMaxScenarioBytes)));
    }
    return SourceText{.read = {}, .held = &bytes->Buf.Bytes(), .dir = bytes->Buf.Dir(), .filename = ""};
  }
  if (const auto* file = std::get_if<FileSource>(&source)) {
    Result<std::string> read = files::ReadRegularFile(file->Path, kMaxScenarioBytes);
    if (!read) return Fail(printfmt::Sprintf("open %s: %s", file->Path, read.error().message()));
    std::string text = std::move(*read);
    const std::filesystem::path path(file->Path);
    std::string dir = path.parent_path().string();
    return SourceText{
        .read = std::move(text), .held = nullptr, .dir = dir.empty() ? "." : dir, .filename = path.filename().string()};
  }
  return Fail("LoadConfig: nil ConfigSource");
}

seedfile::SeedFiles SeedFilesOf(const ConfigSource& source) {
  if (const auto* file = std::get_if<FileSource>(&source)) return file->SeedFiles;
  if (const auto* bytes = std::get_if<BytesSource>(&source)) return bytes->SeedFiles;
  return seedfile::SeedFiles::kUseSeedFiles;
}

const model::ParameterOverrides& OverridesOf(const ConfigSource& source) {
  static const model::ParameterOverrides kNone;
  if (const auto* file = std::get_if<FileSource>(&source)) return file->Parameters;
  if (const auto* bytes = std::get_if<BytesSource>(&source)) return bytes->Parameters;
  return kNone;
}

LoadResult IssuesOnly(issue::IssueList issues) {
  LoadResult out;
  out.Issues = std::move(issues);
  return out;
}

LoadResult Load(const ConfigSource& source);

// The one issue of a compile that ran out of memory. Made of little, so that it can be made
// after the compile's own allocations are released.
LoadResult OutOfMemory() {
  issue::IssueList issues;
  CollectLoadIssues(Error::New("the compile ran out of memory; the scenario or a file it names is too large "
                               "for this machine"),
                    "", nullptr, issues);
  return IssuesOnly(std::move(issues));
}

}  // namespace

LoadResult LoadConfig(const ConfigSource& source) {
  // Every allocation is bounded by the input's caps, but a machine may still run short; the
  // compile then fails with an issue rather than ending the process.
  try {
    return Load(source);
  } catch (const std::bad_alloc&) {
    return OutOfMemory();
  } catch (const std::length_error&) {
    return OutOfMemory();
  }
}

namespace {

LoadResult Load(const ConfigSource& source) {
  Result<SourceText> read = ReadSource(source);
  if (!read) {
    issue::IssueList issues;
    CollectLoadIssues(read.error(), "", nullptr, issues);
    return IssuesOnly(std::move(issues));
  }
  const SourceText& src = *read;

  // The strict decoder reads the spliced text; everything else reads the source text, which
  // outlives the trees (the builder and its tree are gone when this function returns).
  DecodedSource decoded = Decode(src.text(), OverridesOf(source), SourceLifetime::kOutlivesTrees);
  if (decoded.error) {
    issue::IssueList issues = std::move(decoded.params.issues);
    CollectLoadIssues(WrapParseError(*decoded.error), "", nullptr, issues);
    return IssuesOnly(std::move(issues));
  }
  if (!decoded.params.issues.empty()) return IssuesOnly(std::move(decoded.params.issues));

  issue::IssueList type_issues = CheckDeclaredType(decoded.raw.type, *decoded.source_tree);
  if (!issue::ErrorIssues(type_issues).empty()) return IssuesOnly(std::move(type_issues));

  // The walk reads the text as authored for positions and authored order; the build places
  // every finding through its source map. The deep analysis places its rows by the elements
  // under `state_machines` that its keys list, so only those are indexed, without the editor's
  // detail lines.
  sourcewalk::WalkResult walked = sourcewalk::Walk(
      src.text(), *decoded.source_tree, {.Index = true, .MachinesOnly = true, .PairKeys = ListingKeyTexts()});
  // The walk was the source tree's last reader. The builder's reference keeps it for the nodes
  // the decoded document holds when both are one tree; a spliced text's source tree goes now.
  decoded.source_tree.reset();

  ConfigBuilder builder{
      .raw = std::move(decoded.raw),
      .tree = std::move(decoded.tree),
      .values = std::move(decoded.values),
      .order = std::move(walked.order),
      .configDir = src.dir,
      .filename = src.filename,
      .seedFiles = SeedFilesOf(source),
      .source = std::move(walked.source),
      .index = std::move(walked.index),
      .parameters = std::move(decoded.params.parameters),
  };
  BuildResult built = std::move(builder).Build();

  LoadResult out;
  out.Holes = built.Holes;
  out.Issues = std::move(type_issues);
  for (issue::ValidationIssue& i : WarningIssues(built.Warnings, &built.SourceMap)) out.Issues.push_back(std::move(i));
  if (built.Err) {
    CollectLoadIssues(*built.Err, "", &built.SourceMap, out.Issues);
  } else {
    // Only a scenario that compiled without errors is fingerprinted.
    built.Config.ConfigFingerprint = InputFingerprint(src.text(), built.Config, src.dir);
    KeepRunForms(built.Config);
  }
  out.Config = std::make_shared<const model::Config>(std::move(built.Config));
  out.SourceMap = std::make_shared<const provenance::SourceMap>(std::move(built.SourceMap));
  return out;
}

}  // namespace

}  // namespace ot::load
