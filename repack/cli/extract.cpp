#include "cli/extract.h"

#include <map>
#include <numeric>
#include <optional>

#include "base/status.h"
#include "base/text.h"
#include "fs/lookup.h"
#include "sector/cdsector.h"
#include "sector/rawsector.h"

namespace repack {

namespace {

// One entry of a directory as the host gets it: a name and the records
// that hold it (several for the sections of a multi-extent file).
struct Entry {
  std::string name;  // without a version
  std::vector<int> nodes;
  // A higher version of the same name, which the host gets instead; empty
  // when this is the highest.
  std::string laterVersion;
};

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

const iso::Record& recordIn(const iso::Tree& tree, int node) { return tree.nodes[static_cast<std::size_t>(node)].record; }

// Of several versions of one name, the host gets the highest, as ISO 9660
// readers take it.
void markLaterVersions(std::vector<Entry>& entries, const iso::Tree& tree) {
  std::map<std::string, const iso::Record*> highest;
  for (const Entry& entry : entries) {
    const iso::Record& record = recordIn(tree, entry.nodes.front());
    const iso::Record*& best = highest[entry.name];
    if (!best || record.version() > best->version()) best = &record;
  }
  for (Entry& entry : entries) {
    const iso::Record* best = highest[entry.name];
    if (recordIn(tree, entry.nodes.front()).version() < best->version()) entry.laterVersion = best->displayName();
  }
}

// The entries of a directory in the order on disc, with the sections of a
// multi-extent file (9.1.6: every section but the last has the flag) taken
// together.
std::vector<Entry> entriesOf(const iso::Tree& tree, int directory) {
  std::vector<Entry> entries;
  bool continues = false;
  for (int child : tree.nodes[static_cast<std::size_t>(directory)].children) {
    const iso::Record& record = recordIn(tree, child);
    if (continues && recordIn(tree, entries.back().nodes.front()).displayName() == record.displayName()) {
      entries.back().nodes.push_back(child);
    } else {
      entries.push_back(Entry{record.plainName(), {child}, {}});
    }
    continues = (record.flags & iso::kFlagMultiExtent) != 0;
  }
  markLaterVersions(entries, tree);
  return entries;
}

class Extraction {
 public:
  Extraction(const Image& image, const iso::Tree& tree, std::ostream& out, Progress& progress, bool form2AsSectors)
      : image_(image), tree_(tree), out_(out), progress_(progress), form2AsSectors_(form2AsSectors),
        totalBytes_(fileBytes()) {}

  // Walks the tree with a stack of the folders open on the way down rather
  // than by recursion: a crafted image may nest directories deeper than the
  // program's stack reaches.
  ExtractTotals run(Folder root) {
    std::vector<Level> levels;
    levels.push_back(Level{0, std::move(root), entriesOf(tree_, 0), 0, {}, std::nullopt});
    while (!levels.empty()) {
      Level& level = levels.back();
      if (level.next == level.entries.size()) {
        // Its entries are written: only now does its time stay as recorded.
        if (level.recorded) level.folder.setModifiedTime(*level.recorded);
        levels.pop_back();
        continue;
      }
      const Entry entry = level.entries[level.next++];
      if (!admitted(level, entry)) continue;
      const iso::Record& record = recordOf(entry.nodes.front());
      if (!record.isDirectory()) {
        extractFile(level.directory, entry, level.folder);
        continue;
      }
      std::optional<Folder> sub = level.folder.makeFolder(entry.name, Status::HostFile);
      if (!sub) {
        skip(level.directory, entry.name, "something of that name is there already");
        continue;
      }
      const int directory = entry.nodes.front();
      levels.push_back(Level{directory, std::move(*sub), entriesOf(tree_, directory), 0, {}, record.recorded});
    }
    return totals_;
  }

 private:
  // A directory being extracted: its host folder and the entries still to write.
  struct Level {
    int directory;
    Folder folder;
    std::vector<Entry> entries;
    std::size_t next;
    std::map<std::string, std::string> taken;  // folded name -> the name that took it
    std::optional<std::int64_t> recorded;
  };

  std::uint64_t fileBytes() const {
    std::uint64_t bytes = 0;
    for (const iso::Node& node : tree_.nodes) bytes += node.record.isRegularFile() ? node.record.size : 0;
    return bytes;
  }

  const iso::Record& recordOf(int node) const { return tree_.nodes[static_cast<std::size_t>(node)].record; }

  std::vector<const iso::Record*> sectionsOf(const Entry& entry) const {
    std::vector<const iso::Record*> sections;
    for (int node : entry.nodes) sections.push_back(&recordOf(node));
    return sections;
  }

