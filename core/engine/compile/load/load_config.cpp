#include "core/engine/compile/load/load_config.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <cstdio>

#include "base/yaml/yaml.h"
#include "core/engine/compile/load/document_type.h"
#include "core/engine/compile/load/load_issues.h"
#include "core/engine/compile/load/parse_error.h"
#include "core/engine/compile/sourcewalk/walk.h"
#include "core/engine/model/authoring/decode_config.h"

namespace ot::load {
namespace {

// What a load reads: the text, the folder its file names resolve against, and the file name.
struct SourceText {
  std::string text;
  std::string dir;
  std::string filename;  // empty for a buffer
};

// The system's error text for a failed file operation, lowercase like every leaf message:
// "open scenarios/flu.yaml: no such file or directory".
Error FileError(std::string_view op, const std::string& path, int err) {
  std::string reason = std::strerror(err);
  if (!reason.empty()) reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
  return Error::New(std::string(op) + " " + path + ": " + reason);
}

Result<std::string> ReadWholeFile(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return Fail(FileError("open", path, errno));
  std::string text;
  char chunk[1 << 16];
  size_t n = 0;
  while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0) text.append(chunk, n);
  const bool failed = std::ferror(file) != 0;
  const int err = errno;  // a folder opens, then fails to read with EISDIR
  std::fclose(file);
  if (failed) return Fail(FileError("read", path, err));
  return text;
}

Result<SourceText> ReadSource(const ConfigSource& source) {
  if (const auto* bytes = std::get_if<BytesSource>(&source)) {
    return SourceText{bytes->Buf.Bytes(), bytes->Buf.Dir(), ""};
  }
  if (const auto* file = std::get_if<FileSource>(&source)) {
    OT_ASSIGN_OR_RETURN(std::string text, ReadWholeFile(file->Path));
    const std::filesystem::path path(file->Path);
    std::string dir = path.parent_path().string();
    return SourceText{std::move(text), dir.empty() ? "." : dir, path.filename().string()};
  }
  return Fail("LoadConfig: nil ConfigSource");
}

LoadResult IssuesOnly(issue::IssueList issues) {
  LoadResult out;
  out.Issues = std::move(issues);
  return out;
}

// The build passes that exist so far, in their fixed order. Collects every error and goes on.
std::optional<Error> Build(const authoring::RawConfig& raw, model::Config& cfg) {
  std::vector<Error> errors;
  if (auto err = ConvertExport(raw, cfg)) errors.push_back(*err);
  if (errors.empty()) return std::nullopt;
  return Error::Join(std::move(errors));
}

}  // namespace

LoadResult LoadConfig(const ConfigSource& source) {
  Result<SourceText> read = ReadSource(source);
  if (!read) {
    issue::IssueList issues;
    CollectLoadIssues(read.error(), "", nullptr, issues);
    return IssuesOnly(std::move(issues));
  }
  const SourceText& src = *read;

  // Strict decoding of the first document. The tree owns the nodes the document keeps opaque.
  yaml::Document tree;
  authoring::RawConfig raw;
  if (Result<void> decoded = authoring::DecodeConfig(src.text, tree, raw); !decoded) {
    issue::IssueList issues;
    CollectLoadIssues(WrapParseError(decoded.error()), "", nullptr, issues);
    return IssuesOnly(std::move(issues));
  }

  issue::IssueList type_issues = CheckConfigType(src.text);
  if (!issue::ErrorIssues(type_issues).empty()) return IssuesOnly(std::move(type_issues));

  // The walk reads the text as authored for positions and authored order; the build places
  // every finding through its source map.
  sourcewalk::WalkResult walked = sourcewalk::Walk(src.text);

  LoadResult out;
  out.SourceMap = std::make_shared<provenance::SourceMap>(std::move(walked.source));
  out.Config = std::make_shared<model::Config>();
  issue::Warnings warnings;
  std::optional<Error> build_error = Build(raw, *out.Config);
  out.Config->SourceFilename = src.filename;

  out.Issues = std::move(type_issues);
  for (issue::ValidationIssue& i : WarningIssues(warnings, out.SourceMap.get())) out.Issues.push_back(std::move(i));
  if (build_error) CollectLoadIssues(*build_error, "", out.SourceMap.get(), out.Issues);
  return out;
}

}  // namespace ot::load
