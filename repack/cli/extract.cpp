#include "cli/extract.h"

#include <algorithm>
#include <map>
#include <optional>

#include "base/status.h"
#include "base/text.h"
#include "fs/form2.h"
#include "fs/lookup.h"
#include "sector/cdsector.h"
#include "sector/rawsector.h"

namespace repack {

namespace {

constexpr const char* kMissingSection = "its record announces a next section (a multi-extent file) that its directory does not hold";

// Why a name cannot be made inside its folder, or nothing.
std::optional<std::string> badName(const std::string& name) {
  if (name.empty()) return "its name is empty";
  if (name == "." || name == "..") return "its name \"" + name + "\" names a folder itself";
  if (name.find('/') != std::string::npos || name.find('\\') != std::string::npos) {
    return std::string("its name holds a '/' or '\\'");
  }
  if (name.find('\0') != std::string::npos) return std::string("its name holds a NUL byte");
  return std::nullopt;
}

class Extraction {
 public:
  Extraction(const Image& image, const iso::Tree& tree, const LongerUdfFiles& udf, Output& out, Progress& progress,
             bool form2AsSectors)
      : image_(image), tree_(tree), udf_(udf), out_(out), progress_(progress), form2AsSectors_(form2AsSectors),
        totalBytes_(fileBytes()) {}

  // Walks the tree with a stack of the folders open on the way down rather
  // than by recursion: a crafted image may nest directories deeper than the
  // program's stack reaches.
  ExtractTotals run(Folder root) {
    std::vector<Level> levels;
    levels.push_back(Level{0, std::move(root), 0, {}, std::nullopt});
    while (!levels.empty()) {
      Level& level = levels.back();
      const std::vector<int>& entries = tree_.nodes[static_cast<std::size_t>(level.directory)].children;
      if (level.next == entries.size()) {
        // Its entries are written: only now does its time stay as recorded.
        if (level.recorded) level.folder.setModifiedTime(*level.recorded);
        levels.pop_back();
        continue;
      }
      const int entry = entries[level.next++];
      if (!admitted(level, entry)) continue;
      const iso::Record& record = tree_.recordOf(entry);
      if (!record.isDirectory()) {
        extractFile(level.directory, entry, level.folder);
        continue;
      }
      std::optional<Folder> sub = level.folder.makeFolder(record.plainName(), Status::HostFile);
      if (!sub) {
        skip(level.directory, record.plainName(), "something of that name is there already");
        continue;
      }
      levels.push_back(Level{entry, std::move(*sub), 0, {}, record.recorded});
    }
    return totals_;
  }

 private:
  // A directory being extracted: its host folder and how far its entries are written.
  struct Level {
    int directory;
    Folder folder;
    std::size_t next;
    std::map<std::string, std::string> taken;  // folded name -> the name that took it
    std::optional<std::int64_t> recorded;
  };

  std::uint64_t fileBytes() const {
    std::uint64_t bytes = 0;
    for (const iso::Node& node : tree_.nodes) bytes += node.record.isRegularFile() ? node.record.size : 0;
    return bytes;
  }

  // Why the entry's record cannot become a host file or folder, or nothing.
  std::optional<std::string> unsupported(int entry) const {
    const iso::Record& record = tree_.recordOf(entry);
    if (record.isDirectory()) return std::nullopt;
    if (record.symlink) return std::string("it is a symbolic link");
    if ((record.flags & iso::kFlagAssociated) != 0) return std::string("it is an associated file");
    if (!record.isRegularFile()) return std::string("it is a device, FIFO or socket");
    if (record.namesAudioTrack()) return std::string(kAudioTrackEntry);
    const std::vector<const iso::Record*> sections = tree_.sectionsOf(entry);
    for (std::size_t i = 0; i < sections.size(); ++i) {
      const iso::Record& section = *sections[i];
      if (section.unitSize != 0 || section.gap != 0 || section.extAttrLength != 0) {
        return std::string("it is recorded interleaved or with an extended attribute record");
      }
      if (!image_.hasSectors(section.extent, section.sectors())) return std::string("its data lies past the end of the image");
      if (i + 1 == sections.size() && (section.flags & iso::kFlagMultiExtent) != 0) return std::string(kMissingSection);
      if (i + 1 < sections.size() && section.size % kSectorSize != 0) {
        return std::string("a section of it other than the last does not fill whole sectors");
      }
    }
    return std::nullopt;
  }

  void skip(int directory, const std::string& name, const std::string& reason) {
    const std::string parent = directory == 0 ? "" : tree_.pathOf(directory);
    out_ << "warning: " << Printable(image_.path()) << ": " << Printable(parent + "/" + name) << " not extracted: "
         << Printable(reason) << "\n";
    ++totals_.skipped;
  }