  // Why the entry's record cannot become a host file or folder, or nothing.
  std::optional<std::string> unsupported(const Entry& entry) const {
    const iso::Record& record = recordOf(entry.nodes.front());
    if (record.isDirectory()) return std::nullopt;
    if (record.symlink) return std::string("it is a symbolic link");
    if ((record.flags & iso::kFlagAssociated) != 0) return std::string("it is an associated file");
    if (!record.isRegularFile()) return std::string("it is a device, FIFO or socket");
    const std::vector<const iso::Record*> sections = sectionsOf(entry);
    for (std::size_t i = 0; i < sections.size(); ++i) {
      const iso::Record& section = *sections[i];
      if (section.unitSize != 0 || section.gap != 0 || section.extAttrLength != 0) {
        return std::string("it is recorded interleaved or with an extended attribute record");
      }
      if (!image_.hasSectors(section.extent, section.sectors())) return std::string("its data lies past the end of the image");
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
  bool admitted(Level& level, const Entry& entry) {
    if (!entry.laterVersion.empty()) {
      skip(level.directory, recordOf(entry.nodes.front()).displayName(),
           entry.laterVersion + " is the highest version, which takes the name " + entry.name);
      return false;
    }
    std::optional<std::string> reason = badName(entry.name);
    if (!reason) reason = nameRefusedByHost(entry.name);
    if (!reason) reason = unsupported(entry);
    const auto earlier = level.taken.find(lowerAscii(entry.name));
    if (!reason && earlier != level.taken.end()) reason = "its name differs from " + earlier->second + " only in letter case";
    if (reason) {
      skip(level.directory, entry.name, *reason);
      return false;
    }
    level.taken.emplace(lowerAscii(entry.name), entry.name);
    return true;
  }

  // A part of a file would pass for the whole.
  static void discard(const Folder& folder, const std::string& name, std::optional<FileHandle>& file) {
    file.reset();
    folder.removeFile(name);
  }

  bool hasForm2Sectors(const std::vector<const iso::Record*>& sections) const {
    return std::any_of(sections.begin(), sections.end(),
                       [&](const iso::Record* section) { return image_.hasForm2Sectors(section->extent, section->sectors()); });
  }

  void extractFile(int directory, const Entry& entry, const Folder& folder) {
    const iso::Record& record = recordOf(entry.nodes.front());
    std::optional<FileHandle> file = folder.makeFile(entry.name, Status::HostFile);
    if (!file) return skip(directory, entry.name, "something of that name is there already");
    const std::uint64_t before = totals_.bytes;
    const std::vector<const iso::Record*> sections = sectionsOf(entry);
    const bool asSectors = form2AsSectors_ && hasForm2Sectors(sections);
    // Progress goes by the recorded sizes, which whole sectors outgrow.
    const std::uint64_t progressBefore = progressed_;
    const std::uint64_t recorded = std::accumulate(sections.begin(), sections.end(), std::uint64_t{0},
                                                   [](std::uint64_t sum, const iso::Record* section) { return sum + section->size; });
    try {
      copyOut(image_, sections, asSectors, *file, [&](std::uint64_t bytes) {
        totals_.bytes += bytes;
        progressed_ = std::min(progressBefore + recorded, progressed_ + bytes);
        progress_.update(progressed_, totalBytes_, Progress::Phase::Writing);
      });
      progressed_ = progressBefore + recorded;
    } catch (const raw::Form2Sector& unreadable) {
      discard(folder, entry.name, file);
      totals_.bytes = before;
      return skip(directory, entry.name, std::string(unreadable.what()) + "; extract --raw writes such files as raw sectors");
    } catch (const Unsupported& unreadable) {
      // Audio sectors of a raw image: the rest is still extracted.
      discard(folder, entry.name, file);
      totals_.bytes = before;
      return skip(directory, entry.name, unreadable.what());
    } catch (...) {
      discard(folder, entry.name, file);
      throw;
    }
    if (record.recorded) file->setModifiedTime(*record.recorded);
    ++totals_.files;
  }

  const Image& image_;
  const iso::Tree& tree_;
  std::ostream& out_;
  Progress& progress_;
  const bool form2AsSectors_;
  const std::uint64_t totalBytes_;
  std::uint64_t progressed_ = 0;
  ExtractTotals totals_;
};

}  // namespace

void copyOut(const Image& image, const std::vector<const iso::Record*>& sections, bool wholeSectors,
             FileHandle& output, const std::function<void(std::uint64_t bytes)>& advanced) {
  std::uint64_t written = 0;
  const auto write = [&](const std::uint8_t* bytes, std::size_t length) {
    output.writeAt(written, bytes, length, Status::HostFile);
    written += length;
    advanced(length);
  };
  for (const iso::Record* section : sections) {
    if (!image.hasSectors(section->extent, section->sectors())) {
      throw Damage("the data of the file at byte " + std::to_string(section->at) + " lies past the end of the image");
    }
    if (wholeSectors) {
      image.forEachXaChunk(section->extent, section->sectors(),
                           [&](std::uint64_t, const std::uint8_t* bytes, std::size_t sectors) {
                             write(bytes, sectors * cd::kXaSectorSize);
                           });
    } else {
      image.forEachChunk(std::uint64_t{section->extent} * kSectorSize, section->size,
                         [&](std::uint64_t, const std::uint8_t* bytes, std::size_t length) { write(bytes, length); });
    }
  }
}

ExtractTotals extractAll(const Image& image, const iso::FileSystem& fs, const std::string& folder, std::ostream& out,
                         Progress& progress, bool form2AsSectors) {
  const ExtractTotals totals = Extraction(image, fs.trees[listedTree(fs)], out, progress, form2AsSectors)
                                   .run(Folder::openEmpty(folder, Status::HostFile));
  progress.finish();
  return totals;
}

}  // namespace repack
