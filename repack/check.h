// The check after writing a put: the image, read afresh through its file
// systems, must give the replaced file exactly the new bytes.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "edit.h"
#include "plan.h"
#include "image.h"
#include "iso.h"

namespace repack {

// Every file of a put, read back from the image afresh (its structures
// read once); throws Failure(WriteFailed) saying what differs. `progress`
// follows the bytes compared.
void checkPuts(const std::string& imagePath, const std::vector<PutFile>& files, const ProgressCallback& progress);

// Whether the file's data in the image is `data`, compared a chunk at a
// time (a put leaves files that hold their new bytes already alone);
// `compared`, when set, gets the bytes of each chunk.
bool holdsData(const Image& image, const iso::Record& record, const Source& data,
               const std::function<void(std::uint64_t bytes)>& compared = {});

}  // namespace repack
