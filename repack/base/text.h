// Text from an image or a host folder inside the tool's lines.
#pragma once

#include <string>

namespace repack {

// The text with the bytes a terminal would act on (control characters,
// a newline or a tab in a name an image gives) shown as \xNN, so that a
// name cannot split a message or a listing entry into several lines.
std::string oneLine(const std::string& text);

}  // namespace repack
