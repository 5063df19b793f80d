#include "cli/putcommand.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/status.h"
#include "base/text.h"
#include "cli/hosttree.h"
#include "cli/openimage.h"
#include "cli/progress.h"
#include "fs/iso.h"
#include "plan/batch.h"
#include "plan/put.h"
#include "plan/trackextents.h"
#include "sector/cdsector.h"
#include "sector/image.h"
#include "write/check.h"
#include "write/cueupdate.h"
#include "write/editpatch.h"
#include "write/ownednames.h"
#include "write/transaction.h"

namespace repack {

namespace {

void printPlan(const Plan& plan, const Image& image, Output& out) {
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
  Literal replaced;
  Literal left;
};
constexpr Wording kWritten{"replaced", "left"}, kDryRun{"would replace", "leave"},
    kPatched{"the patch replaces", "leaves"};

// "IMAGE: replaced 3 files (1234 bytes), left 47 unchanged", and with
// --quick " (45 of them by size and time alone)".
void printSummary(const std::string& imagePath, const Batch& batch, const Wording& wording, bool quick, Output& out) {
  out << Printable(imagePath) << ": " << wording.replaced << " " << batch.changed().size()
      << (batch.changed().size() == 1 ? Literal(" file (") : Literal(" files (")) << batch.changedBytes() << " bytes), " << wording.left
      << " " << batch.unchangedCount() << " unchanged";
  if (quick) out << " (" << batch.quickCheckedCount() << " of them by size and time alone)";
  out << "\n";
}

void printReplaced(const std::string& imagePath, const Batch& batch, const Wording& wording, Output& out) {
  for (std::size_t i = 0; i < batch.changed().size(); ++i) {
    out << Printable(imagePath) << ": " << wording.replaced << " " << Printable(batch.changed()[i].path) << " with "
        << Printable(batch.changed()[i].host) << " (" << batch.files()[i].data.length() << " bytes)\n";
  }
}

SkipUnchanged skipOf(const CommandLine& line, bool several) {
  if (!several) return SkipUnchanged::Never;
  return line.quick ? SkipUnchanged::BySizeAndTime : SkipUnchanged::ByBytes;
}

// Writes the plan as one transaction, checked by reading every put file
// back; progress follows the journal, the writing and the check as one
// whole. Gives a warning to print about a put that is complete, or nothing.
std::string applyPut(Transaction& transaction, const Image& image, const Plan& plan, const Batch& batch,
                     Progress& progress) {
  const std::string& imagePath = image.path();
  const TransactionCheck check{batch.changedBytes(), [&](const ProgressCallback& compared) {
                                 checkPuts(imagePath, plan.files, compared);
                               }};
  const std::string warning = transaction.run(check, progress.following());
  progress.finish();
  return warning;
}

// The cue sheet to rewrite when the edit grows a data track whose later
// tracks shift.
std::optional<CueSheetUpdate> shiftedCueSheet(const Image& image, const Plan& plan) {
  const std::optional<std::uint64_t>& from = plan.edit.laterTracksFrom();
  if (!from || plan.edit.sectorCount() <= *from) return std::nullopt;
  return CueSheetUpdate(image, plan.edit.sectorCount() - *from);
}

// Encodes the edit as a patch instead of applying it: the image needs no
// write access and no room to grow. A put that shifts tracks also writes
// their cue sheet beside the patch, as PATCHFILE.cue.
int writePatch(const CommandLine& line, const Image& image, const Plan& plan, const Batch& batch, bool several,
               Output& out) {
  const std::optional<CueSheetUpdate> cueSheet = shiftedCueSheet(image, plan);
  std::optional<PatchCompanion> companion;
  if (cueSheet) {
    companion = PatchCompanion{*line.patch + ".cue", cueSheet->newText()};
    refuseOwnedName(companion->path, {line.operands[0], image.path(), cueSheet->path()}, Status::HostFile);
  }
  const PatchWritten patch = writeEditPatch(image.file(), image.toFile(plan.edit), *line.patch, patchFormatOf(line, *line.patch),
                                            Status::HostFile, companion);
  printReplaced(image.path(), batch, kPatched, out);
  if (several) printSummary(image.path(), batch, kPatched, line.quick, out);
  out << Printable(image.path()) << ": wrote the patch " << Printable(*line.patch) << " (" << patch.bytes
      << " bytes); the image is as it was\n";
  if (cueSheet) {
    out << Printable(image.path()) << ": wrote " << Printable(companion->path) << ", " << Printable(cueSheet->path()) << " with "
        << Printable(cueSheet->tracks()) << " " << cueSheet->shift()
        << " sectors later: use it in place of that cue sheet for the patched .bin\n";
  }
  if (!patch.warning.empty()) out << "warning: " << Printable(patch.warning) << "\n";
  return 0;
}

// What a put that moves tracks needs on the image's file system: its
// journal keeps every byte it moves.
void printShift(const Image& image, const FreeSpace& space, const CueSheetUpdate& cueSheet, Output& out) {
  out << Printable(image.path()) << ": would move " << Printable(cueSheet.tracks()) << " " << cueSheet.shift()
      << " sectors later and rewrite their INDEX times in " << Printable(cueSheet.path()) << "; the put needs " << space.needed
      << " bytes of free space for its journal and the image's growth";
  if (space.free) out << " (" << *space.free << " are free)";
  out << "\n";
}

// A put of one file says what it always said; a put of several leaves the
// files that hold their new bytes already alone and sums up.
}  // namespace

int put(const CommandLine& line, Output& out) {
  const std::vector<Replacement> replacements = replacementsOf(line);
  const bool several = line.tree || replacements.size() > 1;
  const LockedImage locked = lockImage(line.operands[0]);
  // A patch is of the image as it stands, which an interrupted put leaves
  // half written until the next command rolls it back.
  if (line.patch) {
    refuseOwnedName(*line.patch, {line.operands[0], locked.files.image, locked.files.cueSheet}, Status::HostFile);
    refusePendingPut(locked.files.image, PendingPut::RefuseForPatch);
  }
  Image image = openImage(locked, out, line.dryRun ? PendingPut::RefuseForDryRun : PendingPut::Recover);
  const std::string& imagePath = image.path();
  if (line.raw) requireXaSectors(image);
  // Reading the trees and planning (with MD5 tags, reading the session) may
  // take a while before the first byte is counted.
  Progress progress = Progress::fromEnvironment();
  progress.update(0, 0, Progress::Phase::Preparing);
  const iso::FileSystem fs = iso::FileSystem::read(image);
  requireTracksAfterFileSystem(image, fs);
  const std::string hint = "put --raw writes such a file from its " + std::to_string(cd::kXaSectorSize) + "-byte raw sectors";
  const Batch batch =
      namingRaw(hint, [&] { return Batch::prepare(image, fs, replacements, skipOf(line, several), line.raw); });
  const Plan plan = namingRaw(hint, [&] { return planPuts(image, fs, batch.files(), PutChoices{!line.noRelocate, line.shiftTracks}); });
  for (const std::string& note : batch.notes()) out << Printable(note) << "\n";
  for (const std::string& note : plan.notes) out << Printable(note) << "\n";
  if (line.patch) return writePatch(line, image, plan, batch, several, out);
  // The dry run stops after the checks the real run makes before writing.
  std::string warning;
  if (!batch.changed().empty()) {
    const FileEdit fileEdit = image.toFile(plan.edit);
    const std::optional<CueSheetUpdate> cueSheet = shiftedCueSheet(image, plan);
    image.makeWritable();
    Transaction transaction(image, fileEdit, cueSheet);
    if (line.dryRun) {
      const FreeSpace space = transaction.requireFreeSpace();
      if (cueSheet) printShift(image, space, *cueSheet, out);
    } else {
      warning = applyPut(transaction, image, plan, batch, progress);
      if (cueSheet) {
        out << Printable(imagePath) << ": moved " << Printable(cueSheet->tracks()) << " " << cueSheet->shift() << " sectors later; "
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
  // The window shows each warning: line under its "Done!" (src/toollines.h).
  if (!warning.empty()) out << "warning: " << Printable(warning) << "\n";
  return 0;
}

}  // namespace repack
