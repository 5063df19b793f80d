#include "cli/applycommand.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/status.h"
#include "base/text.h"
#include "cli/appliedpatch.h"
#include "cli/applypass.h"
#include "cli/openimage.h"
#include "cli/progress.h"
#include "sector/cdsector.h"
#include "sector/image.h"
#include "write/keptruns.h"
#include "write/ownednames.h"
#include "write/patchfile.h"
#include "write/transaction.h"
#include "write/vcdiff.h"

namespace repack {

namespace {

// A form of the image a patch may be made for: the file as it is, or the
// user data of its raw sectors (a patch made for the .iso of the disc).
struct Form {
  std::unique_ptr<ImageView> view;
  bool userData = false;
};

std::vector<Form> formsOf(const Image& image) {
  std::vector<Form> forms;
  forms.push_back({std::make_unique<FileView>(image.file()), false});
  if (image.hasTracks()) forms.push_back({std::make_unique<UserDataView>(image), true});
  return forms;
}

// The first form the patch fits, with what it changes there; or the
// refusal, which says what the patch needs and whether the image holds its
// result already.
struct Fitted {
  Form form;
  std::unique_ptr<PassResult> pass;
};

Fitted fit(const AppliedPatch& patch, const Image& image, bool keepSectors) {
  std::vector<Form> forms = formsOf(image);
  std::vector<std::string> why;
  bool targetAlready = false;
  std::uint64_t sourceReadEnd = 0;
  for (Form& form : forms) {
    const TargetComparer::Mending mending{image.hasTracks() && !form.userData, keepSectors};
    const char* const formName = form.userData ? "in its 2048-byte form, " : "";
    std::unique_ptr<PassResult> pass;
    try {
      pass = patch.pass(image.path(), *form.view, mending);
    } catch (const Unsupported& unsupported) {
      // Audio or Form 2 sectors have no 2048-byte form.
      if (!form.userData) throw;
      why.push_back(std::string(formName) + unsupported.what());
      continue;
    }
    if (!pass->mismatch && (pass->changedBytes > 0 || pass->newLength != form.view->length())) {
      return {std::move(form), std::move(pass)};
    }
    targetAlready = targetAlready || patch.isTargetOf(*form.view, *pass);
    why.push_back(formName + pass->mismatch.value_or("it changes nothing there"));
    sourceReadEnd = std::max(sourceReadEnd, pass->sourceReadEnd);
  }  // each failed pass's kept bytes go before the next pass keeps its own
  if (targetAlready) {
    throw Failure(Status::OtherImage, image.path(),
                  "holds the result of " + patch.path() + " already (was it applied before?); nothing written");
  }
  std::string reasons;
  for (const std::string& reason : why) reasons += (reasons.empty() ? "" : "; ") + reason;
  throw Failure(Status::OtherImage, image.path(),
                patch.path() + " was made for another image (" + reasons + "); it needs " + patch.neededSource(sourceReadEnd) +
                    "; the image is not its result either; nothing written");
}

// The bytes the first pass kept, as the edit of the image's file: as they
// are, or as the user data of raw sectors, each of which is then encoded
// afresh with its EDC and ECC.
FileEdit editOf(const Image& image, const Fitted& fitted) {
  const PassResult& pass = *fitted.pass;
  const KeptRuns& runs = pass.runs;
  if (!fitted.form.userData) {
    FileEdit edit;
    for (const KeptRuns::Run& run : runs.runs()) edit.regions.push_back({run.offset, runs.sourceOf(run)});
    edit.newLength = pass.newLength;
    const std::uint64_t length = image.file().length();
    if (edit.newLength < length) edit.regions.push_back({edit.newLength, Source::zeros(length - edit.newLength)});
    return edit;
  }
  const std::uint64_t length = fitted.form.view->length();
  if (pass.newLength < length) {
    throw Failure(Status::Other, image.path(),
                  "the patch makes its 2048-byte form shorter (" + num(pass.newLength) + " bytes, now " + num(length) +
                      "), which is not cut in its raw sectors; nothing written");
  }
  if (pass.newLength % kSectorSize != 0) {
    throw Failure(Status::Other, image.path(),
                  "the patch makes its 2048-byte form " + num(pass.newLength) + " bytes long (now " + num(length) +
                      "), which is no whole number of its raw sectors; nothing written");
  }
  Edit edit;
  for (const KeptRuns::Run& run : runs.runs()) edit.add(run.offset, runs.sourceOf(run), "the patch's bytes");
  if (pass.newLength > length) edit.growTo(pass.newLength / kSectorSize);
  return image.toFile(edit);
}

// A cue sheet that places tracks after the data track in the same file
// leaves the data track no other length: a .bin of another length would
// no longer fit it, a longer or shorter 2048-byte form would write over
// the next track or leave a hole before it.
void requireLengthFitsCueSheet(const Image& image, const Fitted& fitted) {
  const std::uint64_t length = fitted.form.view->length(), newLength = fitted.pass->newLength;
  if (newLength == length) return;
  for (const LaterTrack& track : image.files().laterTracks) {
    if (!track.inImageFile) continue;
    throw Failure(Status::NoRoom, image.path(),
                  std::string(fitted.form.userData ? "the patch makes its 2048-byte form " : "the patch makes it ") +
                      num(newLength) + " bytes long (now " + num(length) + "), but " + image.files().cueSheet +
                      " places track " + num(track.number) + " after the data track in it; nothing written");
  }
}

// Reads the image back as the patch addresses it and compares the kept
// runs, and its length.
TransactionCheck checkOf(const Image& image, const Fitted& fitted) {
  const KeptRuns& runs = fitted.pass->runs;
  const std::uint64_t newLength = fitted.pass->newLength;
  const bool userData = fitted.form.userData;
  const std::string path = image.path();
  const ImageFiles files = image.files();
  return {runs.bytes(), [&runs, newLength, userData, path, files](const ProgressCallback& progress) {
            FileHandle file = openFile(path, O_RDONLY, Status::WriteFailed);
            if (userData) {
              const Image reread = Image::open(files);
              const UserDataView view(reread);
              checkKeptRuns(runs, newLength, view.length(), [&](std::uint64_t at, std::uint8_t* out, std::size_t length) {
                return view.read(at, out, length);
              }, path, progress);
            } else {
              checkKeptRuns(runs, newLength, file.length(), [&](std::uint64_t at, std::uint8_t* out, std::size_t length) {
                return file.readAt(at, out, length, Status::WriteFailed);
              }, path, progress);
            }
          }};
}

// Writes a patch that turns the result back into the image as it is now:
// the original bytes of every region the edit writes, and the rest the
// same. Whole or not at all: committed once the apply is.
PatchFile undoPatchOf(const Image& image, const FileEdit& edit, const std::string& path) {
  refuseOwnedName(path, {image.path(), image.files().cueSheet}, Status::HostFile);
  PatchFile patch = PatchFile::create(path, Status::HostFile, Status::HostFile);
  VcdiffEncoder encoder([&](const std::uint8_t* bytes, std::size_t length) { patch.append(bytes, length); });
  const FileHandle& file = image.file();
  const std::uint64_t length = file.length();
  Bytes chunk(kChunkSize);
  const auto encode = [&](std::uint64_t from, std::uint64_t to, bool same) {
    for (std::uint64_t at = from; at < to; at += chunk.size()) {
      const auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), to - at));
      if (!file.readAt(at, chunk.data(), piece)) throw Failure(Status::Damaged, file.path(), "ended early while being read");
      if (same) encoder.same(chunk.data(), piece);
      else encoder.added(chunk.data(), piece);
    }
  };
  std::uint64_t at = 0;
  for (const FileRegion& region : edit.regions) {
    if (region.offset >= length) break;
    encode(at, region.offset, true);
    encode(region.offset, std::min(region.end(), length), false);
    at = std::min(region.end(), length);
  }
  encode(at, length, true);
  encoder.finish();
  return patch;
}

