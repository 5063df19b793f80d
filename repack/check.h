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

// Throws Failure(WriteFailed) saying what the image read back differs in.
void checkPut(const std::string& imagePath, const std::string& path, const Source& data);
// The same for every file of a put of several, reading the image's
// structures once; `progress` follows the bytes compared.
void checkPuts(const std::string& imagePath, const std::vector<PutFile>& files, const ProgressCallback& progress);

// Whether the file's data in the image is `data`, compared a chunk at a
// time (a put leaves files that hold their new bytes already alone);
// `compared`, when set, gets the bytes of each chunk.
bool holdsData(const Image& image, const iso::Record& record, const Source& data,
               const std::function<void(std::uint64_t bytes)>& compared = {});

}  // namespace repack
