#include "plan/batch.h"

#include <optional>

#include "base/status.h"
#include "fs/holds.h"
#include "fs/lookup.h"
#include "sector/cdsector.h"

namespace repack {

namespace {

// A host file read by its path whenever its bytes are needed, so that a
// put of thousands of files does not hold thousands of files open. It
// must stay the file that was opened first, at the same length and time of
// last modification: a put reads it several times (its checksums, the
// journal, the writing, the check), and each must see the same bytes.
class HostFileOrigin : public Source::Origin {
 public:
  HostFileOrigin(std::string path, const FileInfo& opened) : path_(std::move(path)), opened_(opened) {}

  void read(std::uint64_t at, std::uint8_t* out, std::size_t length) const override {
    const FileHandle host = openHostFile(path_);
    const FileInfo now = host.statInfo(Status::HostFile);
    if (now.identity != opened_.identity || now.size != opened_.size || now.modified != opened_.modified ||
        !host.readAt(at, out, length, Status::HostFile)) {
      throw Failure(Status::HostFile, path_, "was replaced or changed while the put ran");
    }
  }

 private:
  std::string path_;
  FileInfo opened_;
};

struct HostData {
  Source data;
  std::int64_t modified = 0;  // nanoseconds since 1970
};

HostData openHost(const std::string& path, const Image& image) {
  const FileHandle host = openHostFile(path);
  const FileInfo opened = host.statInfo(Status::HostFile);
  if (opened.identity == identityOf(image.file())) throw Failure(Status::HostFile, path, "is the image itself");
  return HostData{Source::computed(std::make_shared<HostFileOrigin>(path, opened), opened.size), opened.modified};
}

// rsync's quick check: extract gives every file its record's time, to the
// second, which an edit changes.
bool sameSizeAndTime(const iso::Record& record, const HostData& host) {
  constexpr std::int64_t kNanosecondsPerSecond = 1000000000;
  return record.recorded && *record.recorded * kNanosecondsPerSecond == host.modified &&
         record.size == host.data.length();
}

// One failure for every path that names no regular file: itself when it
// is the only one, so that a put of one file says what it always said.
[[noreturn]] void refusePaths(const std::vector<Failure>& refused) {
  if (refused.size() == 1) throw refused.front();
  std::string reasons;
  for (const Failure& failure : refused) reasons += (reasons.empty() ? "" : "; ") + failure.reason();
  throw Failure(refused.front().status(), refused.front().file(),
                std::to_string(refused.size()) + " paths cannot be replaced: " + reasons);
}

std::vector<NodeRef> resolveAll(const iso::FileSystem& fs, const std::vector<Replacement>& replacements,
                                const std::string& imagePath) {
  std::vector<NodeRef> files;
  std::vector<Failure> refused;
  for (const Replacement& replacement : replacements) {
    try {
      files.push_back(findFile(fs, replacement.path, imagePath));
    } catch (const Failure& failure) {
      refused.push_back(failure);
    }
  }
  if (!refused.empty()) refusePaths(refused);
  for (std::size_t i = 0; i < files.size(); ++i) {
    for (std::size_t j = 0; j < i; ++j) {
      if (files[i] == files[j]) {
        throw Failure(Status::Other, imagePath, replacements[j].path + " and " + replacements[i].path + " name the same file");
      }
    }
  }
  return files;
}

void requireWholeSectors(const std::string& host, const Source& data) {
  const std::uint64_t length = data.length();
  if (length == 0 || length % cd::kXaSectorSize != 0) {
    throw Failure(Status::HostFile, host, "holds " + std::to_string(length) + " bytes, not a whole number (at least one) of " +
                                              std::to_string(cd::kXaSectorSize) + "-byte raw sectors");
  }
}

}  // namespace

Batch Batch::prepare(const Image& image, const iso::FileSystem& fs, const std::vector<Replacement>& replacements,
                     SkipUnchanged skip, bool wholeSectors) {
  const std::vector<NodeRef> files = resolveAll(fs, replacements, image.path());
  Batch batch;
  for (std::size_t i = 0; i < replacements.size(); ++i) {
    HostData host = openHost(replacements[i].host, image);
    if (wholeSectors) requireWholeSectors(replacements[i].host, host.data);
    const iso::Record& record = recordAt(fs, files[i]);
    if (skip == SkipUnchanged::BySizeAndTime && sameSizeAndTime(record, host)) {
      ++batch.unchanged_;
      ++batch.quickChecked_;
      continue;
    }
    if (skip != SkipUnchanged::Never && holds(image, record, host.data, wholeSectors)) {
      ++batch.unchanged_;
      continue;
    }
    batch.changed_.push_back(replacements[i]);
    batch.files_.push_back(PutFile{replacements[i].path, std::move(host.data), wholeSectors});
  }
  return batch;
}

std::uint64_t Batch::changedBytes() const {
  std::uint64_t bytes = 0;
  for (const PutFile& file : files_) bytes += file.data.length();
  return bytes;
}

}  // namespace repack
