/*
 * Keeps the operator token on disk. UseAdminToken settles the file, making it when missing and
 * tightening its mode, while ReadAdminToken only reads. Both cap the read at kMaxSmallFileBytes
 * and trim white space, so a line break added by an editor does not change the token.
 */
#include "runtime/local/store/token.h"

#include <sys/stat.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <span>

#include "base/files/read_file.h"
#include "base/printfmt/printfmt.h"
#include "base/text/trim.h"
#include "core/filesystem/fsutil/fsutil.h"
#include "manage/laboratory/labidentity/labidentity.h"
#include "runtime/local/store/store.h"

namespace ot::localstore {

namespace {

Result<std::string> NewToken() {
  std::array<uint8_t, 32> bytes{};
  OT_RETURN_IF_ERROR(labidentity::SecureRandom(std::span<uint8_t>(bytes)));
  static constexpr char kHex[] = "0123456789abcdef";
  std::string token;
  token.reserve(bytes.size() * 2);
  // High four bits first: 0xa7 becomes 'a' then '7', so 32 bytes give 64 digits.
  for (uint8_t b : bytes) {
    token.push_back(kHex[b >> 4]);
    token.push_back(kHex[b & 0xf]);
  }
  return token;
}

}  // namespace

std::string TokenPath(const std::string& root) { return root + "/" + std::string(kTokenFile); }

Result<std::string> ReadAdminToken(const std::string& root) {
  Result<std::string> text = files::ReadFileInFolder(root, kTokenFile, kMaxSmallFileBytes);
  if (!text.ok()) return Fail(printfmt::Errorf("reading the operator token: %w", text.error()));
  // A file of white space gives an empty string here, not an error as in UseAdminToken.
  return std::string(text::TrimSpace(*text));
}

Result<std::string> UseAdminToken(const std::string& root, log::Logger& logger) {
  std::string path = TokenPath(root);
  Result<std::string> text = files::ReadFileInFolder(root, kTokenFile, kMaxSmallFileBytes);
  // Only a missing file leads to a new token; any other read failure is returned, so an existing
  // file is not overwritten.
  if (!text.ok() && Is(text.error(), files::ErrMissing)) {
    OT_ASSIGN_OR_RETURN(std::string token, NewToken());
    // Atomic, so a crash never leaves an empty file that would stop every later start.
    if (Status wrote = fsutil::WriteBytesWithMode(path, token, 0600); !wrote.ok()) {
      return Fail(printfmt::Errorf("reading the operator token: %w", wrote.error()));
    }
    return token;
  }
  if (!text.ok()) return Fail(printfmt::Errorf("reading the operator token: %w", text.error()));

  struct stat st {};
  // The mask covers read, write and execute for group and others: 0640 & 077 is 040 and gets
  // tightened, 0600 gives 0.
  if (::stat(path.c_str(), &st) == 0 && (st.st_mode & 077) != 0) {
    if (::chmod(path.c_str(), 0600) != 0) {
      return Fail(printfmt::Errorf("reading the operator token: chmod %s: %s", path, std::strerror(errno)));
    }
    logger.Warn("the operator token file was readable by others; its mode is now 0600", {{"path", path}});
  }
  std::string token(text::TrimSpace(*text));
  if (token.empty()) return Fail(printfmt::Errorf("the operator token file %s is empty", path));
  return token;
}

}  // namespace ot::localstore
