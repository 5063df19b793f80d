#include "cli/commands.h"

#include <algorithm>
#include <cerrno>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "base/status.h"
#include "base/text.h"
#include "cli/cueupdate.h"
#include "cli/diff.h"
#include "cli/extract.h"
#include "cli/hosttree.h"
#include "cli/progress.h"
#include "fs/iso.h"
#include "fs/lookup.h"
#include "plan/batch.h"
#include "plan/put.h"
#include "platform/io.h"
#include "sector/cdsector.h"
#include "sector/image.h"
#include "sector/rawsector.h"
#include "write/check.h"
#include "write/editpatch.h"
#include "write/journal.h"
#include "write/recovery.h"
#include "write/writer.h"

namespace repack {

namespace {

const char kUsage[] =
    "usage: repack put [--dry-run | --patch PATCHFILE] [--no-relocate] [--raw] [--shift-tracks] IMAGE PATH HOSTFILE [PATH HOSTFILE]... | "
    "repack put [--dry-run | --patch PATCHFILE] [--no-relocate] [--shift-tracks] [--quick] IMAGE --tree DIR | "
    "repack diff ORIGINAL CHANGED PATCHFILE | repack ls [-R] IMAGE [DIR] | "
    "repack get [--raw] IMAGE PATH OUTFILE | repack extract [--raw] IMAGE DIR | repack --help | repack --version";

const char* const kHelp[] = {
    "repack replaces files inside an ISO 9660 disc image, keeping everything else as it was, and copies them out",
    kUsage,
    "IMAGE: 2048-byte sectors (.iso) or raw 2352-byte sectors (.bin, Mode 1 or Mode 2 Form 1); a UDF tree",
    "  beside ISO 9660 (a bridge image) is updated with it; a .cue opens the .bin of its data track, and the",
    "  .cue beside a .bin says where its other tracks lie, which a moved file never overwrites, and shifts only with --shift-tracks",
    "put: writes HOSTFILE's bytes as PATH, in the sectors PATH already owns when they fit and no other file",
    "  shares them (only the data and its recorded size change); else appends it at the end of the image",
    "  and says so, as software that reads it by sector address will not find it there; a boot image's",
    "  boot information table (-boot-info-table: ISOLINUX, GRUB) is rewritten for its new place and data",
    "  --dry-run: prints every change it would make and changes nothing",
    "  --no-relocate: fails instead of moving a file that does not fit in place",
    "  --raw (raw Mode 2 images): HOSTFILE holds whole sectors of 2336 bytes (subheader, data, EDC, ECC), as XA",
    "  audio and STR video tools give them; each sector's subheader decides its form and its EDC (and ECC) are",
    "  computed; the data length becomes the sectors times 2048; fewer sectors than the file owns leave the rest",
    "  as empty Form 2 sectors",
    "  --shift-tracks (one .bin with audio tracks after its data track, as its .cue says): a data track that must grow",
    "  inserts its new sectors before the audio, which moves later byte for byte, and the .cue gets the new INDEX times",
    "  several PATH HOSTFILE pairs, or --tree DIR (every file under DIR replaces the file at the same path), go in",
    "  one step: files that already hold their new bytes are left alone, moved files are laid one after another",
    "  at the end, and a failure or a crash restores every file",
    "  --quick (with --tree): leaves every file whose size and modification time equal its record's alone without",
    "  reading it, as extract sets them; a file put into the image after the extract and then changed back by hand",
    "  can match its record and still differ, and is then left as it is: without --quick every byte is compared",
    "  --patch PATCHFILE: plans and checks as the put would, writes nothing to IMAGE and writes PATCHFILE, which",
    "  must not exist: a VCDIFF patch that turns IMAGE into what the put makes (of a .bin, the .bin's bytes);",
    "  apply it with xdelta3 -d -s original.iso PATCHFILE patched.iso, or any xdelta front end",
    "diff: writes PATCHFILE, which must not exist, a VCDIFF patch that turns ORIGINAL into CHANGED (files of any",
    "  content), comparing the bytes at the same offsets in one pass; it does not search for moved data as xdelta3",
    "  does, so data that moved costs its whole size in the patch",
    "ls: lists a directory (default: the root), one entry a line: name, LBA, size, allocated sectors, and",
    "  form2 for a file with Mode 2 Form 2 (audio or video) sectors, else nothing",
    "  -R: every entry below the directory instead, each with its full path",
    "get: copies PATH out of the image into OUTFILE, which must not exist",
    "  --raw (raw Mode 2 images): every sector of PATH as its 2336 bytes after the header, Form 1 ones too",
    "extract: writes every folder and regular file of the image under DIR, which must be missing or empty;",
    "  an entry it cannot write safely (a name with '/', '\\', NUL, \"..\", a link, a device) is skipped with a warning",
    "  --raw: files with Mode 2 Form 2 sectors are written as their raw sectors, as get --raw writes them",
    "PATH: '/' or '\\' between names, case ignored, a trailing '.' optional, Rock Ridge and Joliet names match;",
    "  a name with its version (';2') names that version, a name without one the highest",
    "while put writes, IMAGE.repack-journal holds the original bytes; any later command rolls back a put that was",
    "  interrupted before its check had passed, or completes one interrupted after it; SIGINT, SIGTERM and SIGHUP",
    "  during a put restore the image at once (status 7), or let a put past its check complete",
    "exit status: 0 success (a put complete but its journal not removed: a warning line), 1 other failure, a put that",
    "  wrote nothing, or standard output that cannot be written, 2 bad command line, 3 image unreadable, not ISO 9660",
    "  or damaged, a cue sheet it cannot use, or a cut-off rip that a put would extend, 4 path not found or not a",
    "  regular file, 5 host file unreadable or changed during the put (image restored; get, extract, put --patch,",
    "  diff: output exists or cannot be written), 6 does not fit and relocation refused or impossible, or no room for",
    "  the journal, 7 write failed or put interrupted (image restored), 8 journal damaged (image and journal left",
    "  alone; put --dry-run, put --patch: an interrupted put is pending), 9 extract skipped some entries and wrote the",
    "  rest; diff: 1 a read or write failed, 3 ORIGINAL or CHANGED cannot be read",
    "progress: on standard error, a line redrawn on a terminal, or with REPACK_PROGRESS=lines lines",
    "  \"progress DONE TOTAL PHASE\", DONE and TOTAL in bytes, PHASE preparing, saving, writing or checking",
};

class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct CommandLine {
  std::string command;
  std::vector<std::string> operands;
  bool dryRun = false;
  bool noRelocate = false;
  bool recursive = false;
  bool raw = false;                  // whole raw Mode 2 sectors
  bool shiftTracks = false;          // the audio tracks after a growing data track move later
  bool quick = false;                // put --quick: size and time tell unchanged files
  std::optional<std::string> tree;   // put --tree DIR
  std::optional<std::string> patch;  // put --patch PATCHFILE
};

CommandLine parse(const std::vector<std::string>& arguments) {
  CommandLine line;
  bool optionsEnded = false;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& arg = arguments[i];
    if (!optionsEnded && arg == "--") {
      optionsEnded = true;
    } else if (!optionsEnded && arg.size() > 1 && arg[0] == '-') {
      if (arg == "--help" || arg == "--version") return CommandLine{arg, {}, false, false, false, false, false, false, {}, {}};
      if (arg == "--dry-run") line.dryRun = true;
      else if (arg == "--no-relocate") line.noRelocate = true;
      else if (arg == "-R") line.recursive = true;
      else if (arg == "--raw") line.raw = true;
      else if (arg == "--shift-tracks") line.shiftTracks = true;
      else if (arg == "--tree" && i + 1 < arguments.size()) line.tree = arguments[++i];
      else if (arg == "--tree") throw UsageError("--tree needs a folder");
      else if (arg == "--patch" && i + 1 < arguments.size()) line.patch = arguments[++i];
      else if (arg == "--patch") throw UsageError("--patch needs a file");
      else if (arg == "--quick") line.quick = true;
      else throw UsageError("unknown option " + arg);
    } else if (line.command.empty()) {
      line.command = arg;
    } else {
      line.operands.push_back(arg);
    }
  }
  if (line.command.empty()) throw UsageError("no command given");
  if ((line.dryRun || line.noRelocate) && line.command != "put") throw UsageError("--dry-run and --no-relocate go with put only");
  if (line.recursive && line.command != "ls") throw UsageError("-R goes with ls only");
  if (line.tree && line.command != "put") throw UsageError("--tree goes with put only");
  if (line.raw && line.command != "put" && line.command != "get" && line.command != "extract") {
    throw UsageError("--raw goes with put, get and extract only");
  }
  if (line.raw && line.tree) throw UsageError("--raw goes with PATH HOSTFILE pairs, not with --tree");
  if (line.patch && line.command != "put") throw UsageError("--patch goes with put only");
  if (line.patch && line.dryRun) throw UsageError("--patch and --dry-run do not go together");
  if (line.quick && !line.tree) throw UsageError("--quick goes with put --tree only");
  if (line.shiftTracks && line.command != "put") throw UsageError("--shift-tracks goes with put only");
  // A patch of the .bin cannot carry the rewritten .cue.
  if (line.shiftTracks && line.patch) throw UsageError("--shift-tracks and --patch do not go together: a patch of the .bin cannot carry the new .cue");
  const std::size_t count = line.operands.size();
  if (line.command == "put" && line.tree && count != 1) throw UsageError("put --tree needs IMAGE and no PATH HOSTFILE");
  if (line.command == "put" && !line.tree && (count < 3 || count % 2 == 0)) {
    throw UsageError("put needs IMAGE PATH HOSTFILE [PATH HOSTFILE]...");
  }
  if (line.command == "get" && count != 3) throw UsageError("get needs IMAGE PATH OUTFILE");
  if (line.command == "ls" && (count < 1 || count > 2)) throw UsageError("ls needs IMAGE and optionally DIR");
  if (line.command == "extract" && count != 2) throw UsageError("extract needs IMAGE DIR");
  if (line.command == "diff" && count != 3) throw UsageError("diff needs ORIGINAL CHANGED PATCHFILE");
  const std::vector<std::string> commands{"put", "get", "ls", "extract", "diff"};
  if (std::find(commands.begin(), commands.end(), line.command) == commands.end()) {
    throw UsageError("unknown command " + line.command);
  }
  return line;
}

// Held for the whole command. Opened without blocking: a FIFO with no
// writer would wait forever.
FileHandle lockFile(const std::string& path) {
  FileHandle lock = openFile(path, O_RDONLY | O_NONBLOCK, Status::Damaged);
  if (!lock.statInfo(Status::Damaged).regular) throw Failure(Status::Damaged, path, "not a regular file");
  if (!lock.tryLock()) {
    throw Failure(Status::Other, path, "another repack command is working on this image");
  }
  return lock;
}

// The image's own file, whatever name was typed (a .cue names it), under
// its lock: a second repack on the same image cannot take a put in
// progress for an interrupted one and roll it back.
struct LockedImage {
  std::string typed;
  ImageFiles files;
  FileHandle lock;
};

LockedImage lockImage(const std::string& typed) {
  ImageFiles files = ImageFiles::locate(typed);
  FileHandle lock = lockFile(files.image);
  return LockedImage{typed, std::move(files), std::move(lock)};
}

// A dry run and put --patch change nothing, not even to recover: they stop
// where the next other command would first roll the put back, or complete
// it when its check had passed.
constexpr const char* kDryRunKeepsTheJournal =
    "a dry run leaves it alone; the next repack command that is not a dry run will roll the put back, or complete it "
    "if its check had passed";
constexpr const char* kPatchKeepsTheJournal =
    "put --patch makes no patch of a half-written image and leaves it alone; the next repack command that is not a "
    "dry run or put --patch will roll the put back, or complete it if its check had passed";

void refusePendingJournal(const std::string& imagePath, const char* keptBecause) {
  const std::string journal = Journal::pathFor(imagePath);
  if (!fileExists(journal)) return;
  throw Failure(Status::JournalDamaged, imagePath, "an interrupted put left its journal " + journal + "; " + keptBecause);
}

// Opens the image after rolling back a put a previous run left unfinished;
// a dry run, which changes nothing, refuses to go on instead.
Image openImage(const LockedImage& locked, std::ostream& out, bool dryRun = false) {
  if (dryRun) refusePendingJournal(locked.files.image, kDryRunKeepsTheJournal);
  Image image = Image::open(locked.files);
  const Recovery recovered = dryRun ? Recovery() : recoverFromJournal(locked.files.image);
  if (!recovered.line.empty()) out << Printable(recovered.line) << "\n";
  // A put that moved the audio tracks rewrote the cue sheet too: it goes
  // back with the .bin, and is read again.
  if (!dryRun) recoverCueSheet(image, recovered.rolledBack, out);
  if (!recovered.line.empty()) image = Image::open(ImageFiles::locate(locked.typed));
  for (const std::string& note : image.files().notes) out << Printable(note) << "\n";
  return image;
}

// --raw reads and writes whole Mode 2 sectors, which only a raw Mode 2
// image stores.
void requireXaSectors(const Image& image) {
  if (!image.storesXaSectors()) {
    throw Failure(Status::Other, image.path(), "--raw needs a raw Mode 2 image (a .bin of 2352-byte Mode 2 sectors); "
                                               "this one holds 2048-byte or Mode 1 sectors");
  }
}

// A file of audio or video sectors has no 2048-byte form: its refusal
// names the option that takes it whole.
template <typename Step>
auto namingRaw(const std::string& hint, Step step) {
  try {
    return step();
  } catch (const raw::Form2Sector& sector) {
    throw raw::Form2Sector(std::string(sector.what()) + "; " + hint);
  }
}

void printPlan(const Plan& plan, const Image& image, std::ostream& out) {
  for (const std::string& line : image.describe(plan.edit)) out << Printable(image.path()) << ": " << Printable(line) << "\n";
  out << Printable(image.path()) << ": dry run, nothing written\n";
}

std::vector<Replacement> replacementsOf(const CommandLine& line) {
  if (line.tree) return filesUnder(*line.tree);
  std::vector<Replacement> replacements;
  for (std::size_t i = 1; i + 1 < line.operands.size(); i += 2) replacements.push_back({line.operands[i], line.operands[i + 1]});
  return replacements;
}

// How a put's lines say what it did: done, to be done, or done by a patch.
struct Wording {
  const char* replaced;
  const char* left;
};
constexpr Wording kWritten{"replaced", "left"}, kDryRun{"would replace", "leave"},
    kPatched{"the patch replaces", "leaves"};

// "IMAGE: replaced 3 files (1234 bytes), left 47 unchanged", and with
// --quick " (45 of them by size and time alone)".
void printSummary(const std::string& imagePath, const Batch& batch, const Wording& wording, bool quick, std::ostream& out) {
  out << Printable(imagePath) << ": " << wording.replaced << " " << batch.changed().size()
      << (batch.changed().size() == 1 ? " file (" : " files (") << batch.changedBytes() << " bytes), " << wording.left
      << " " << batch.unchangedCount() << " unchanged";
  if (quick) out << " (" << batch.quickCheckedCount() << " of them by size and time alone)";
  out << "\n";
}

void printReplaced(const std::string& imagePath, const Batch& batch, const Wording& wording, std::ostream& out) {
  for (std::size_t i = 0; i < batch.changed().size(); ++i) {
    out << Printable(imagePath) << ": " << wording.replaced << " " << Printable(batch.changed()[i].path) << " with "
        << Printable(batch.changed()[i].host) << " (" << batch.files()[i].data.length() << " bytes)\n";
  }
}

SkipUnchanged skipOf(const CommandLine& line, bool several) {
  if (!several) return SkipUnchanged::Never;
  return line.quick ? SkipUnchanged::BySizeAndTime : SkipUnchanged::ByBytes;
}

// Writes the plan through one journal; progress follows the journal, the
// writing and the check after it as one whole. A cue sheet whose tracks
// move is rewritten once the check has passed, before the commit point.
// Gives a warning to print about a put that is complete, or nothing.
std::string applyPut(Image& image, const FileEdit& fileEdit, const Plan& plan, const Batch& batch, Progress& progress,
                     const std::optional<CueSheetUpdate>& cueSheet) {
  std::uint64_t written = 0;
  const std::uint64_t checked = batch.changedBytes();
  const std::string& imagePath = image.path();
  const auto check = [&] {
    checkPuts(imagePath, plan.files, [&](std::uint64_t done, std::uint64_t) {
      progress.update(written + done, written + checked, Progress::Phase::Checking);
    });
    if (cueSheet) cueSheet->writeNew();
  };
  const auto report = [&](EditStage stage, std::uint64_t done, std::uint64_t total) {
    written = total;
    progress.update(done, total + checked, stage == EditStage::Saving ? Progress::Phase::Saving : Progress::Phase::Writing);
  };
  if (cueSheet) {
    requireFreeSpace(image, fileEdit);  // before the copy of the cue sheet, the first file written
    cueSheet->saveOriginal();
  }
  std::string warning;
  try {
    warning = applyEdit(image, fileEdit, check, report);
  } catch (const Failure&) {
    // Rolled back: the cue sheet goes back too. A journal still there
    // keeps the copy for the next command's rollback.
    if (cueSheet && !fileExists(Journal::pathFor(imagePath))) cueSheet->restoreOriginal();
    throw;
  }
  // A journal left past the commit point is completed by the next
  // command, which then drops the copy too.
  if (cueSheet && warning.empty()) cueSheet->discardOriginal();
  progress.finish();
  return warning;
}

// Encodes the edit as a patch instead of applying it: the image needs no
// write access and no room to grow.
int writePatch(const CommandLine& line, const Image& image, const Plan& plan, const Batch& batch, bool several,
               std::ostream& out) {
  const std::uint64_t patchBytes = writeEditPatch(image.file(), image.toFile(plan.edit), *line.patch, Status::HostFile);
  printReplaced(image.path(), batch, kPatched, out);
  if (several) printSummary(image.path(), batch, kPatched, line.quick, out);
  out << Printable(image.path()) << ": wrote the patch " << Printable(*line.patch) << " (" << patchBytes
      << " bytes); the image is as it was\n";
  return 0;
}

// The cue sheet to rewrite when the edit grows a data track whose later
// tracks shift.
std::optional<CueSheetUpdate> shiftedCueSheet(const Image& image, const Plan& plan) {
  if (!image.laterTracksFrom() || plan.edit.sectorCount() <= *image.laterTracksFrom()) return std::nullopt;
  return CueSheetUpdate(image, plan.edit.sectorCount());
}

// What a put that moves tracks needs on the image's file system: its
// journal keeps every byte it moves.
void printShift(const Image& image, const FileEdit& fileEdit, const CueSheetUpdate& cueSheet, std::ostream& out) {
  const std::uint64_t length = image.file().length();
  const std::uint64_t needed = Journal::forEdit(image.file(), fileEdit).byteSize() + (fileEdit.newLength - length);
  const std::optional<std::uint64_t> free = image.file().freeSpace();
  out << Printable(image.path()) << ": would move " << cueSheet.tracks() << " " << cueSheet.shift()
      << " sectors later and rewrite their INDEX times in " << Printable(cueSheet.path()) << "; the put needs " << needed
      << " bytes of free space for its journal and the image's growth"
      << (free ? " (" + std::to_string(*free) + " are free)" : std::string()) << "\n";
}

// A put of one file says what it always said; a put of several leaves the
// files that hold their new bytes already alone and sums up.
int put(const CommandLine& line, std::ostream& out) {
  const std::vector<Replacement> replacements = replacementsOf(line);
  const bool several = line.tree || replacements.size() > 1;
  const LockedImage locked = lockImage(line.operands[0]);
  // A patch is of the image as it stands, which an interrupted put leaves
  // half written until the next command rolls it back.
  if (line.patch) refusePendingJournal(locked.files.image, kPatchKeepsTheJournal);
  Image image = openImage(locked, out, line.dryRun);
  const std::string& imagePath = image.path();
  if (line.raw) requireXaSectors(image);
  if (line.shiftTracks) image.shiftLaterTracks();
  // Reading the trees and planning (with MD5 tags, reading the session) may
  // take a while before the first byte is counted.
  Progress progress = Progress::fromEnvironment();
  progress.update(0, 0, Progress::Phase::Preparing);
  const iso::FileSystem fs = iso::FileSystem::read(image);
  const std::string hint = "put --raw writes such a file from its " + std::to_string(cd::kXaSectorSize) + "-byte raw sectors";
  const Batch batch =
      namingRaw(hint, [&] { return Batch::prepare(image, fs, replacements, skipOf(line, several), line.raw); });
  const Plan plan = namingRaw(hint, [&] { return planPuts(image, fs, batch.files(), !line.noRelocate); });
  for (const std::string& note : plan.notes) out << Printable(note) << "\n";
  if (line.patch) return writePatch(line, image, plan, batch, several, out);
  // The dry run stops after the checks the real run makes before writing.
  std::string warning;
  if (!batch.changed().empty()) {
    const FileEdit fileEdit = image.toFile(plan.edit);
    const std::optional<CueSheetUpdate> cueSheet = shiftedCueSheet(image, plan);
    image.makeWritable();
    if (line.dryRun) {
      requireFreeSpace(image, fileEdit);
      if (cueSheet) printShift(image, fileEdit, *cueSheet, out);
    } else {
      warning = applyPut(image, fileEdit, plan, batch, progress, cueSheet);
      if (cueSheet) {
        out << Printable(imagePath) << ": moved " << cueSheet->tracks() << " " << cueSheet->shift() << " sectors later; "
            << Printable(cueSheet->path()) << " names their new places\n";
      }
    }
  }
  if (line.dryRun) {
    if (several) printSummary(imagePath, batch, kDryRun, line.quick, out);
    printPlan(plan, image, out);
    return 0;
  }
  printReplaced(imagePath, batch, kWritten, out);
  if (several) printSummary(imagePath, batch, kWritten, line.quick, out);
  if (!warning.empty()) out << "warning: " << Printable(warning) << "\n";
  return 0;
}

// One line of a listing: name (directories end in '/'), LBA, size,
// sectors, and "form2" for a file that only --raw copies whole.
void printEntry(const Image& image, const std::string& name, const iso::Record& record, std::ostream& out) {
  const bool form2 = !record.isDirectory() && image.hasForm2Sectors(record.extent, record.sectors());
  out << Printable(name) << (record.isDirectory() ? "/" : "") << "\t" << record.extent << "\t" << record.size << "\t"
      << record.sectors() << "\t" << (form2 ? "form2" : "") << "\n";
}

// Every entry below `node`, each directory before its contents, in the
// order on disc; names are full paths, as the window's completer takes them.
// A stack of the entries still to print rather than recursion: a crafted
// image may nest directories deeper than the program's stack reaches.
void printBelow(const Image& image, const iso::Tree& tree, int node, std::ostream& out) {
  const auto childrenOf = [&](int parent) -> const std::vector<int>& { return tree.nodes[static_cast<std::size_t>(parent)].children; };
  std::vector<int> pending(childrenOf(node).rbegin(), childrenOf(node).rend());
  while (!pending.empty()) {
    const int child = pending.back();
    pending.pop_back();
    const iso::Record& record = tree.nodes[static_cast<std::size_t>(child)].record;
    printEntry(image, tree.pathOf(child), record, out);
    if (record.isDirectory()) pending.insert(pending.end(), childrenOf(child).rbegin(), childrenOf(child).rend());
  }
}

int list(const CommandLine& line, std::ostream& out) {
  const LockedImage locked = lockImage(line.operands[0]);
  const Image image = openImage(locked, out);
  const std::string& imagePath = image.path();
  const iso::FileSystem fs = iso::FileSystem::read(image);
  const std::size_t listed = listedTree(fs);
  const NodeRef dir = line.operands.size() > 1 ? findEntry(fs, line.operands[1], imagePath, listed) : NodeRef{listed, 0};
  const iso::Tree& tree = fs.trees[dir.tree];
  if (!recordAt(fs, dir).isDirectory()) throw Failure(Status::NotFound, imagePath, line.operands[1] + " is not a directory");
  if (line.recursive) {
    printBelow(image, tree, dir.node, out);
    return 0;
  }
  for (int child : tree.nodes[static_cast<std::size_t>(dir.node)].children) {
    const iso::Record& record = tree.nodes[static_cast<std::size_t>(child)].record;
    printEntry(image, record.displayName(), record, out);
  }
  return 0;
}

// Writes a file that must not exist yet, of the record's data or, with
// `wholeSectors`, its raw sectors; a failure leaves no part of it.
void writeNewFile(const std::string& path, const Image& image, const iso::Record& record, bool wholeSectors,
                  Progress& progress) {
  FileHandle output = openFile(path, O_WRONLY | O_CREAT | O_EXCL, Status::HostFile);
  try {
    std::uint64_t done = 0;
    const std::uint64_t total = wholeSectors ? record.sectors() * cd::kXaSectorSize : record.size;
    copyOut(image, {&record}, wholeSectors, output, [&](std::uint64_t bytes) {
      progress.update(done += bytes, total, Progress::Phase::Writing);
    });
    output.sync(Status::HostFile);
  } catch (...) {
    discardFile(path);
    throw;
  }
  progress.finish();
}

int get(const CommandLine& line, std::ostream& out) {
  const LockedImage locked = lockImage(line.operands[0]);
  const Image image = openImage(locked, out);
  const std::string& imagePath = image.path();
  if (line.raw) requireXaSectors(image);
  const iso::FileSystem fs = iso::FileSystem::read(image);
  const iso::Record& record = recordAt(fs, findFile(fs, line.operands[1], imagePath));
  Progress progress = Progress::fromEnvironment();
  namingRaw("get --raw copies its " + std::to_string(cd::kXaSectorSize) + "-byte raw sectors",
            [&] { writeNewFile(line.operands[2], image, record, line.raw, progress); });
  out << Printable(imagePath) << ": wrote " << Printable(line.operands[1]) << " to " << Printable(line.operands[2]) << " (";
  if (line.raw) out << record.sectors() << " raw sectors, " << record.sectors() * cd::kXaSectorSize << " bytes)\n";
  else out << record.size << " bytes)\n";
  return 0;
}

std::string counted(std::uint64_t count, const std::string& one, const std::string& many = "") {
  return std::to_string(count) + " " + (count == 1 ? one : many.empty() ? one + "s" : many);
}

int extract(const CommandLine& line, std::ostream& out) {
  const LockedImage locked = lockImage(line.operands[0]);
  const Image image = openImage(locked, out);
  const std::string& imagePath = image.path();
  if (line.raw) requireXaSectors(image);
  const iso::FileSystem fs = iso::FileSystem::read(image);
  Progress progress = Progress::fromEnvironment();
  const ExtractTotals totals = extractAll(image, fs, line.operands[1], out, progress, line.raw);
  out << Printable(imagePath) << ": extracted " << counted(totals.files, "file") << " (" << totals.bytes << " bytes) into "
      << Printable(line.operands[1]) << ", skipped " << counted(totals.skipped, "entry", "entries") << "\n";
  return static_cast<int>(totals.skipped == 0 ? Status::Ok : Status::Skipped);
}

int diff(const CommandLine& line, std::ostream& out) {
  const DiffTotals totals = writeDiff(line.operands[0], line.operands[1], line.operands[2]);
  out << Printable(line.operands[2]) << ": wrote " << totals.patchBytes << " bytes that turn " << Printable(line.operands[0])
      << " into " << Printable(line.operands[1]) << " (" << totals.newBytes << " new bytes)\n";
  return 0;
}

int run(const CommandLine& line, std::ostream& out) {
  if (line.command == "--help") {
    for (const char* text : kHelp) out << text << "\n";
    return 0;
  }
  if (line.command == "--version") {
    out << "repack " << REPACK_VERSION << "\n";
    return 0;
  }
  if (line.command == "put") return put(line, out);
  if (line.command == "ls") return list(line, out);
  if (line.command == "extract") return extract(line, out);
  if (line.command == "diff") return diff(line, out);
  return get(line, out);
}

}  // namespace

