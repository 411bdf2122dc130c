/*
 * Turns the URL strings of asset fields into picture objects that templates still print as the
 * URL, and gets the picture back out of a template value. WrapImageFields picks the fields from
 * the configured state machine and rewrites the matching strings in the caller's maps, taking the
 * number from the URL itself. AsImage is the way back for code that needs more than the text.
 */
#include "features/docgen/image.h"

#include <charconv>

#include "core/engine/model/config.h"

namespace ot::docgen {

tmpl::Value MakeImage(ImageURL image) {
  return tmpl::Value(std::shared_ptr<const tmpl::Object>(std::make_shared<const ImageValue>(std::move(image))));
}

// The result points into the object held by the value, so it must not be used after that object is
// gone.
const ImageURL* AsImage(const tmpl::Value& value) {
  if (value.kind() != tmpl::Value::Kind::kObject) return nullptr;
  const auto* image = dynamic_cast<const ImageValue*>(&value.object());
  return image == nullptr ? nullptr : &image->image();
}

int64_t AssetIndexFromURL(std::string_view url) {
  // The query goes first because it may itself contain slashes, dots or dashes that would mislead
  // the searches below.
  url = url.substr(0, url.find_first_of("?#"));
  if (auto slash = url.rfind('/'); slash != std::string_view::npos) url.remove_prefix(slash + 1);
  if (auto dot = url.rfind('.'); dot != std::string_view::npos) url = url.substr(0, dot);
  auto dash = url.rfind('-');
  if (dash == std::string_view::npos) return 0;
  std::string_view digits = url.substr(dash + 1);
  int64_t v = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  // The whole rest must be a number: "photo-7a" stops early and gives 0, as does a number too
  // large for 64 bits.
  if (ec != std::errc() || end != digits.data() + digits.size() || digits.empty()) return 0;
  return v;
}

void WrapImageFields(const model::Config* config, std::string_view entity, std::vector<tmpl::Value::Map>& instances) {
  if (config == nullptr) return;
  const model::StateMachine* machine = config->GetStateMachine(entity);
  if (machine == nullptr) return;
  for (const model::Field& field : machine->Fields) {
    if (field.Func != "asset") continue;
    // Shared by all pictures of this field. An unknown album leaves it null, and the values are
    // wrapped all the same.
    std::shared_ptr<const model::AssetSpec> spec;
    if (config->Assets) {
      if (auto it = config->Assets->find(field.Album); it != config->Assets->end()) {
        spec = std::make_shared<const model::AssetSpec>(it->second);
      }
    }
    for (tmpl::Value::Map& instance : instances) {
      auto it = instance.find(field.Name);
      // Values that are already pictures are not strings, so a second pass leaves them alone.
      if (it == instance.end() || it->second.kind() != tmpl::Value::Kind::kString ||
          it->second.string_value().empty()) {
        continue;
      }
      const std::string url = it->second.string_value();
      it->second = MakeImage(ImageURL{url, spec, AssetIndexFromURL(url)});
    }
  }
}

}  // namespace ot::docgen
