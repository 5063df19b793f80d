// The check after writing a put: the image, read afresh through its file
// systems, must give the replaced file exactly the new bytes.
#pragma once

#include <string>
#include <vector>

#include "base/edit.h"
#include "fs/iso.h"
#include "plan/plan.h"
#include "sector/image.h"

namespace repack {

// Every file of a put, read back from the image afresh (its structures
// read once); throws Failure(WriteFailed) saying what differs. `progress`
// follows the bytes compared.
void checkPuts(const std::string& imagePath, const std::vector<PutFile>& files, const ProgressCallback& progress);

}  // namespace repack
