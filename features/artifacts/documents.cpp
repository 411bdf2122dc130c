// The documents folder: index.json, the document files, and the lock that serialises saves.
#include <time.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <system_error>

#include "base/files/local_path.h"
#include "base/files/read_file.h"
#include "base/printfmt/printfmt.h"
#include "base/timetext/time.h"
#include "core/experiment/errors.h"
#include "core/filesystem/filelayout/names.h"
#include "core/filesystem/fsutil/fsutil.h"
#include "features/artifacts/artifacts.h"
#include "features/artifacts/internal.h"

namespace ot::artifacts {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

// One mutex per experiment folder, made on first use and kept for the life of the process.
std::mutex& LockDocuments(const std::string& experiment_dir) {
  static std::mutex table_mutex;
  static std::map<std::string, std::unique_ptr<std::mutex>> table;
  std::lock_guard lock(table_mutex);
  // One folder spelled two ways ("a/b/", "a//b") is still one folder.
  std::string key = fs::path(experiment_dir).lexically_normal().string();
  while (key.size() > 1 && key.back() == '/') key.pop_back();
  std::unique_ptr<std::mutex>& entry = table[key];
  if (!entry) entry = std::make_unique<std::mutex>();
  // The reference stays valid after table_mutex is released, because entries are not erased and
  // the mutex has its own heap allocation.
  return *entry;
}

// A missing member or one of another type reads as empty text, so identities can be compared even
// for index entries that lack a name, entity or id.
std::string Member(const json& document, const char* key) {
  auto it = document.find(key);
  return it != document.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool SameIdentity(const DocumentRecord& a, const DocumentRecord& b) {
  return a.Name() == b.Name() && a.Entity() == b.Entity() && a.EntityID() == b.EntityID();
}

std::string NowText() {
  auto now = std::chrono::system_clock::now();
  auto secs = std::chrono::floor<std::chrono::seconds>(now);
  time_t t = std::chrono::system_clock::to_time_t(secs);
  struct tm local {};
  localtime_r(&t, &local);
  return timetext::FormatRFC3339Nano(
      timetext::TimePoint{.Seconds = std::chrono::sys_seconds(secs.time_since_epoch()),
                        .Nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(now - secs),
                        .Offset = std::chrono::seconds(local.tm_gmtoff)});
}

// The path `base` unless another record already uses it; then the first free "-2", "-3", ...
// form of it ("C.1" and "C1" sanitise to one name, and neither document may overwrite the other).
std::string FreePath(const std::string& base, const std::vector<DocumentRecord>& index, const DocumentRecord& own) {
  for (const DocumentRecord& r : index) {
    if (SameIdentity(r, own) && !r.File.empty()) return r.File;
  }
  auto used = [&](const std::string& path) {
    for (const DocumentRecord& r : index) {
      if (!SameIdentity(r, own) && r.File == path) return true;
    }
    return false;
  };
  if (!used(base)) return base;
  // The base ends in ".html", ".typ" or ".md", so a dot is found and the number goes before the
  // extension: with "order/7-invoice.html" taken, n = 2 gives "order/7-invoice-2.html".
  size_t dot = base.rfind('.');
  for (int n = 2;; ++n) {
    std::string candidate = base.substr(0, dot) + "-" + std::to_string(n) + base.substr(dot);
    if (!used(candidate)) return candidate;
  }
}

Status WriteDocumentArtifact(const ExperimentView& experiment, const std::string& documents_dir,
                             const docgen::Document& document, const std::string& now,
                             const std::vector<DocumentRecord>& index, DocumentRecord& record) {
  Result<json> body = DocumentMembers(document);
  if (!body) return printfmt::Errorf("marshaling document index: %w", body.error());
  // Has to be filled before FreePath runs, which identifies the record through the name, entity
  // and entity_id members stored here.
  record.Document = std::move(*body);
  record.GeneratedAt = now;
  const std::string rel = FreePath(DocumentArtifactRelPath(document), index, record);
  record.File = rel;
  const std::string full = documents_dir + "/" + rel;
  std::error_code ec;
  fs::create_directories(fs::path(full).parent_path(), ec);
  if (ec) return printfmt::Errorf("creating document directory for %q: %w", rel, Error::New(ec.message()));
  // Picks the body in the same order as DocumentFormat, which chooses the extension of a new path,
  // so the two must change together. A document without a body yields an empty "md" file.
  const std::string& text = !document.html.empty()    ? document.html
                            : !document.typst.empty() ? document.typst
                                                      : document.markdown;
  if (Status st = fsutil::WriteBytes(full, text); !st.ok()) {
    return printfmt::Errorf("writing document %q: %w", rel, st.error());
  }
  // A document that also has HTML is stored as HTML and gets no PDF. An error here ends the save
  // before the index is rewritten.
  if (document.html.empty() && !document.typst.empty()) {
    OT_RETURN_IF_ERROR(CompileTypstSibling(documents_dir, document, record, experiment.ScenarioDir()));
  }
  return {};
}

}  // namespace

std::string DocumentRecord::Name() const { return Member(Document, "name"); }
std::string DocumentRecord::Entity() const { return Member(Document, "entity"); }
std::string DocumentRecord::EntityID() const { return Member(Document, "entity_id"); }

std::string DocumentFormat(const docgen::Document& document) {
  if (!document.html.empty()) return "html";
  if (!document.typst.empty()) return "typ";
  return "md";
}

std::string DocumentArtifactRelPath(const docgen::Document& document) {
  return filelayout::SanitizeName(document.entity) + "/" + filelayout::SanitizeName(document.entity_id) + "-" +
         filelayout::SanitizeName(document.name) + "." + DocumentFormat(document);
}

// Goes through JSON text, so the members have the names and order DocumentJSON gives them;
// ordered_json retains that order. The parser throws on malformed text, which the catch turns into
// an error result.
Result<json> DocumentMembers(const docgen::Document& document) {
  try {
    json parsed = json::parse(docgen::DocumentJSON(document));
    if (!parsed.is_object()) return Fail("the document is not a JSON object");
    return parsed;
  } catch (const std::exception& e) {
    return Fail(Error::New(e.what()));
  }
}

Result<std::string> MarshalDocumentIndex(const std::vector<DocumentRecord>& records) {
  // dump throws on text that is not valid UTF-8, so a bad string in a record becomes an error
  // result and not an exception for the caller.
  try {
    json array = json::array();
    for (const DocumentRecord& r : records) {
      json entry = r.Document;
      // The record's members follow the document's own, and assignment overwrites a document
      // member of the same name. An empty pdf_file or assets is omitted, which DecodeDocumentIndex
      // reads back as empty.
      entry["file"] = r.File;
      if (!r.PDFFile.empty()) entry["pdf_file"] = r.PDFFile;
      if (!r.Assets.empty()) entry["assets"] = r.Assets;
      entry["generated_at"] = r.GeneratedAt;
      array.push_back(std::move(entry));
    }
    // An empty array is "[]"; the engine writes no final line feed.
    return array.empty() ? std::string("[]") : array.dump(2);
  } catch (const std::exception& e) {
    return Fail(printfmt::Errorf("marshaling document index: %w", Error::New(e.what())));
  }
}

// Accepts the index as a whole or not at all: one entry of a wrong type refuses the complete list.
// Empty bytes fail too, since they hold no JSON value; an empty index is "[]".
Result<std::vector<DocumentRecord>> DecodeDocumentIndex(std::string_view bytes) {
  auto fail = [](std::string why) { return Fail(printfmt::Errorf("decoding document index: %w", Error::New(why))); };
  json parsed;
  try {
    parsed = json::parse(bytes);
  } catch (const std::exception& e) {
    return fail(e.what());
  }
  if (!parsed.is_array()) return fail("the index is not a JSON array");
  std::vector<DocumentRecord> out;
  for (json& entry : parsed) {
    if (!entry.is_object()) return fail("an index entry is not a JSON object");
    DocumentRecord r;
    for (auto it = entry.begin(); it != entry.end(); ++it) {
      const std::string& key = it.key();
      if (key == "file" || key == "pdf_file" || key == "generated_at") {
        if (!it->is_string()) return fail("member " + key + " is not a text");
        (key == "file" ? r.File : key == "pdf_file" ? r.PDFFile : r.GeneratedAt) = it->get<std::string>();
      } else if (key == "assets") {
        if (!it->is_array()) return fail("member assets is not a list");
        for (const json& a : *it) {
          if (!a.is_string()) return fail("member assets holds a value that is not a text");
          r.Assets.push_back(a.get<std::string>());
        }
      } else {
        // Unknown members are kept, so they survive a read and a rewrite. From
        // {"name":"invoice","file":"a.html","x":1} the record gets File "a.html" and Document
        // {"name":"invoice","x":1}.
        r.Document[key] = *it;
      }
    }
    out.push_back(std::move(r));
  }
  return out;
}

Result<std::vector<DocumentRecord>> ReadDocumentIndex(const std::string& experiment_dir) {
  Result<std::string> bytes = files::ReadFileInFolder(experiment_dir, "documents/index.json", kMaxIndexBytes);
  if (!bytes) {
    // A missing index counts as an empty one, which lets the first save start. Other errors are
    // passed on, which keeps SaveDocuments from replacing an index it could not read.
    if (Is(bytes.error(), files::ErrMissing)) return std::vector<DocumentRecord>{};
    return Fail(printfmt::Errorf("reading document index: %w", bytes.error()));
  }
  return DecodeDocumentIndex(*bytes);
}

Result<std::string> ReadDocumentFile(const std::string& experiment_dir, std::string_view relative_path) {
  // An absolute path is read below the documents folder; ".." may not climb out of it.
  std::string cleaned = fs::path(std::string(relative_path)).relative_path().lexically_normal().generic_string();
  while (!cleaned.empty() && cleaned.back() == '/') cleaned.pop_back();
  // The path is empty for "" or "/", and "." for one such as "a/..": both name the folder itself,
  // not a file in it. The error quotes the path as requested, not the cleaned form.
  if (cleaned.empty() || cleaned == "." || !files::IsLocalReference(cleaned)) {
    return Fail(printfmt::Errorf("document path %q escapes documents directory", relative_path));
  }
  Result<std::string> bytes = files::ReadFileInFolder(experiment_dir + "/documents", cleaned, kMaxDocumentFileBytes);
  if (!bytes) return Fail(printfmt::Errorf("reading document file %q: %w", relative_path, bytes.error()));
  return bytes;
}

Status SaveDocuments(const ExperimentView& experiment, const std::vector<docgen::Document>& documents) {
  // Checked before the empty list, so a read-only run refuses even a save of nothing.
  if (experiment.ReadOnly()) return Error::From(experiment::ErrReadOnlyRun);
  if (documents.empty()) return {};
  const std::string dir = experiment.Dir();
  // Held until return, since reading, changing and writing the index form one step: two saves that
  // both read the old list would otherwise lose the records of whichever wrote first.
  std::lock_guard lock(LockDocuments(dir));
  OT_ASSIGN_OR_RETURN(std::vector<DocumentRecord> index, ReadDocumentIndex(dir));
  const std::string documents_dir = dir + "/documents";
  const std::string now = NowText();
  for (const docgen::Document& document : documents) {
    DocumentRecord record;
    // Sees the index with the records added so far, so two documents in one call whose paths clash
    // get different files.
    OT_RETURN_IF_ERROR(WriteDocumentArtifact(experiment, documents_dir, document, now, index, record));
    bool replaced = false;
    for (DocumentRecord& r : index) {
      if (SameIdentity(r, record)) {
        // Replacing in place keeps the record's position in the list, and a document given twice
        // in one call ends up with one record, the later one.
        r = record;
        replaced = true;
        break;
      }
    }
    if (!replaced) index.push_back(std::move(record));
  }
  OT_ASSIGN_OR_RETURN(std::string bytes, MarshalDocumentIndex(index));
  // Written last, so a failure above leaves the former index.json as it was. The documents folder
  // exists by now, because the loop ran at least once and created it.
  if (Status st = fsutil::WriteBytes(documents_dir + "/index.json", bytes); !st.ok()) {
    return printfmt::Errorf("writing document index: %w", st.error());
  }
  return {};
}

}  // namespace ot::artifacts
