/*
 * Answers GET /chat/commands with the command catalog as JSON, going from the catalog's list
 * through the Record specialisations below to apicore::WriteJSON.
 */
#include "endpoints/api/chat/handlers.h"

#include <string>
#include <tuple>
#include <vector>

#include "base/canonjson/json.h"
#include "base/jsonrecord/record.h"
#include "endpoints/api/apicore/respond.h"

namespace ot::chat {
namespace {

struct CommandList {
  std::vector<tooling::Command> Commands{};
};

}  // namespace
}  // namespace ot::chat

namespace ot::jsonrecord {

// Both specialisations must stand before ListCommands, where WriteJSON needs them for CommandList
// and, through its vector, for Command.
template <>
struct Record<tooling::Command> {
  using R = tooling::Command;
  static constexpr std::string_view kName = "tooling.Command";
  static constexpr auto kFields =
      std::tuple{Field("name", &R::Name), Field("usage", &R::Usage), Field("description", &R::Description)};
};
template <>
struct Record<chat::CommandList> {
  using R = chat::CommandList;
  static constexpr std::string_view kName = "chat.CommandList";
  static constexpr auto kFields = std::tuple{Field("commands", &R::Commands)};
};

}  // namespace ot::jsonrecord

namespace ot::chat {

// The route keeps this, so the Handlers object must outlive the mux's use of it.
Status Handlers::RegisterRoutes(http::Mux& mux) const {
  return mux.Handle("GET /chat/commands",
                    [this](http::ResponseWriter& w, const http::Request& r) { ListCommands(w, r); });
}

void Handlers::ListCommands(http::ResponseWriter& w, const http::Request&) const {
  // A null commands_ and a catalog that lists nothing both give an empty vector here, and so both
  // end in the null answer.
  CommandList list{.Commands = commands_ ? commands_->List() : std::vector<tooling::Command>{}};
  // No commands (no catalog behind the server) is written as null, as the interface expects.
  if (list.Commands.empty()) return apicore::WriteJSON(w, 200, canonjson::Value::Object{{"commands", nullptr}});
  apicore::WriteJSON(w, 200, list);
}

}  // namespace ot::chat
