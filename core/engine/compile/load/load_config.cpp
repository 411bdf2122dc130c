#include "core/engine/compile/load/load_config.h"

#include <filesystem>
#include <new>
#include <stdexcept>

#include "base/files/read_file.h"
#include "base/gofmt/gofmt.h"
#include "base/yaml/yaml.h"
#include "core/engine/compile/load/config_builder.h"
#include "core/engine/compile/load/document_type.h"
#include "core/engine/compile/load/fingerprint_input.h"
#include "core/engine/compile/load/load_issues.h"
#include "core/engine/compile/load/parameters.h"
#include "core/engine/compile/load/parse_error.h"
#include "core/engine/compile/sourcewalk/walk.h"
#include "core/engine/model/fingerprints.h"
#include "core/engine/model/authoring/decode_config.h"

namespace ot::load {
namespace {

// What a load reads: the text, the folder its file names resolve against, and the file name.
// A buffer's text is read where it lies rather than copied.
struct SourceText {
  std::string read;                  // the text read from a file
  const std::string* held = nullptr;  // the buffer's text, when the source is a buffer
  std::string dir;
  std::string filename;  // empty for a buffer

  std::string_view text() const { return held != nullptr ? std::string_view(*held) : std::string_view(read); }
};

Result<SourceText> ReadSource(const ConfigSource& source) {
  if (const auto* bytes = std::get_if<BytesSource>(&source)) {
    if (bytes->Buf.Bytes().size() > kMaxScenarioBytes) {
      return Fail(gofmt::Sprintf("the scenario text is larger than %s", files::SizeText(kMaxScenarioBytes)));
    }
    return SourceText{.read = {}, .held = &bytes->Buf.Bytes(), .dir = bytes->Buf.Dir(), .filename = ""};
  }
  if (const auto* file = std::get_if<FileSource>(&source)) {
    Result<std::string> read = files::ReadRegularFile(file->Path, kMaxScenarioBytes);
    if (!read) return Fail(gofmt::Sprintf("open %s: %s", file->Path, read.error().message()));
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

// The strict decode of the text's first document, parsed into `tree`.
Status ParseAndDecode(std::string_view text, yaml::Document& tree, authoring::RawConfig& raw) {
  OT_ASSIGN_OR_RETURN(tree, yaml::Parse(text));
  return authoring::DecodeConfigDocument(tree, raw);
}

LoadResult IssuesOnly(issue::IssueList issues) {
  LoadResult out;
  out.Issues = std::move(issues);
  return out;
}

// The source text parsed once, its parameters resolved over that tree, and the strict decode
// of the spliced text: from the same tree when nothing was spliced, else from a parse of its own.
// The walk reads the source tree, so every position refers to what was written.
struct DecodedSource {
  std::shared_ptr<yaml::Document> source_tree;  // null when the text does not parse
  std::shared_ptr<yaml::Document> tree;         // owns the nodes `raw` keeps
  authoring::RawConfig raw;
  ResolvedParameters params;
  std::optional<Error> error;  // the strict decoder's
};

DecodedSource Decode(std::string_view text, const model::ParameterOverrides& overrides) {
  DecodedSource out;
  Result<yaml::Document> parsed = yaml::Parse(text);
  if (!parsed) {
    out.error = parsed.error();
    return out;
  }
  out.source_tree = std::make_shared<yaml::Document>(std::move(*parsed));
  out.params = ResolveParameters(text, *out.source_tree, overrides);
  Status decoded;
  if (out.params.text == text) {
    out.tree = out.source_tree;
    decoded = authoring::DecodeConfigDocument(*out.tree, out.raw);
  } else {
    out.tree = std::make_shared<yaml::Document>();
    decoded = ParseAndDecode(out.params.text, *out.tree, out.raw);
  }
  if (!decoded.ok()) out.error = decoded.error();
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

  // The strict decoder reads the spliced text; everything else reads the source text.
  DecodedSource decoded = Decode(src.text(), OverridesOf(source));
  if (decoded.error) {
    issue::IssueList issues = std::move(decoded.params.issues);
    CollectLoadIssues(WrapParseError(*decoded.error), "", nullptr, issues);
    return IssuesOnly(std::move(issues));
  }
  if (!decoded.params.issues.empty()) return IssuesOnly(std::move(decoded.params.issues));

  issue::IssueList type_issues = CheckDeclaredType(decoded.raw.type, src.text());
  if (!issue::ErrorIssues(type_issues).empty()) return IssuesOnly(std::move(type_issues));

  // The walk reads the text as authored for positions and authored order; the build places
  // every finding through its source map.
  sourcewalk::WalkResult walked = sourcewalk::Walk(src.text(), *decoded.source_tree);

  ConfigBuilder builder{
      .raw = std::move(decoded.raw),
      .tree = std::move(decoded.tree),
      .order = std::move(walked.order),
      .configDir = src.dir,
      .seedFiles = SeedFilesOf(source),
      .source = std::move(walked.source),
      .index = std::move(walked.index),
      .warnings = {},
      .parameters = std::move(decoded.params.parameters),
  };
  BuildResult built = builder.Build();
  built.Config->SourceFilename = src.filename;

  LoadResult out;
  out.Config = std::move(built.Config);
  out.SourceMap = std::make_shared<provenance::SourceMap>(std::move(builder.source));
  out.Holes = built.Holes;
  out.Issues = std::move(type_issues);
  for (issue::ValidationIssue& i : WarningIssues(builder.warnings, out.SourceMap.get())) {
    out.Issues.push_back(std::move(i));
  }
  if (built.Err) {
    CollectLoadIssues(*built.Err, "", out.SourceMap.get(), out.Issues);
    return out;
  }
  out.Config->ConfigFingerprint = model::ConfigFingerprint(FingerprintInput(src.text(), *out.Config, src.dir));
  return out;
}

}  // namespace

ResolvedSource ResolveSource(const SourceBuffer& buffer) {
  // Without overrides; a view shows what it can, so parameter findings are not reported here.
  DecodedSource decoded = Decode(buffer.Bytes(), {});
  // A text that is not YAML has no elements to index and nothing to decode.
  if (!decoded.source_tree) return ResolvedSource{};
  sourcewalk::WalkResult walked = sourcewalk::Walk(buffer.Bytes(), *decoded.source_tree);
  ResolvedSource out{.Index = walked.index, .Builder = std::nullopt};
  if (decoded.error) return out;

  out.Builder = ConfigBuilder{
      .raw = std::move(decoded.raw),
      .tree = std::move(decoded.tree),
      .order = std::move(walked.order),
      .configDir = std::string(buffer.Dir()),
      .seedFiles = seedfile::SeedFiles::kUseSeedFiles,
      .source = std::move(walked.source),
      .index = std::move(walked.index),
      .warnings = {},
      .parameters = std::move(decoded.params.parameters),
  };
  return out;
}

}  // namespace ot::load