Literal plural(std::uint64_t count, Literal one, Literal many) { return count == 1 ? one : many; }

void printChange(const Image& image, std::uint64_t before, const Fitted& fitted, const FileEdit& edit, bool dryRun,
                 const TargetComparer::Mending& mending, Output& out) {
  const Printable name(image.path());
  const PassResult& pass = *fitted.pass;
  if (fitted.form.userData) {
    out << name << ": the patch was made for the 2048-byte sectors of this disc (its .iso form): "
        << (dryRun ? Literal("it would be applied") : Literal("applied")) << " to their user data, every changed sector "
        << (dryRun ? Literal("getting") : Literal("got")) << " its EDC and ECC anew\n";
  }
  if (pass.mendedSectors > 0) {
    const Literal fate = mending.keep ? (dryRun ? Literal("would be left as the patch wrote them (--keep-sectors)")
                                                : Literal("were left as the patch wrote them (--keep-sectors)"))
                                      : (dryRun ? Literal("would get them anew") : Literal("got them anew"));
    out << name << ": " << pass.mendedSectors << plural(pass.mendedSectors, " sector", " sectors")
        << " whose EDC/ECC the patch leaves wrong " << fate << "\n";
  }
  const std::uint64_t cut = before > edit.newLength ? before - edit.newLength : 0;
  const std::size_t regions = edit.regions.size() - (cut > 0 ? 1 : 0);
  out << name << ": " << (dryRun ? Literal("would change ") : Literal("changed ")) << pass.changedBytes << " bytes in "
      << regions << plural(regions, " region", " regions");
  if (cut > 0) out << " and cut its last " << cut << " bytes";
  out << "; the image " << (dryRun ? Literal("would be ") : Literal("is ")) << edit.newLength << " bytes long ("
      << (dryRun ? Literal("now ") : Literal("was ")) << before << ")\n";
}

}  // namespace

