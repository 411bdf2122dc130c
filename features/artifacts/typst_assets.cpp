// The pictures of Typst documents: fetched, generated or the grey placeholder; stored beside a
// saved document and compiled into the PDF next to it, or into a preview PDF in memory.
#include <algorithm>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "base/files/local_path.h"
#include "base/files/read_file.h"
#include "base/log/log.h"
#include "core/filesystem/filelayout/names.h"
#include "core/filesystem/fsutil/fsutil.h"
#include "features/artifacts/artifacts.h"
#include "features/artifacts/fetch.h"
#include "features/artifacts/internal.h"
#include "features/assetgen/assetgen.h"
#include "features/typst/typst.h"

namespace ot::artifacts {
namespace {

namespace fs = std::filesystem;

// Fetched bytes one document may gather in all; pictures past it fall back to generation.
constexpr uint64_t kMaxDocumentPictureBytes = uint64_t{100} << 20;
// One deadline for all pictures of a document together, not for each; compiling is not under it.
constexpr std::chrono::seconds kStagingTimeout{30};

// Guards the static inside CurrentFetcher; hold it for every access to that reference.
std::mutex fetcher_mutex;
ImageFetcher& CurrentFetcher() {
  static ImageFetcher fetcher;
  return fetcher;
}

// Copies the fetcher under the lock and calls the copy after releasing it. A slow download thus
// doesn't hold up SetImageFetcher, and a swap takes effect from the next fetch.
Result<std::string> Fetch(const Context& ctx, const std::string& url) {
  ImageFetcher fetcher;
  {
    std::lock_guard lock(fetcher_mutex);
    fetcher = CurrentFetcher();
  }
  return fetcher ? fetcher(ctx, url) : FetchTypstImage(ctx, url);
}

// Tries the URL, then generation, then the placeholder, and has no failure result. `fetched` is
// the running total shared by the pictures of one document; generated pictures don't count towards
// it.
std::string ResolveTypstAsset(const Context& ctx, const docgen::ImageURL& image, const std::string& scenario_dir,
                              uint64_t& fetched) {
  if (image.URL.find("://") != std::string::npos && fetched < kMaxDocumentPictureBytes) {
    Result<std::string> bytes = Fetch(ctx, image.URL);
    // With 90 MiB gathered, a 20 MiB picture is dropped and the total stays at 90, so a later 5
    // MiB picture still fits.
    if (bytes && fetched + bytes->size() <= kMaxDocumentPictureBytes) {
      fetched += bytes->size();
      return std::move(*bytes);
    }
    // Reached both by a failed fetch and by a good one over the limit; only the former holds an
    // error to report.
    Error why = bytes ? Error::New("the document's pictures exceed their byte limit") : bytes.error();
    log::Default().Warn("typst assets: fetching image; trying on-demand generation",
                        {{"url", image.URL}, {"error", why}});
  }
  // Indexes count from 1, so 0 means no album picture; without a scenario folder there is nowhere
  // to generate into.
  if (image.Spec && image.Index > 0 && !scenario_dir.empty()) {
    Result<std::string> path = assetgen::EnsureAsset(*image.Spec, image.Index, scenario_dir);
    if (!path) {
      log::Default().Warn("typst assets: generating asset; using placeholder",
                          {{"album", image.Spec->Name}, {"index", image.Index}, {"error", path.error()}});
      return PlaceholderPNG();
    }
    // The file may have been put there by someone else: read it as outside input.
    std::string rel = path->substr(scenario_dir.size() + 1);
    // EnsureAsset returns scenario_dir, a slash and the relative path, which is why dropping size
    // + 1 characters above gives the path inside the folder.
    Result<std::string> bytes = files::ReadFileInFolder(scenario_dir, rel, uint64_t{64} << 20);
    if (!bytes) {
      log::Default().Warn("typst assets: reading generated asset; using placeholder",
                          {{"path", *path}, {"error", bytes.error()}});
      return PlaceholderPNG();
    }
    return std::move(*bytes);
  }
  return PlaceholderPNG();
}

// Stores the pictures under the entity's folder; returns every picture and the stored paths.
std::pair<CompiledAssets, std::vector<std::string>> StageTypstAssets(const std::string& documents_dir,
                                                                     const docgen::Document& document,
                                                                     const std::string& scenario_dir) {
  auto [ctx, cancel] = Context::WithTimeout(Context::Background(), kStagingTimeout);
  CompiledAssets assets = FetchTypstAssets(ctx, document, scenario_dir);
  cancel(std::nullopt);
  std::vector<std::string> stored;
  const std::string entity = filelayout::SanitizeName(document.entity);
  for (const auto& [path, bytes] : assets) {
    std::string rel = entity + "/" + path;
    // A picture skipped here or below is missing from `stored` but stays in `assets`, so the
    // compile still gets it.
    if (!files::IsLocalReference(rel)) {
      log::Default().Error("save documents: writing asset",
                           {{"path", rel}, {"error", Error::New("the path leaves the documents folder")}});
      continue;
    }
    std::string full = documents_dir + "/" + rel;
    std::error_code ec;
    fs::create_directories(fs::path(full).parent_path(), ec);
    if (ec) {
      log::Default().Error("save documents: creating asset directory", {{"path", rel}, {"error", ec.message()}});
      continue;
    }
    if (Status st = fsutil::WriteBytes(full, bytes); !st.ok()) {
      log::Default().Error("save documents: writing asset", {{"path", rel}, {"error", st.error()}});
      continue;
    }
    // Added only after a successful write, so the record names no picture that failed to be
    // stored.
    stored.push_back(rel);
  }
  std::sort(stored.begin(), stored.end());
  return {std::move(assets), std::move(stored)};
}

}  // namespace

// Hands back the previous fetcher so that the caller can restore it. Installing an empty one
// brings back FetchTypstImage.
ImageFetcher SetImageFetcher(ImageFetcher fetcher) {
  std::lock_guard lock(fetcher_mutex);
  std::swap(CurrentFetcher(), fetcher);
  return fetcher;
}

Result<std::string> FetchTypstImage(const Context& ctx, const std::string& url) {
  return FetchImage(ctx, url, FetchPolicy{});
}

// Built once on first use; the reference stays valid until the program ends.
const std::string& PlaceholderPNG() {
  static const std::string png = assetgen::SolidPNG(1, 1, 204, 204, 204);
  return png;
}

// Every path of the document gets an entry, if need be the placeholder. The byte limit is spent in
// the map's order, so earlier paths have first call on it.
CompiledAssets FetchTypstAssets(const Context& ctx, const docgen::Document& document, const std::string& scenario_dir) {
  CompiledAssets out;
  uint64_t fetched = 0;
  for (const auto& [path, image] : document.TypstAssets) {
    out[path] = ResolveTypstAsset(ctx, image, scenario_dir, fetched);
  }
  return out;
}

Result<std::string> RenderTypstPDF(const Context& ctx, const docgen::Document& document,
                                   const std::string& scenario_dir) {
  CompiledAssets assets = FetchTypstAssets(ctx, document, scenario_dir);
  return typst::Compile(ctx, document.typst, &assets);
}

// A failed compile still returns success and leaves PDFFile untouched; only failing to write a
// finished PDF is an error.
Status CompileTypstSibling(const std::string& documents_dir, const docgen::Document& document, DocumentRecord& record,
                           const std::string& scenario_dir) {
  auto [assets, stored] = StageTypstAssets(documents_dir, document, scenario_dir);
  // Set before compiling, so the stored pictures are recorded even when no PDF comes out.
  record.Assets = std::move(stored);
  // "customer/c1-card.typ" becomes "customer/c1-card.pdf"; a name without a dot keeps its whole
  // length.
  const std::string pdf_rel = record.File.substr(0, record.File.rfind('.')) + ".pdf";
  Result<std::string> pdf = typst::Compile(Context::Background(), document.typst, &assets);
  if (!pdf) {
    if (Is(pdf.error(), typst::ErrUnavailable)) {
      log::Default().Info("save documents: typst unavailable; persisting .typ without pdf", {{"file", record.File}});
    } else {
      log::Default().Error("save documents: compiling pdf; persisting .typ only",
                           {{"file", record.File}, {"error", pdf.error()}});
    }
    return {};
  }
  if (Status st = fsutil::WriteBytes(documents_dir + "/" + pdf_rel, *pdf); !st.ok()) {
    return printfmt::Errorf("writing document pdf %q: %w", pdf_rel, st.error());
  }
  // Set last, so the record never names a PDF that failed to be written.
  record.PDFFile = pdf_rel;
  return {};
}

}  // namespace ot::artifacts
