#include "commands.h"

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "check.h"
#include "extract.h"
#include "image.h"
#include "io.h"
#include "iso.h"
#include "lookup.h"
#include "progress.h"
#include "put.h"
#include "status.h"
#include "writer.h"

namespace repack {

namespace {

const char kUsage[] =
    "usage: repack put [--dry-run] [--no-relocate] IMAGE PATH HOSTFILE | repack ls [-R] IMAGE [DIR] | "
    "repack get IMAGE PATH OUTFILE | repack extract IMAGE DIR | repack --help | repack --version";

const char* const kHelp[] = {
    "repack replaces one file inside an ISO 9660 disc image, keeping everything else as it was",
    kUsage,
    "IMAGE: 2048-byte sectors (.iso) or raw 2352-byte sectors (.bin, Mode 1 or Mode 2 Form 1); a UDF tree",
    "  beside ISO 9660 (a bridge image) is updated with it",
    "put: writes HOSTFILE's bytes as PATH, in the sectors PATH already owns when they fit and no other file",
    "  shares them (only the data and its recorded size change); else appends it at the end of the image",
    "  and says so, as software that reads it by sector address will not find it there; a boot image's",
    "  boot information table (-boot-info-table: ISOLINUX, GRUB) is rewritten for its new place and data",
    "  --dry-run: prints every change it would make and changes nothing",
    "  --no-relocate: fails instead of moving a file that does not fit in place",
    "ls: lists a directory (default: the root), one entry a line: name, LBA, size, allocated sectors",
    "  -R: every entry below the directory instead, each with its full path",
    "get: copies PATH out of the image into OUTFILE, which must not exist",
    "extract: writes every folder and regular file of the image under DIR, which must be missing or empty;",
    "  an entry it cannot write safely (a name with '/', '\\', NUL, \"..\", a link, a device) is skipped with a warning",
    "PATH: '/' or '\\' between names, case ignored, ';1' and a trailing '.' optional, Rock Ridge and Joliet names match",
    "while put writes, IMAGE.repack-journal holds the original bytes; any later command rolls back a put it interrupted",
    "exit status: 0 success, 1 other failure, 2 bad command line, 3 image unreadable, not ISO 9660 or damaged,",
    "  4 path not found or not a regular file, 5 host file unreadable (get, extract: output exists or cannot be written),",
    "  6 does not fit and relocation refused or impossible, 7 write failed (image restored), 8 journal damaged",
    "  (image and journal left alone), 9 extract skipped some entries and wrote the rest",
    "progress: on standard error, a line redrawn on a terminal, or with REPACK_PROGRESS=lines lines",
    "  \"progress DONE TOTAL\" in bytes",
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
};

CommandLine parse(const std::vector<std::string>& arguments) {
  CommandLine line;
  bool optionsEnded = false;
  for (const std::string& arg : arguments) {
    if (!optionsEnded && arg == "--") {
      optionsEnded = true;
    } else if (!optionsEnded && arg.size() > 1 && arg[0] == '-') {
      if (arg == "--help" || arg == "--version") return CommandLine{arg, {}, false, false, false};
      if (arg == "--dry-run") line.dryRun = true;
      else if (arg == "--no-relocate") line.noRelocate = true;
      else if (arg == "-R") line.recursive = true;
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
  const std::size_t count = line.operands.size();
  if (line.command == "put" && count != 3) throw UsageError("put needs IMAGE PATH HOSTFILE");
  if (line.command == "get" && count != 3) throw UsageError("get needs IMAGE PATH OUTFILE");
  if (line.command == "ls" && (count < 1 || count > 2)) throw UsageError("ls needs IMAGE and optionally DIR");
  if (line.command == "extract" && count != 2) throw UsageError("extract needs IMAGE DIR");
  const std::vector<std::string> commands{"put", "get", "ls", "extract"};
  if (std::find(commands.begin(), commands.end(), line.command) == commands.end()) {
    throw UsageError("unknown command " + line.command);
  }
  return line;
}

// Held for the whole command, so that a second repack on the same image
// cannot take a put in progress for an interrupted one and roll it back.
FileHandle lockImage(const std::string& path) {
  FileHandle lock = openFile(path, O_RDONLY, Status::Damaged);
  if (!lock.tryLock()) {
    throw Failure(Status::Other, path, "another repack command is working on this image");
  }
  return lock;
}

// Opens the image after rolling back a put a previous run left unfinished.
Image openImage(const std::string& path, std::ostream& out) {
  Image image = Image::open(path);
  const std::string recovered = recoverFromJournal(path);
  if (!recovered.empty()) {
    out << recovered << "\n";
    return Image::open(path);
  }
  return image;
}

void printPlan(const Plan& plan, const std::string& imagePath, std::ostream& out) {
  for (const Change& change : plan.edit.changes()) {
    out << imagePath << ": would write " << change.source.length() << " bytes at byte " << change.offset << ": "
        << change.what << "\n";
  }
  if (plan.edit.sectorCount() != 0) {
    out << imagePath << ": would grow the image to " << plan.edit.sectorCount() << " sectors\n";
  }
  out << imagePath << ": dry run, nothing written\n";
}

int put(const CommandLine& line, std::ostream& out) {
  const std::string& imagePath = line.operands[0];
  PutRequest request{line.operands[1], {}, !line.noRelocate, std::nullopt};
  const FileHandle lock = lockImage(imagePath);
  Image image = openImage(imagePath, out);
  const iso::FileSystem fs = iso::FileSystem::read(image);
  findFile(fs, request.path, imagePath);  // a missing path is reported before the host file
  const auto host = std::make_shared<const FileHandle>(openHostFile(line.operands[2]));
  if (identityOf(*host) == identityOf(image.file())) throw Failure(Status::HostFile, host->path(), "is the image itself");
  request.data = Source::fileRange(host, 0, host->length(), Status::HostFile);
  const Plan plan = planPut(image, fs, request);
  for (const std::string& note : plan.notes) out << note << "\n";
  if (line.dryRun) {
    printPlan(plan, imagePath, out);
    return 0;
  }
  image.makeWritable();
  applyEdit(image, image.toFile(plan.edit), [&] { checkPut(imagePath, request.path, plan.fileData); });
  out << imagePath << ": replaced " << request.path << " with " << line.operands[2] << " (" << request.data.length()
      << " bytes)\n";
  return 0;
}

// One line of a listing: name (directories end in '/'), LBA, size, sectors.
void printEntry(const std::string& name, const iso::Record& record, std::ostream& out) {
  out << name << (record.isDirectory() ? "/" : "") << "\t" << record.extent << "\t" << record.size << "\t"
      << record.sectors() << "\n";
}

// Every entry below `node`, each directory before its contents, in the
// order on disc; names are full paths, as the window's completer takes them.
void printBelow(const iso::Tree& tree, int node, std::ostream& out) {
  for (int child : tree.nodes[static_cast<std::size_t>(node)].children) {
    const iso::Record& record = tree.nodes[static_cast<std::size_t>(child)].record;
    printEntry(tree.pathOf(child), record, out);
    if (record.isDirectory()) printBelow(tree, child, out);
  }
}

int list(const CommandLine& line, std::ostream& out) {
  const std::string& imagePath = line.operands[0];
  const FileHandle lock = lockImage(imagePath);
  const Image image = openImage(imagePath, out);
  const iso::FileSystem fs = iso::FileSystem::read(image);
  const std::size_t listed = listedTree(fs);
  const NodeRef dir = line.operands.size() > 1 ? findEntry(fs, line.operands[1], imagePath, listed) : NodeRef{listed, 0};
  const iso::Tree& tree = fs.trees[dir.tree];
  if (!recordAt(fs, dir).isDirectory()) throw Failure(Status::NotFound, imagePath, line.operands[1] + " is not a directory");
  if (line.recursive) {
    printBelow(tree, dir.node, out);
    return 0;
  }
  for (int child : tree.nodes[static_cast<std::size_t>(dir.node)].children) {
    const iso::Record& record = tree.nodes[static_cast<std::size_t>(child)].record;
    printEntry(record.displayName(), record, out);
  }
  return 0;
}

// Writes a file that must not exist yet; a failure leaves no part of it.
void writeNewFile(const std::string& path, const Image& image, const iso::Record& record, Progress& progress) {
  FileHandle output = openFile(path, O_WRONLY | O_CREAT | O_EXCL, Status::HostFile);
  try {
    std::uint64_t done = 0;
    copyOut(image, {&record}, output, [&](std::uint64_t bytes) { progress.update(done += bytes, record.size); });
    output.sync(Status::HostFile);
  } catch (...) {
    discardFile(path);
    throw;
  }
  progress.finish();
}

int get(const CommandLine& line, std::ostream& out) {
  const std::string& imagePath = line.operands[0];
  const FileHandle lock = lockImage(imagePath);
  const Image image = openImage(imagePath, out);
  const iso::FileSystem fs = iso::FileSystem::read(image);
  const iso::Record& record = recordAt(fs, findFile(fs, line.operands[1], imagePath));
  Progress progress = Progress::fromEnvironment();
  writeNewFile(line.operands[2], image, record, progress);
  out << imagePath << ": wrote " << line.operands[1] << " to " << line.operands[2] << " (" << record.size << " bytes)\n";
  return 0;
}

std::string counted(std::uint64_t count, const std::string& one, const std::string& many = "") {
  return std::to_string(count) + " " + (count == 1 ? one : many.empty() ? one + "s" : many);
}

int extract(const CommandLine& line, std::ostream& out) {
  const std::string& imagePath = line.operands[0];
  const FileHandle lock = lockImage(imagePath);
  const Image image = openImage(imagePath, out);
  const iso::FileSystem fs = iso::FileSystem::read(image);
  Progress progress = Progress::fromEnvironment();
  const ExtractTotals totals = extractAll(image, fs, line.operands[1], out, progress);
  out << imagePath << ": extracted " << counted(totals.files, "file") << " (" << totals.bytes << " bytes) into "
      << line.operands[1] << ", skipped " << counted(totals.skipped, "entry", "entries") << "\n";
  return static_cast<int>(totals.skipped == 0 ? Status::Ok : Status::Skipped);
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
  return get(line, out);
}

}  // namespace

int runCommandLine(const std::vector<std::string>& arguments, std::ostream& out) {
  CommandLine line;
  try {
    line = parse(arguments);
  } catch (const UsageError& error) {
    out << "error: " << error.what() << "\n" << kUsage << "\n";
    return static_cast<int>(Status::Usage);
  }
  try {
    return run(line, out);
  } catch (const Failure& failure) {
    out << "error: " << failure.what() << "\n";
    return static_cast<int>(failure.status());
  } catch (const Damage& damage) {
    out << "error: " << line.operands.front() << ": " << damage.what() << "\n";
    return static_cast<int>(Status::Damaged);
  } catch (const std::exception& error) {
    out << "error: " << (line.operands.empty() ? std::string("repack") : line.operands.front()) << ": " << error.what() << "\n";
    return static_cast<int>(Status::Other);
  }
}

}  // namespace repack
