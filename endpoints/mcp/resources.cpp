/*
 * Publishes the widget pages of kWidgetAssets as MCP resources; a page's text is looked up at each
 * read, not when the list is built.
 */
#include <utility>

#include "endpoints/mcp/tools.h"
#include "endpoints/mcp/widget_files.h"

namespace ot::mcp {

std::optional<std::string_view> EmbeddedWidget(std::string_view path) { return widget_files::Files(path); }

std::vector<mcpserver::Resource> WidgetResources(WidgetFiles files) {
  std::vector<mcpserver::Resource> out;
  for (const WidgetAsset& asset : kWidgetAssets) {
    out.push_back(mcpserver::Resource{
        .URI = std::string(asset.URI),
        .Name = std::string(asset.URI),
        .Title = std::string(asset.Title),
        .Description = std::string(asset.Description),
        .MIMEType = std::string(kWidgetMIMEType),
        .Read = [files, asset](const mcpserver::CallRequest&) -> Result<mcpserver::ResourceContents> {
          // The lambda holds its own copies of the lookup and the asset, since it runs after
          // WidgetResources has returned. A missing page therefore shows up only on reading.
          std::optional<std::string_view> page = files(asset.File);
          if (!page) return Fail(Error::From(mcpserver::ErrResourceNotFound));
          return mcpserver::ResourceContents{
              .URI = std::string(asset.URI), .MIMEType = std::string(kWidgetMIMEType), .Text = std::string(*page)};
        }});
  }
  return out;
}

}  // namespace ot::mcp
