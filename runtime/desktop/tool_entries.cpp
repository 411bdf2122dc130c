#include "runtime/desktop/tool_entries.h"

#include <optional>
#include <utility>

#include "agentics/tooling/catalog/catalog.h"
#include "base/log/log.h"
#include "features/chat/library.h"

namespace ot::desktop {
namespace {

// The documentation library and the catalog whose tools read it: one owner, kept alive by every
// entry handed out, since the tools hold the library by address.
struct Tools {
  std::optional<chat::Library> Library{};
  std::shared_ptr<const toolcatalog::Catalog> Catalog{};
};

}  // namespace

mcp::Entries ToolEntries(std::shared_ptr<registry::Registry> lab, const std::string& chat_docs) {
  if (!lab) return {};
  auto tools = std::make_shared<Tools>();
  const std::string root = chat_docs.empty() ? "chatdocs/library" : chat_docs;
  std::optional<Error> library_err;
  if (Result<chat::Library> loaded = chat::Load(root); loaded.ok()) {
    tools->Library.emplace(std::move(*loaded));
  } else {
    log::Default().Error("chat documentation library unavailable", {{"root", root}, {"error", loaded.error()}});
    library_err = loaded.error();
  }
  Result<std::shared_ptr<const toolcatalog::Catalog>> catalog = toolcatalog::New(
      {.Lab = lab, .Library = tools->Library ? &*tools->Library : nullptr, .LibraryErr = library_err});
  if (!catalog.ok()) {
    log::Default().Error("the tool catalog", {{"error", catalog.error()}});
    return {};
  }
  tools->Catalog = *catalog;
  mcp::Entries entries;
  for (const std::shared_ptr<const tooling::Entry>& entry : tools->Catalog->All()) {
    entries.push_back(std::shared_ptr<const tooling::Entry>(tools, entry.get()));
  }
  return entries;
}

}  // namespace ot::desktop
