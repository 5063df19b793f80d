// The files of one put, from the PATH HOSTFILE pairs a user gave to the
// requests the planner takes and the checks after writing: every path
// resolved and every host file opened before anything is planned.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "fs/iso.h"
#include "plan/put.h"
#include "sector/image.h"

namespace repack {

// Which files of a put are left alone because the image holds their new
// bytes already.
enum class SkipUnchanged {
  Never,          // a put of one file always writes
  ByBytes,        // those whose data in the image is the same, compared byte for byte
  BySizeAndTime,  // those whose size and modification time equal their record's, unread; the others by bytes
};

class Batch {
 public:
  // Resolves every path, throwing one Failure that names every path that
  // names no regular file; then opens every host file (Failure(HostFile)).
  // Files left alone as `skip` says are left out. With `wholeSectors`
  // every host file holds raw Mode 2 sectors, which must be whole
  // (Failure(HostFile) otherwise); without, the host of a file of Form 2
  // sectors (isForm2File) does, as extract --raw writes it, and a host of
  // another size is refused (Failure(Other)). A multi-extent file is
  // refused (Failure(Other)).
  static Batch prepare(const Image& image, const iso::FileSystem& fs, const std::vector<Replacement>& replacements,
                       SkipUnchanged skip, bool wholeSectors = false);

  const std::vector<Replacement>& changed() const { return changed_; }
  std::size_t unchangedCount() const { return unchanged_; }
  std::size_t quickCheckedCount() const { return quickChecked_; }  // of those, the ones left unread
  std::uint64_t changedBytes() const;
  const std::vector<PutFile>& files() const { return files_; }
  // A line for each changed file of Form 2 sectors taken whole unasked,
  // and a warning for raw sectors whose two subheader copies differ.
  const std::vector<std::string>& notes() const { return notes_; }

 private:
  std::vector<Replacement> changed_;
  std::vector<PutFile> files_;  // the new data of each changed file, in the same order
  std::vector<std::string> notes_;
  std::size_t unchanged_ = 0;
  std::size_t quickChecked_ = 0;
};

}  // namespace repack
