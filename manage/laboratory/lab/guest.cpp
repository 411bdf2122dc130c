#include <array>
#include <cstdint>

#include "base/printfmt/printfmt.h"
#include "data/models/errors.h"
#include "manage/laboratory/lab/internal.h"
#include "manage/laboratory/lab/lab.h"
#include "manage/laboratory/labidentity/labidentity.h"

namespace ot::lab {

namespace {

constexpr std::string_view kBase32 = "abcdefghijklmnopqrstuvwxyz234567";
constexpr size_t kKeyBytes = 20;  // 160 bits: exactly 32 base32 characters, no padding

}  // namespace

Result<std::string> NewGuestKey() {
  std::array<uint8_t, kKeyBytes> bytes{};
  if (Status drawn = labidentity::SecureRandom(bytes); !drawn.ok()) {
    return Fail(printfmt::Errorf("guest link: generating key: %w", drawn.error()));
  }
  std::string encoded;
  uint32_t buffer = 0;
  int bits = 0;
  for (uint8_t byte : bytes) {
    buffer = (buffer << 8) | byte;
    bits += 8;
    while (bits >= 5) {
      bits -= 5;
      encoded += kBase32[(buffer >> bits) & 31];
    }
  }
  std::string key;
  for (size_t i = 0; i < encoded.size(); i += 8) {
    if (!key.empty()) key += '-';
    key += encoded.substr(i, 8);
  }
  return key;
}

Result<models::GuestLink> Service::CreateGuestLink(const Context& ctx, const models::Lab& record,
                                                   const models::Actor& a, const models::ScenarioID& scenario) const {
  OT_RETURN_IF_ERROR(RequireSignedIn(a));
  OT_RETURN_IF_ERROR(RequireMember(record, a));
  // The stores read ready rows only.
  OT_ASSIGN_OR_RETURN(models::Scenario row, deps_.Scenarios->GetByID(ctx, scenario));
  OT_ASSIGN_OR_RETURN(models::Workbench workbench, deps_.Workbenches->GetByID(ctx, row.WorkbenchID));
  if (workbench.ID != row.WorkbenchID || workbench.LabID != record.ID) return Fail(Error::From(models::ErrNotFound));
  OT_ASSIGN_OR_RETURN(std::string key, NewGuestKey());
  // The store refuses anything but a ready scenario of the lab's ready published workbench.
  return deps_.GuestLinks->Create(ctx, record.ID, row.ID, key);
}

Result<std::vector<models::GuestLink>> Service::GuestLinks(const Context& ctx, const models::Lab& record,
                                                           const models::Actor& a) const {
  OT_RETURN_IF_ERROR(RequireMember(record, a));
  return deps_.GuestLinks->ListByParentID(ctx, record.ID);
}

Status Service::DeleteGuestLink(const Context& ctx, const models::Lab& record, const models::Actor& a,
                                std::string_view key) const {
  OT_RETURN_IF_ERROR(RequireSignedIn(a));
  OT_ASSIGN_OR_RETURN(std::vector<models::GuestLink> links, GuestLinks(ctx, record, a));
  for (const models::GuestLink& link : links) {
    if (link.Key == key) return deps_.GuestLinks->DeleteByID(ctx, link.ID);  // byte for byte
  }
  return {};
}

}  // namespace ot::lab
