// The system's text for an error number as Go prints it: "broken pipe", "no such file or
// directory" (the C library's text with its first letter in lower case).
#pragma once

#include <string>

namespace ot::desktop {

std::string SystemText(int code);

}  // namespace ot::desktop
