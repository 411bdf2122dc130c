// Whether a file name that a document gives stays inside the document's folder.
//
//   IsLocalReference("data/menu.jsonl");     // true
//   IsLocalReference("a/../b.jsonl");         // true: resolves to b.jsonl
//   IsLocalReference("../shared.jsonl");      // false: above the folder
//   IsLocalReference("/etc/passwd");          // false: absolute
//
// Judged on the text alone: links are not resolved here.
#pragma once

#include <string_view>

namespace ot::files {

// True when `name` is not empty, holds no NUL byte (the file layer would cut the path there, so
// "..\0/x" would become ".."), has no root, and does not lead above the folder once "." and ".."
// steps are resolved.
bool IsLocalReference(std::string_view name);

}  // namespace ot::files
