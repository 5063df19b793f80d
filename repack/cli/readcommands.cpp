#include "cli/readcommands.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/status.h"
#include "base/text.h"
#include "cli/extract.h"
#include "cli/openimage.h"
#include "cli/progress.h"
#include "fs/form2.h"
#include "fs/iso.h"
#include "fs/lookup.h"
#include "platform/io.h"
#include "sector/cdsector.h"
#include "sector/image.h"
#include "sector/rawsector.h"

namespace repack {

namespace {

// One line of a listing: name (directories end in '/'), LBA, size,
// sectors, and "form2" for a file that only --raw copies whole. A
// multi-extent file is one line, with the size and sectors of all its
// sections.
void printEntry(const Image& image, const std::string& name, const iso::Tree& tree, int node, Output& out) {
  const iso::Record& record = tree.recordOf(node);
  const bool form2 = !record.isDirectory() && isForm2File(image, tree.sectionsOf(node));
  // The window completes paths from these lines (src/toollines.h).
  out << Printable(name) << (record.isDirectory() ? Literal("/") : Literal("")) << "\t" << record.extent << "\t"
      << tree.sizeOf(node) << "\t" << tree.sectorsOf(node) << "\t" << (form2 ? Literal("form2") : Literal("")) << "\n";
}

// Every entry below `node`, each directory before its contents, in the
// order on disc; names are full paths, as the window's completer takes them.
// A stack of the entries still to print rather than recursion: a crafted
// image may nest directories deeper than the program's stack reaches.
void printBelow(const Image& image, const iso::Tree& tree, int node, Output& out) {
  const auto childrenOf = [&](int parent) -> const std::vector<int>& { return tree.nodes[static_cast<std::size_t>(parent)].children; };
  std::vector<int> pending(childrenOf(node).rbegin(), childrenOf(node).rend());
  while (!pending.empty()) {
    const int child = pending.back();
    pending.pop_back();
    printEntry(image, tree.pathOf(child), tree, child, out);
    if (tree.recordOf(child).isDirectory()) pending.insert(pending.end(), childrenOf(child).rbegin(), childrenOf(child).rend());
  }
}

}  // namespace

int list(const CommandLine& line, Output& out) {
  const ReadImage read = openForReading(line.operands[0], out);
  const Image& image = read.image;
  const iso::FileSystem& fs = read.fs;
  const std::string& imagePath = image.path();
  const std::size_t listed = listedTree(fs);
  const NodeRef dir = line.operands.size() > 1 ? findEntry(fs, line.operands[1], imagePath, listed) : NodeRef{listed, 0};
  const iso::Tree& tree = fs.trees[dir.tree];
  if (!recordAt(fs, dir).isDirectory()) throw Failure(Status::NotFound, imagePath, line.operands[1] + " is not a directory");
  if (line.recursive) {
    printBelow(image, tree, dir.node, out);
    return 0;
  }
  for (int child : tree.nodes[static_cast<std::size_t>(dir.node)].children) {
    printEntry(image, tree.recordOf(child).displayName(), tree, child, out);
  }
  return 0;
}

namespace {

// A CD-DA entry: its XA attributes say so, or, without them, its first
// sector is an audio one (no sync pattern) of a raw image.
bool namesAudioTrack(const Image& image, const iso::Record& record) {
  if (record.namesAudioTrack()) return true;
  if (record.xaAttributes || !image.hasTracks() || record.size == 0 || !image.hasSectors(record.extent, 1)) return false;
  try {
    image.readSectors(record.extent, 1);
  } catch (const raw::Form2Sector&) {
    return false;
  } catch (const Unsupported&) {
    return true;
  }
  return false;
}

// Writes a file that must not exist yet through `copy`, which calls its
// `advanced` with the bytes of each piece. It takes its name only once
// whole and flushed: a failure or a stop signal leaves no part of it.
void writeNewFile(const std::string& path, std::uint64_t total, Progress& progress,
                  const std::function<void(FileHandle& output, const std::function<void(std::uint64_t)>& advanced)>& copy) {
  NewFile output = NewFile::create(path, Status::HostFile);
  std::uint64_t done = 0;
  copy(output.file(), [&](std::uint64_t bytes) { progress.update(done += bytes, total, Progress::Phase::Writing); });
  output.file().sync(Status::HostFile);
  if (!output.name(Status::HostFile)) {
    throw Failure(Status::HostFile, path, "exists already: another file took the name while it was written");
  }
  progress.finish();
}

}  // namespace

int get(const CommandLine& line, Output& out) {
  const ReadImage read = openForReading(line.operands[0], out, line.raw);
  const Image& image = read.image;
  const iso::FileSystem& fs = read.fs;
  const std::string& imagePath = image.path();
  const NodeRef file = findFile(fs, line.operands[1], imagePath);
  const iso::Tree& tree = fs.trees[file.tree];
  const std::string name = tree.pathOf(file.node);
  if (namesAudioTrack(image, tree.recordOf(file.node))) {
    throw Failure(Status::Other, imagePath, "cannot get " + name + ": " + kAudioTrackEntry);
  }
  const std::vector<const iso::Record*> sections = tree.sectionsOf(file.node);
  const std::uint64_t sectors = tree.sectorsOf(file.node);
  std::uint64_t bytes = line.raw ? sectors * cd::kXaSectorSize : tree.sizeOf(file.node);
  Progress progress = Progress::fromEnvironment();
  const LongerUdfFiles udf(image, fs);
  if (const std::optional<udf::FileEntry> longer = line.raw ? std::nullopt : udf.of(name, sections)) {
    out << Printable(LongerUdfFiles::note(imagePath, name, bytes, *longer)) << "\n";
    bytes = longer->informationLength;
    writeNewFile(line.operands[2], bytes, progress, [&](FileHandle& output, const auto& advanced) { udf.copy(*longer, output, advanced); });
  } else {
    namingRaw("get --raw copies its " + std::to_string(cd::kXaSectorSize) + "-byte raw sectors", [&] {
      writeNewFile(line.operands[2], bytes, progress, [&](FileHandle& output, const auto& advanced) {
        copyOut(image, name, sections, line.raw ? CopyForm::WholeSectors : CopyForm::Data, output, advanced);
      });
    });
  }
  out << Printable(imagePath) << ": wrote " << Printable(line.operands[1]) << " to " << Printable(line.operands[2]) << " (";
  if (line.raw) out << sectors << " raw sectors, " << bytes << " bytes)\n";
  else out << bytes << " bytes)\n";
  return 0;
}

namespace {

Literal plural(std::uint64_t count, Literal one, Literal many) { return count == 1 ? one : many; }

}  // namespace

int extract(const CommandLine& line, Output& out) {
  const ReadImage read = openForReading(line.operands[0], out, line.raw);
  const Image& image = read.image;
  const iso::FileSystem& fs = read.fs;
  const std::string& imagePath = image.path();
  Progress progress = Progress::fromEnvironment();
  const ExtractTotals totals = extractAll(image, fs, line.operands[1], out, progress, line.raw);
  out << Printable(imagePath) << ": extracted " << totals.files << " " << plural(totals.files, "file", "files") << " ("
      << totals.bytes << " bytes) into " << Printable(line.operands[1]) << ", skipped " << totals.skipped << " "
      << plural(totals.skipped, "entry", "entries") << "\n";
  return static_cast<int>(totals.skipped == 0 ? Status::Ok : Status::Skipped);
}

}  // namespace repack