  // Whether the entry may be written into its folder; else it is skipped.
  bool admitted(Level& level, int entry) {
    const iso::Node& node = tree_.nodes[static_cast<std::size_t>(entry)];
    const std::string name = node.record.plainName();
    if (node.highestVersion >= 0) {
      skip(level.directory, node.record.displayName(),
           tree_.recordOf(node.highestVersion).displayName() + " is the highest version, which takes the name " + name);
      return false;
    }
    std::optional<std::string> reason = badName(name);
    if (!reason) reason = nameRefusedByHost(name);
    if (!reason) reason = unsupported(entry);
    const auto earlier = level.taken.find(lowerAscii(name));
    if (!reason && earlier != level.taken.end()) reason = "its name differs from " + earlier->second + " only in letter case";
    if (reason) {
      skip(level.directory, name, *reason);
      return false;
    }
    level.taken.emplace(lowerAscii(name), name);
    return true;
  }

  CopyForm formOf(const std::vector<const iso::Record*>& sections) const {
    if (!form2AsSectors_) return CopyForm::Data;
    const std::optional<bool> form2 = form2ByAttributes(image_, sections);
    if (!form2) return CopyForm::ByItsSectors;
    return *form2 ? CopyForm::WholeSectors : CopyForm::Data;
  }

  void extractFile(int directory, int entry, const Folder& folder) {
    const iso::Record& record = tree_.recordOf(entry);
    const std::string name = record.plainName();
    // The file takes its name only once whole: a failure or a stop
    // signal leaves no part of it that would pass for the whole.
    std::optional<NewFile> file = folder.makeFile(name, Status::HostFile);
    if (!file) return skip(directory, name, "something of that name is there already");
    const std::vector<const iso::Record*> sections = tree_.sectionsOf(entry);
    // Progress goes by the recorded sizes, which whole sectors outgrow.
    const std::uint64_t progressBefore = progressed_;
    const std::uint64_t recorded = tree_.sizeOf(entry);
    const auto advanced = [&](std::uint64_t bytes) {
      progressed_ = std::min(progressBefore + recorded, progressed_ + bytes);
      progress_.update(progressed_, totalBytes_, Progress::Phase::Writing);
    };
    const std::string path = tree_.pathOf(entry);
    std::uint64_t copied = 0;
    try {
      if (const std::optional<udf::FileEntry> longer = udf_.of(path, sections)) {
        out_ << Printable(LongerUdfFiles::note(image_.path(), path, recorded, *longer)) << "\n";
        copied = udf_.copy(*longer, file->file(), advanced);
      } else {
        copied = copyOut(image_, path, sections, formOf(sections), file->file(), advanced);
      }
      progressed_ = progressBefore + recorded;
    } catch (const raw::Form2Sector& unreadable) {
      file.reset();
      return skip(directory, name, std::string(unreadable.what()) + "; extract --raw writes such files as raw sectors");
    } catch (const Unsupported& unreadable) {
      // Audio sectors of a raw image: the rest is still extracted.
      file.reset();
      return skip(directory, name, unreadable.what());
    }
    if (record.recorded) file->file().setModifiedTime(*record.recorded);
    if (!file->name(Status::HostFile)) {
      return skip(directory, name, "something of that name came to stand there while it was written");
    }
    totals_.bytes += copied;
    ++totals_.files;
  }

  const Image& image_;
  const iso::Tree& tree_;
  const LongerUdfFiles& udf_;
  Output& out_;
  Progress& progress_;
  const bool form2AsSectors_;
  const std::uint64_t totalBytes_;
  std::uint64_t progressed_ = 0;
  ExtractTotals totals_;
};

// A file whose records carry no XA attributes, copied in one read of its
// sectors: as data until its first Form 2 sector, and from there as whole
// sectors, the few before that one read again whole.
class DecidingCopy {
 public:
  DecidingCopy(const Image& image, const std::vector<const iso::Record*>& sections, FileHandle& output,
               const std::function<void(std::uint64_t bytes)>& advanced)
      : image_(image), sections_(sections), output_(output), advanced_(advanced) {}

  // The bytes the file holds at the end.
  std::uint64_t run() {
    for (const iso::Record* section : sections_) {
      std::uint64_t dataLeft = section->size;
      image_.forEachXaChunk(section->extent, section->sectors(), [&](std::uint64_t, const std::uint8_t* bytes, std::size_t count) {
        std::size_t gathered = 0;
        for (std::size_t i = 0; i < count && !whole_; ++i) {
          const std::uint8_t* sector = bytes + i * cd::kXaSectorSize;
          if ((sector[kSubmodeInXa] & cd::kSubmodeForm2) != 0) {
            rewriteWhole();  // this chunk is written whole below
            break;
          }
          const auto length = static_cast<std::size_t>(std::min<std::uint64_t>(kSectorSize, dataLeft));
          std::copy_n(sector + kDataInXa, length, data_.data() + gathered);
          gathered += length;
          dataLeft -= length;
        }
        if (whole_) {
          output_.writeAt(sectors_ * cd::kXaSectorSize, bytes, count * cd::kXaSectorSize, Status::HostFile);
        } else {
          output_.writeAt(dataBytes_, data_.data(), gathered, Status::HostFile);
          dataBytes_ += gathered;
        }
        sectors_ += count;
        advanced_(count * kSectorSize);
      });
    }
    return whole_ ? sectors_ * cd::kXaSectorSize : dataBytes_;
  }

