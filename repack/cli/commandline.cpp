#include "cli/commandline.h"

#include <algorithm>
#include <cctype>

namespace repack {

const Literal kUsage =
    "usage: repack put [--dry-run | --patch PATCHFILE [--patch-format ppf|xdelta]] [--no-relocate] [--raw] [--shift-tracks] IMAGE PATH HOSTFILE [PATH HOSTFILE]... | "
    "repack put [--dry-run | --patch PATCHFILE [--patch-format ppf|xdelta]] [--no-relocate] [--shift-tracks] [--quick] IMAGE --tree DIR | "
    "repack apply [--dry-run] [--keep-sectors] [--undo-patch UNDOFILE] IMAGE PATCHFILE | repack apply --undo IMAGE PATCHFILE | "
    "repack diff [--patch-format ppf|xdelta] ORIGINAL CHANGED PATCHFILE | repack ls [-R] IMAGE [DIR] | "
    "repack get [--raw] IMAGE PATH OUTFILE | repack extract [--raw] IMAGE DIR | repack --help | repack --version";

const Literal kHelp[] = {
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
    "  as empty Form 2 sectors; a file of Form 2 sectors (ls: form2) has no 2048-byte form, so without --raw",
    "  (PATH HOSTFILE or --tree) a HOSTFILE of whole 2336-byte sectors is taken as --raw takes it, any other refused",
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
    "  with --shift-tracks the patch copies the moved audio from its old place and the new .cue is written beside",
    "  it as PATCHFILE.cue (both or neither): use that .cue in place of the old one for the patched .bin",
    "  --patch-format ppf|xdelta (put --patch, diff): the patch's format; without it a PATCHFILE ending .ppf (any case)",
    "  is PPF 3.0, for PlayStation emulators, with undo data and the validation block (1024 bytes at 0x9320 of",
    "  the original), any other VCDIFF; PPF cannot change the image's length: such a put or diff is refused (status 2)",
    "apply: applies PATCHFILE, an xdelta (VCDIFF) or PPF 1.0 to 3.0 patch told by its first bytes, to IMAGE in place:",
    "  a first pass decodes it against the image and checks its checksums (xdelta3's Adler-32, PPF's image size,",
    "  validation block and undo data) before anything is written; a patch for another image is refused (status 10)",
    "  with the size of source it needs and whether the image holds its result already; then the changed bytes go",
    "  through the journal as a put's do; a patch without checks is applied with a warning; a patch made for the",
    "  .iso of a disc goes into a raw .bin's user data, each changed sector encoded anew; on a raw .bin, sectors",
    "  whose EDC/ECC the patch leaves wrong get them anew",
    "  --dry-run: the first pass only, and the bytes, regions and sizes that would change",
    "  --keep-sectors: leaves the sectors whose EDC/ECC the patch leaves wrong as it wrote them",
    "  --undo-patch UNDOFILE: also writes UNDOFILE, which must not exist, a VCDIFF patch back to the image as it was",
    "  --undo: takes a PPF 3.0 patch's undo data back out of the image",
    "diff: writes PATCHFILE, which must not exist, a VCDIFF (or PPF) patch that turns ORIGINAL into CHANGED (files of any",
    "  content), comparing the bytes at the same offsets in one pass; it does not search for moved data as xdelta3",
    "  does, so data that moved costs its whole size in the patch",
    "ls: lists a directory (default: the root), one entry a line: name, LBA, size, allocated sectors, and",
    "  form2 for a file of Mode 2 Form 2 (audio or video) sectors, as its XA attributes say (Form 2 or",
    "  interleaved) or, for a record without them, as its sectors show, else nothing",
    "  -R: every entry below the directory instead, each with its full path",
    "get: copies PATH out of the image into OUTFILE, which must not exist",
    "  --raw (raw Mode 2 images): every sector of PATH as its 2336 bytes after the header, Form 1 ones too",
    "extract: writes every folder and regular file of the image under DIR, which must be missing or empty;",
    "  an entry it cannot write safely (a name with '/', '\\', NUL, \"..\", a link, a device) is skipped with a warning",
    "  --raw: files ls marks form2 are written as their raw sectors, as get --raw writes them, the others as data;",
    "  put --tree DIR takes such a tree back the same way, so that extract --raw, edit, put --tree writes the edits only",
    "PATH: '/' or '\\' between names, case ignored, a trailing '.' optional, Rock Ridge and Joliet names match;",
    "  a name with its version (';2') names that version, a name without one the highest",
    "while put writes, IMAGE.repack-journal holds the original bytes; any later command rolls back a put that was",
    "  interrupted before its check had passed, or completes one interrupted after it; SIGINT, SIGTERM and SIGHUP",
    "  during a put restore the image at once (status 7), or let a put past its check complete",
    "exit status: 0 success (a put complete but its journal not removed: a warning line), 1 other failure, a put that",
    "  wrote nothing, or standard output that cannot be written, 2 bad command line or a PPF patch of a change in length, 3 image unreadable, not ISO 9660",
    "  or damaged, a cue sheet it cannot use, or a cut-off rip that a put would extend, 4 path not found or not a",
    "  regular file, 5 host file unreadable or changed during the put (image restored; get, extract, put --patch,",
    "  diff: output exists or cannot be written), 6 does not fit and relocation refused or impossible, or no room for",
    "  the journal, 7 write failed or put interrupted (image restored), 8 journal damaged (image and journal left",
    "  alone; put --dry-run, put --patch: an interrupted put is pending), 9 extract skipped some entries and wrote the",
    "  rest, 10 apply: the patch is for another image, or the image holds its result already (nothing written), and",
    "  5 for a patch it cannot read or finds damaged; diff: 1 a read or write failed, 3 ORIGINAL or CHANGED cannot be read",
    "progress: on standard error, a line redrawn on a terminal, or with REPACK_PROGRESS=lines lines",
    "  \"progress DONE TOTAL PHASE\", DONE and TOTAL in bytes, PHASE preparing, saving, writing or checking",
};

void printHelp(Output& out) {
  for (const Literal text : kHelp) out << text << "\n";
}

namespace {

PatchFormat formatNamed(const std::string& name) {
  if (name == "ppf") return PatchFormat::Ppf;
  if (name == "xdelta") return PatchFormat::Xdelta;
  throw UsageError("--patch-format takes ppf or xdelta, not " + name);
}

bool endsWithPpf(const std::string& path) {
  if (path.size() < 4) return false;
  std::string end = path.substr(path.size() - 4);
  std::transform(end.begin(), end.end(), end.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return end == ".ppf";
}

}  // namespace

PatchFormat patchFormatOf(const CommandLine& line, const std::string& patchPath) {
  if (line.patchFormat) return *line.patchFormat;
  return endsWithPpf(patchPath) ? PatchFormat::Ppf : PatchFormat::Xdelta;
}

CommandLine parse(const std::vector<std::string>& arguments) {
  CommandLine line;
  bool optionsEnded = false;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& arg = arguments[i];
    if (!optionsEnded && arg == "--") {
      optionsEnded = true;
    } else if (!optionsEnded && arg.size() > 1 && arg[0] == '-') {
      if (arg == "--help" || arg == "--version") {
        CommandLine only;
        only.command = arg;
        return only;
      }
      if (arg == "--dry-run") line.dryRun = true;
      else if (arg == "--no-relocate") line.noRelocate = true;
      else if (arg == "-R") line.recursive = true;
      else if (arg == "--raw") line.raw = true;
      else if (arg == "--shift-tracks") line.shiftTracks = true;
      else if (arg == "--tree" && i + 1 < arguments.size()) line.tree = arguments[++i];
      else if (arg == "--tree") throw UsageError("--tree needs a folder");
      else if (arg == "--patch" && i + 1 < arguments.size()) line.patch = arguments[++i];
      else if (arg == "--patch") throw UsageError("--patch needs a file");
      else if (arg == "--patch-format" && i + 1 < arguments.size()) line.patchFormat = formatNamed(arguments[++i]);
      else if (arg == "--patch-format") throw UsageError("--patch-format needs ppf or xdelta");
      else if (arg == "--quick") line.quick = true;
      else if (arg == "--keep-sectors") line.keepSectors = true;
      else if (arg == "--undo") line.undo = true;
      else if (arg == "--undo-patch" && i + 1 < arguments.size()) line.undoPatch = arguments[++i];
      else if (arg == "--undo-patch") throw UsageError("--undo-patch needs a file");
      else throw UsageError("unknown option " + arg);
    } else if (line.command.empty()) {
      line.command = arg;
    } else {
      line.operands.push_back(arg);
    }
  }
  if (line.command.empty()) throw UsageError("no command given");
  if (line.dryRun && line.command != "put" && line.command != "apply") throw UsageError("--dry-run goes with put and apply only");
  if (line.noRelocate && line.command != "put") throw UsageError("--no-relocate goes with put only");
  if ((line.keepSectors || line.undo || line.undoPatch) && line.command != "apply") {
    throw UsageError("--keep-sectors, --undo and --undo-patch go with apply only");
  }
  if (line.undo && (line.dryRun || line.keepSectors || line.undoPatch)) {
    throw UsageError("--undo goes with no other option");
  }
  if (line.dryRun && line.undoPatch) throw UsageError("--undo-patch and --dry-run do not go together");
  if (line.recursive && line.command != "ls") throw UsageError("-R goes with ls only");
  if (line.tree && line.command != "put") throw UsageError("--tree goes with put only");
  if (line.raw && line.command != "put" && line.command != "get" && line.command != "extract") {
    throw UsageError("--raw goes with put, get and extract only");
  }
  if (line.raw && line.tree) throw UsageError("--raw goes with PATH HOSTFILE pairs, not with --tree, which takes the files ls marks form2 as raw sectors by itself");
  if (line.patch && line.command != "put") throw UsageError("--patch goes with put only");
  if (line.patch && line.dryRun) throw UsageError("--patch and --dry-run do not go together");
  if (line.patchFormat && !line.patch && line.command != "diff") throw UsageError("--patch-format goes with put --patch and diff only");
  if (line.quick && !line.tree) throw UsageError("--quick goes with put --tree only");
  if (line.shiftTracks && line.command != "put") throw UsageError("--shift-tracks goes with put only");
  const std::size_t count = line.operands.size();
  if (line.command == "put" && line.tree && count != 1) throw UsageError("put --tree needs IMAGE and no PATH HOSTFILE");
  if (line.command == "put" && !line.tree && (count < 3 || count % 2 == 0)) {
    throw UsageError("put needs IMAGE PATH HOSTFILE [PATH HOSTFILE]...");
  }
  if (line.command == "get" && count != 3) throw UsageError("get needs IMAGE PATH OUTFILE");
  if (line.command == "ls" && (count < 1 || count > 2)) throw UsageError("ls needs IMAGE and optionally DIR");
  if (line.command == "extract" && count != 2) throw UsageError("extract needs IMAGE DIR");
  if (line.command == "diff" && count != 3) throw UsageError("diff needs ORIGINAL CHANGED PATCHFILE");
  if (line.command == "apply" && count != 2) throw UsageError("apply needs IMAGE PATCHFILE");
  const std::vector<std::string> commands{"put", "get", "ls", "extract", "diff", "apply"};
  if (std::find(commands.begin(), commands.end(), line.command) == commands.end()) {
    throw UsageError("unknown command " + line.command);
  }
  return line;
}

}  // namespace repack
