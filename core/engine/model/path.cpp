/*
 * Builds the text form of a bracket read's source, appending SourceKey only for payload and sender
 * sources.
 */
#include "core/engine/model/path.h"

namespace ot::model {

std::string BracketExpr::SourceRef() const {
  switch (Source) {
    case BracketSource::kFromSelf:
      return "self";
    case BracketSource::kFromPayload:
      return "payload." + SourceKey;
    case BracketSource::kFromSender:
      return "sender." + SourceKey;
  }
  return "";
}

}  // namespace ot::model
