#include "agentics/workflows/runner.h"

#include <nlohmann/json.hpp>

#include "base/printfmt/printfmt.h"

namespace ot::workflows {
namespace {

using Json = nlohmann::json;

Result<prompts::Value> ValueOf(const Json& item) {
  if (!item.is_object()) return Fail(Error::New("a prompt is not an object"));
  prompts::Value value;
  auto text = [&](const char* key) {
    auto it = item.find(key);
    return it != item.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  value.Text = text("text");
  value.Name = text("name");
  value.Source = text("source");
  value.Hash = text("hash");
  if (auto it = item.find("contract_version"); it != item.end() && it->is_number_integer()) {
    value.ContractVersion = it->get<int>();
  }
  if (auto it = item.find("langfuse_version"); it != item.end() && it->is_number_integer()) {
    value.Version = it->get<int64_t>();
  }
  return value;
}

Result<prompts::Set> SetOf(const Json& object) {
  if (!object.is_object()) return Fail(Error::New("the prompt set is not an object"));
  prompts::Set set;
  for (const auto& [name, item] : object.items()) {
    OT_ASSIGN_OR_RETURN(set[name], ValueOf(item));
  }
  return set;
}

}  // namespace

models::RawJSON PromptSnapshot(const prompts::Set& set) {
  Json prompts_json = Json::object();
  for (const auto& [name, value] : set) prompts_json[name] = prompts::ToJSON(value);
  Json snapshot = {{"prompts", std::move(prompts_json)}, {"version", 1}};
  return models::RawJSON(snapshot.dump());
}

Result<prompts::Set> DecodePromptSet(std::string_view status, const models::RawJSON& result) {
  Json parsed = Json::parse(result.String(), nullptr, false);
  if (parsed.is_discarded()) return Fail(Error::New("decoding pinned prompt set: the result is not JSON"));
  if (status == "prompts") {
    Result<prompts::Set> set = SetOf(parsed);
    if (!set.ok()) return Fail(printfmt::Errorf("decoding pinned prompt set: %w", set.error()));
    return set;
  }
  if (!parsed.is_object()) return Fail(Error::New("decoding pinned prompt set: the snapshot is not an object"));
  int64_t version = 0;
  if (auto it = parsed.find("version"); it != parsed.end() && it->is_number_integer()) version = it->get<int64_t>();
  if (version != 1) return Fail(printfmt::Errorf("unsupported prompt snapshot version %d", version));
  auto prompts_it = parsed.find("prompts");
  if (prompts_it == parsed.end()) return Fail(Error::New("decoding pinned prompt set: the snapshot has no prompts"));
  Result<prompts::Set> set = SetOf(*prompts_it);
  if (!set.ok()) return Fail(printfmt::Errorf("decoding pinned prompt set: %w", set.error()));
  return set;
}

}  // namespace ot::workflows
