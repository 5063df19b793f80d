// The check after writing a put: the image, read afresh through its file
// systems, must give the replaced file exactly the new bytes.
#pragma once

#include <string>

#include "edit.h"

namespace repack {

// Throws Failure(WriteFailed) saying what the image read back differs in.
void checkPut(const std::string& imagePath, const std::string& path, const Source& data);

}  // namespace repack
