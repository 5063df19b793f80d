#include "plan/batch.h"

#include <algorithm>
#include <optional>

#include "base/chunk.h"
#include "base/status.h"
#include "fs/form2.h"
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
// second, which an edit changes, and its size: the data's, or its whole
// sectors' where extract --raw wrote it so.
bool sameSizeAndTime(const Image& image, const iso::Record& record, const HostData& host) {
  constexpr std::int64_t kNanosecondsPerSecond = 1000000000;
  const std::uint64_t size = host.data.length();
  const bool wholeSectors = image.storesXaSectors() && size > 0 && size == record.sectors() * cd::kXaSectorSize;
  return record.recorded && *record.recorded * kNanosecondsPerSecond == host.modified &&
         (record.size == size || wholeSectors);
}

bool isWholeSectors(const Source& data) { return data.length() > 0 && data.length() % cd::kXaSectorSize == 0; }

std::string notWholeSectors(const Source& data) {
  return "holds " + std::to_string(data.length()) + " bytes, not a whole number (at least one) of " +
         std::to_string(cd::kXaSectorSize) + "-byte raw sectors";
}

// A file of Form 2 sectors has no 2048-byte form: a host of whole raw
// sectors can only mean those, any other host is refused.
bool takesWholeSectors(const Image& image, const iso::Record& record, const Replacement& replacement, const Source& data) {
  if (!isForm2File(image, record)) return false;
  if (!isWholeSectors(data)) {
    throw Failure(Status::Other, image.path(), replacement.path + " is a file of Mode 2 Form 2 (audio or video) sectors, "
                  "which have no 2048-byte form; put --raw writes such a file from its " + std::to_string(cd::kXaSectorSize) +
                  "-byte raw sectors, and " + replacement.host + " " + notWholeSectors(data));
  }
  return true;
}

// A multi-extent file is left as it is when the host holds its bytes
// already (an extracted tree put back with one file edited), and refused
// otherwise.
void requireHeldSections(const Image& image, const iso::FileSystem& fs, NodeRef file, const Replacement& replacement,
                         const Source& data, SkipUnchanged skip) {
  const std::vector<const iso::Record*> sections = fs.trees[file.tree].sectionsOf(file.node);
  if (skip != SkipUnchanged::Never && holdsSections(image, sections, data)) return;
  throw Failure(Status::Other, image.path(), "put does not replace " + replacement.path + ": it is recorded in several "
                "extents (a multi-extent file), which only get and extract copy out");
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

// Sectors whose two subheader copies differ are written as given, the
// first copy deciding each one's form: a line warns of them.
std::optional<std::string> subheaderWarning(const std::string& imagePath, const std::string& host, const Source& sectors) {
  constexpr std::size_t kCopy = 4;
  constexpr std::uint64_t kSectorsAtOnce = kChunkSize / cd::kXaSectorSize;
  const std::uint64_t count = sectors.length() / cd::kXaSectorSize;
  std::uint64_t differing = 0, first = 0;
  ChunkBuffer chunk(static_cast<std::size_t>(std::min(count, kSectorsAtOnce) * cd::kXaSectorSize));
  for (std::uint64_t done = 0; done < count; done += kSectorsAtOnce) {
    const std::uint64_t here = std::min(kSectorsAtOnce, count - done);
    sectors.read(done * cd::kXaSectorSize, chunk.data(), static_cast<std::size_t>(here * cd::kXaSectorSize));
    for (std::uint64_t i = 0; i < here; ++i) {
      const std::uint8_t* subheader = chunk.data() + i * cd::kXaSectorSize;
      if (std::equal(subheader, subheader + kCopy, subheader + kCopy)) continue;
      if (differing++ == 0) first = done + i;
    }
  }
  if (differing == 0) return std::nullopt;
  return "warning: " + imagePath + ": " + std::to_string(differing) + " of the " + std::to_string(count) + " raw sectors of " +
         host + " (the first is sector " + std::to_string(first) + ") carry two subheader copies that differ; they are "
         "written as given, the first copy deciding each sector's form";
}

void requireWholeSectors(const std::string& host, const Source& data) {
  if (!isWholeSectors(data)) throw Failure(Status::HostFile, host, notWholeSectors(data));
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
    if ((record.flags & iso::kFlagMultiExtent) != 0) {
      requireHeldSections(image, fs, files[i], replacements[i], host.data, skip);
      ++batch.unchanged_;
      continue;
    }
    if (skip == SkipUnchanged::BySizeAndTime && sameSizeAndTime(image, record, host)) {
      ++batch.unchanged_;
      ++batch.quickChecked_;
      continue;
    }
    const bool form2 = !wholeSectors && takesWholeSectors(image, record, replacements[i], host.data);
    if (skip != SkipUnchanged::Never && holds(image, record, host.data, wholeSectors || form2)) {
      ++batch.unchanged_;
      continue;
    }
    if (form2) {
      batch.notes_.push_back(image.path() + ": " + replacements[i].path + " is a file of Mode 2 Form 2 (audio or video) sectors: " +
                             replacements[i].host + " is taken as its " + std::to_string(host.data.length() / cd::kXaSectorSize) +
                             " raw sectors of " + std::to_string(cd::kXaSectorSize) + " bytes, as put --raw takes them");
    }
    if (wholeSectors || form2) {
      if (std::optional<std::string> warning = subheaderWarning(image.path(), replacements[i].host, host.data)) {
        batch.notes_.push_back(std::move(*warning));
      }
    }
    batch.changed_.push_back(replacements[i]);
    batch.files_.push_back(PutFile{replacements[i].path, std::move(host.data), wholeSectors || form2});
  }
  return batch;
}

std::uint64_t Batch::changedBytes() const {
  std::uint64_t bytes = 0;
  for (const PutFile& file : files_) bytes += file.data.length();
  return bytes;
}

}  // namespace repack
