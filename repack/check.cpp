#include "check.h"

#include <algorithm>

#include "image.h"
#include "iso.h"
#include "lookup.h"
#include "status.h"
#include "udfupdate.h"

namespace repack {

namespace {

// A bridge image's UDF tree, read afresh, must give the file the new data too.
void checkUdfResult(const Image& image, const iso::FileSystem& fs, const std::string& path, const iso::Record& record,
                    const Source& data) {
  if (!fs.hasUdf) return;
  UdfUpdate udf = UdfUpdate::open(image);
  udf.locate(path, record.extent, record.size);
  if (!udf.holds(data)) {
    throw Failure(Status::WriteFailed, image.path(), "the check after writing read back other data through UDF than written");
  }
}

}  // namespace

// Compares a chunk at a time, so that a large file is never held whole.
bool holdsData(const Image& image, const iso::Record& record, const Source& data,
               const std::function<void(std::uint64_t bytes)>& compared) {
  if (record.size != data.length() || !image.hasSectors(record.extent, record.sectors())) return false;
  bool same = true;
  image.forEachChunk(std::uint64_t{record.extent} * kSectorSize, record.size,
                     [&](std::uint64_t at, const std::uint8_t* bytes, std::size_t length) {
                       if (!same) return;
                       same = data.sameAs(at, bytes, length);
                       if (compared) compared(length);
                     });
  return same;
}

void checkPuts(const std::string& imagePath, const std::vector<PutFile>& files, const ProgressCallback& progress) {
  std::uint64_t total = 0, done = 0;
  for (const PutFile& file : files) total += file.data.length();
  try {
    const Image image = Image::open(imagePath);
    const iso::FileSystem fs = iso::FileSystem::read(image);
    for (const PutFile& file : files) {
      const iso::Record& record = recordAt(fs, findFile(fs, file.path, imagePath));
      if (!holdsData(image, record, file.data, [&](std::uint64_t bytes) {
            if (progress) progress(done += bytes, total);
          })) {
        throw Failure(Status::WriteFailed, imagePath, "the check after writing read back other data than written" +
                                                          std::string(files.size() > 1 ? " for " + file.path : ""));
      }
      checkUdfResult(image, fs, file.path, record, file.data);
    }
  } catch (const Damage& damage) {
    throw Failure(Status::WriteFailed, imagePath, std::string("the check after writing found damage: ") + damage.what());
  } catch (const Unsupported& unsupported) {
    throw Failure(Status::WriteFailed, imagePath, std::string("the check after writing failed: ") + unsupported.what());
  } catch (const Failure& failure) {
    if (failure.status() == Status::WriteFailed) throw;
    throw Failure(Status::WriteFailed, imagePath, std::string("the check after writing failed: ") + failure.what());
  }
}

}  // namespace repack
