// The chat route group: the slash commands the interface offers in the chat box.
//
//   chat::Handlers chat{commands};            // null: a server built without a tool catalog
//   OT_RETURN_IF_ERROR(chat.RegisterRoutes(mux));
//
//   GET /chat/commands   {"commands": [{"name", "usage", "description"}, ...]} or {"commands": null}
//
// Read-only after construction; serves any number of requests at once.
#pragma once

#include <memory>

#include "agentics/tooling/slash.h"
#include "base/errors/status.h"
#include "base/http/mux.h"

namespace ot::chat {

class Handlers {
 public:
  explicit Handlers(std::shared_ptr<const tooling::Commands> commands) : commands_(std::move(commands)) {}
  Status RegisterRoutes(http::Mux& mux) const;

 private:
  void ListCommands(http::ResponseWriter& w, const http::Request& r) const;
  std::shared_ptr<const tooling::Commands> commands_;
};

}  // namespace ot::chat