namespace {

// What a command ended with: its status and, when it failed, why.
struct Outcome {
  int status = 0;
  std::string error;  // as the system or the image gave it, printed escaped
  bool usage = false;  // the usage line follows
};

Outcome failed(Status status, const std::string& what) { return {static_cast<int>(status), what}; }

Outcome runCaught(const CommandLine& line, std::ostream& out) {
  const std::string name = line.operands.empty() ? std::string("repack") : line.operands.front();
  try {
    return {run(line, out), {}};
  } catch (const Failure& failure) {
    return failed(failure.status(), failure.what());
  } catch (const Damage& damage) {
    return failed(Status::Damaged, name + ": " + damage.what());
  } catch (const std::exception& error) {  // Unsupported, and anything unforeseen
    return failed(Status::Other, name + ": " + error.what());
  }
}

Outcome parsedAndRun(const std::vector<std::string>& arguments, std::ostream& out, CommandLine& line) {
  try {
    line = parse(arguments);
  } catch (const UsageError& error) {
    return {static_cast<int>(Status::Usage), error.what(), true};
  }
  return runCaught(line, out);
}

void printError(const Outcome& outcome, std::ostream& out) {
  if (outcome.error.empty()) return;
  out << "error: " << Printable(outcome.error) << "\n";
  if (outcome.usage) out << kUsage << "\n";
}

}  // namespace

int runCommandLine(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err) {
  CommandLine line;
  const Outcome outcome = parsedAndRun(arguments, out, line);
  printError(outcome, out);
  errno = 0;
  if (out.flush()) return outcome.status;
  // Output that could not be written is a failure of its own, told where
  // it can still be read. A put's status keeps saying what became of the
  // image; for the other commands, and for a dry run (whose plan is read to
  // decide whether to put), the output was the point.
  const int error = errno;
  printError(outcome, err);
  err << "error: cannot write to standard output" << (error != 0 ? ": " + reasonFor(error) : std::string()) << "\n";
  const bool statusTellsOfImage = line.command == "put" && !line.dryRun;
  return statusTellsOfImage || outcome.status != 0 ? outcome.status : static_cast<int>(Status::Other);
}

}  // namespace repack