int apply(const CommandLine& line, Output& out) {
  const LockedImage locked = lockImage(line.operands[0]);
  Image image = openImage(locked, out, line.dryRun ? PendingPut::RefuseForDryRun : PendingPut::Recover);
  const AppliedPatch patch(line.operands[1], line.undo);
  const Printable name(image.path());
  const std::optional<Literal> unchecked = patch.unchecked();
  const auto warnUnchecked = [&] {
    if (!unchecked) return;
    out << "warning: " << Printable(patch.path()) << " is " << *unchecked << ": it cannot tell whether it was made for "
        << name << ", and " << (line.dryRun ? Literal("would be") : Literal("is")) << " applied unchecked\n";
  };
  warnUnchecked();
  Progress progress = Progress::fromEnvironment();
  progress.update(0, 0, Progress::Phase::Preparing);
  const Fitted fitted = fit(patch, image, line.keepSectors);
  const TargetComparer::Mending mending{image.hasTracks() && !fitted.form.userData, line.keepSectors};
  requireLengthFitsCueSheet(image, fitted);
  const FileEdit edit = editOf(image, fitted);
  image.makeWritable();
  Transaction transaction(image, edit);
  if (line.dryRun) {
    transaction.requireFreeSpace();
    printChange(image, image.file().length(), fitted, edit, true, mending, out);
    out << name << ": dry run, nothing written\n";
    return 0;
  }
  const std::uint64_t before = image.file().length();
  std::optional<PatchFile> undoPatch;
  if (line.undoPatch) undoPatch.emplace(undoPatchOf(image, edit, *line.undoPatch));
  const std::string warning = transaction.run(checkOf(image, fitted), progress.following());
  progress.finish();
  const std::string undoWarning = undoPatch ? undoPatch->commit() : std::string();
  printChange(image, before, fitted, edit, false, mending, out);
  if (undoPatch) {
    out << name << ": wrote " << Printable(*line.undoPatch) << " (" << undoPatch->length()
        << " bytes), which takes the image back to what it was\n";
  }
  for (const std::string& said : {warning, undoWarning}) {
    if (!said.empty()) out << "warning: " << Printable(said) << "\n";
  }
  return 0;
}

}  // namespace repack
