#include "write/check.h"

#include <algorithm>
#include <optional>

#include "base/status.h"
#include "fs/holds.h"
#include "fs/iso.h"
#include "fs/lookup.h"
#include "fs/udftree.h"
#include "platform/interrupt.h"
#include "sector/image.h"

namespace repack {

namespace {

// A bridge image's UDF tree, read afresh (once, for the first file), must
// give the file the new data too.
void checkUdfResult(const Image& image, const iso::FileSystem& fs, std::optional<UdfTree>& udf, const std::string& path,
                    const iso::Record& record, const Source& data) {
  if (!fs.hasUdf) return;
  if (!udf) udf = UdfTree::open(image);
  if (!udf->holds(udf->locate(path, record.extent, record.size), data)) {
    throw Failure(Status::WriteFailed, image.path(), "the check after writing read back other data through UDF than written");
  }
}

}  // namespace

void checkPuts(const std::string& imagePath, const std::vector<PutFile>& files, const ProgressCallback& progress) {
  std::uint64_t total = 0, done = 0;
  for (const PutFile& file : files) total += file.data.length();
  try {
    const Image image = Image::open(imagePath);
    const iso::FileSystem fs = iso::FileSystem::read(image);
    std::optional<UdfTree> udf;
    for (const PutFile& file : files) {
      const iso::Record& record = recordAt(fs, findFile(fs, file.path, imagePath));
      const auto compared = [&](std::uint64_t bytes) {
        if (progress) progress(done += bytes, total);
        stopIfInterrupted();
      };
      if (!holds(image, record, file.data, file.wholeSectors, compared)) {
        throw Failure(Status::WriteFailed, imagePath, "the check after writing read back other data than written" +
                                                          std::string(files.size() > 1 ? " for " + file.path : ""));
      }
      if (!file.wholeSectors) checkUdfResult(image, fs, udf, file.path, record, file.data);
    }
  } catch (const Damage& damage) {
    throw Failure(Status::WriteFailed, imagePath, std::string("the check after writing found damage: ") + damage.what());
  } catch (const Unsupported& unsupported) {
    throw Failure(Status::WriteFailed, imagePath, std::string("the check after writing failed: ") + unsupported.what());
  } catch (const Failure& failure) {
    if (failure.status() == Status::WriteFailed || failure.status() == Status::HostFile) throw;
    throw Failure(Status::WriteFailed, imagePath, std::string("the check after writing failed: ") + failure.what());
  }
}

}  // namespace repack
