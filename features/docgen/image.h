// Pictures among entity fields: a field whose values come from an asset album holds the
// picture's URL; before rendering it is wrapped into an ImageURL, which prints as its URL.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/template/value.h"
#include "core/engine/model/asset.h"

namespace ot::model {
struct Config;
}

namespace ot::docgen {

struct ImageURL {
  std::string URL;
  std::shared_ptr<const model::AssetSpec> Spec;  // the album, or none
  int64_t Index = 0;                             // the asset's number in its album, 0 when unknown
};

// The template value of a picture: an object printing as its URL.
class ImageValue : public tmpl::Object {
 public:
  explicit ImageValue(ImageURL image) : image_(std::move(image)) {}
  std::string String() const override { return image_.URL; }
  std::string TypeName() const override { return "docgen.ImageURL"; }
  const ImageURL& image() const { return image_; }

 private:
  ImageURL image_;
};

tmpl::Value MakeImage(ImageURL image);
// The picture a value holds, or null.
const ImageURL* AsImage(const tmpl::Value& value);

// Replaces, in place, the non-empty texts of the entity kind's asset fields by pictures. No
// scenario, or no such machine: nothing happens.
void WrapImageFields(const model::Config* config, std::string_view entity, std::vector<tmpl::Value::Map>& instances);

// The asset number at the end of a URL's file name ("photos/photo-07.png?x=1" gives 7), or 0.
int64_t AssetIndexFromURL(std::string_view url);

}  // namespace ot::docgen