 private:
  static constexpr std::size_t kSubmodeInXa = cd::kSubmodeAt - cd::kSubheaderAt;
  static constexpr std::size_t kDataInXa = cd::kMode2DataAt - cd::kSubheaderAt;

  // The sectors copied as data so far, whole over their data.
  void rewriteWhole() {
    whole_ = true;
    std::uint64_t left = sectors_, at = 0;
    for (const iso::Record* section : sections_) {
      const std::uint64_t count = std::min(left, section->sectors());
      if (count == 0) break;
      image_.forEachXaChunk(section->extent, count, [&](std::uint64_t, const std::uint8_t* bytes, std::size_t sectors) {
        output_.writeAt(at, bytes, sectors * cd::kXaSectorSize, Status::HostFile);
        at += sectors * cd::kXaSectorSize;
      });
      left -= count;
    }
  }

  const Image& image_;
  const std::vector<const iso::Record*>& sections_;
  FileHandle& output_;
  const std::function<void(std::uint64_t bytes)>& advanced_;
  ChunkBuffer data_{kChunkSize};  // a chunk's data, gathered from its sectors
  bool whole_ = false;
  std::uint64_t sectors_ = 0;    // of the file, copied so far
  std::uint64_t dataBytes_ = 0;  // written as data while no Form 2 sector came
};

}  // namespace

std::uint64_t copyOut(const Image& image, const std::string& name, const std::vector<const iso::Record*>& sections,
                      CopyForm form, FileHandle& output, const std::function<void(std::uint64_t bytes)>& advanced) {
  if ((sections.back()->flags & iso::kFlagMultiExtent) != 0) {
    throw Damage("the record of " + name + " announces a next section (a multi-extent file) that its directory does not hold");
  }
  for (const iso::Record* section : sections) {
    if (!image.hasSectors(section->extent, section->sectors())) {
      throw Damage("the data of " + name + " (its record at byte " + std::to_string(section->at) +
                   ") lies past the end of the image");
    }
  }
  if (form == CopyForm::ByItsSectors) return DecidingCopy(image, sections, output, advanced).run();
  std::uint64_t written = 0;
  const auto write = [&](const std::uint8_t* bytes, std::size_t length) {
    output.writeAt(written, bytes, length, Status::HostFile);
    written += length;
    advanced(length);
  };
  for (const iso::Record* section : sections) {
    if (form == CopyForm::WholeSectors) {
      image.forEachXaChunk(section->extent, section->sectors(),
                           [&](std::uint64_t, const std::uint8_t* bytes, std::size_t sectors) {
                             write(bytes, sectors * cd::kXaSectorSize);
                           });
    } else {
      image.forEachChunk(std::uint64_t{section->extent} * kSectorSize, section->size,
                         [&](std::uint64_t, const std::uint8_t* bytes, std::size_t length) { write(bytes, length); });
    }
  }
  return written;
}

LongerUdfFiles::LongerUdfFiles(const Image& image, const iso::FileSystem& fs) {
  if (!fs.hasUdf) return;
  try {
    tree_ = UdfTree::open(image);
  } catch (const Damage&) {
    // A UDF side that cannot be read leaves the ISO 9660 one.
  } catch (const Unsupported&) {
  }
}

std::optional<udf::FileEntry> LongerUdfFiles::of(const std::string& path, const std::vector<const iso::Record*>& sections) const {
  if (!tree_ || sections.size() != 1) return std::nullopt;
  return tree_->longerFile(path, sections.front()->extent, sections.front()->size);
}

std::uint64_t LongerUdfFiles::copy(const udf::FileEntry& file, FileHandle& output,
                                   const std::function<void(std::uint64_t bytes)>& advanced) const {
  std::uint64_t written = 0;
  tree_->reader().forEachContentChunk(file, [&](std::uint64_t at, const std::uint8_t* bytes, std::size_t length) {
    output.writeAt(at, bytes, length, Status::HostFile);
    written = at + length;
    advanced(length);
  });
  if (written != file.informationLength) {
    throw Damage("the UDF file entry at byte " + std::to_string(file.at) + " records " + std::to_string(file.informationLength) +
                 " bytes, and its extents hold " + std::to_string(written));
  }
  return written;
}

std::string LongerUdfFiles::note(const std::string& imagePath, const std::string& path, std::uint64_t isoSize,
                                 const udf::FileEntry& file) {
  return imagePath + ": " + path + " is " + std::to_string(file.informationLength) + " bytes in the UDF tree and " +
         std::to_string(isoSize) + " in ISO 9660, which cannot record its size whole: it is copied from the UDF tree";
}

ExtractTotals extractAll(const Image& image, const iso::FileSystem& fs, const std::string& folder, Output& out,
                         Progress& progress, bool form2AsSectors) {
  const LongerUdfFiles udf(image, fs);
  const ExtractTotals totals = Extraction(image, fs.trees[listedTree(fs)], udf, out, progress, form2AsSectors)
                                   .run(Folder::openEmpty(folder, Status::HostFile));
  progress.finish();
  return totals;
}

}  // namespace repack
