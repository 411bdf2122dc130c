#include "base/errors/fs_error.h"

#include <cerrno>
#include <cstring>

namespace ot {
namespace {

std::string ErrnoText(int code) {
  char buf[256];
  // The GNU strerror_r returns the text, which may or may not live in `buf`.
  std::string text = strerror_r(code, buf, sizeof buf);
  // Error texts start in lower case ("no such file or directory").
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] - 'A' + 'a');
  return text;
}

}  // namespace

std::string PathError::Error() const { return Op + " " + Path + ": " + ErrnoText(Code); }

std::string LinkError::Error() const { return Op + " " + Old + " " + New + ": " + ErrnoText(Code); }

Error PathFailure(std::string_view op, std::string_view path, int code) {
  PathError payload{std::string(op), std::string(path), code};
  if (code == ENOENT) return Error::TypedWrapping(std::move(payload), Error::From(ErrNotExist), "*fs.PathError");
  return Error::Typed(std::move(payload), "*fs.PathError");
}

Error LinkFailure(std::string_view op, std::string_view old_path, std::string_view new_path, int code) {
  LinkError payload{std::string(op), std::string(old_path), std::string(new_path), code};
  if (code == ENOENT) return Error::TypedWrapping(std::move(payload), Error::From(ErrNotExist), "*os.LinkError");
  return Error::Typed(std::move(payload), "*os.LinkError");
}

}  // namespace ot
