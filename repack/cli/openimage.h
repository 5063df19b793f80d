// What every command on an image does first: lock the image's own file,
// finish or roll back a put a previous run left unfinished, and open the
// image; the read commands then read its file systems.
#pragma once

#include <string>

#include "cli/output.h"
#include "fs/iso.h"
#include "platform/io.h"
#include "sector/image.h"
#include "sector/imagefiles.h"
#include "sector/rawsector.h"

namespace repack {

// The image's own file, whatever name was typed (a .cue names it), under
// its lock: a second repack on the same image cannot take a put in
// progress for an interrupted one and roll it back.
struct LockedImage {
  std::string typed;
  ImageFiles files;
  FileHandle lock;
};
LockedImage lockImage(const std::string& typed);

// A dry run and put --patch change no image, not even to recover: they
// stop where the next other command would first roll the put back, or
// complete it when its check had passed.
enum class PendingPut { Recover, RefuseForDryRun, RefuseForPatch };
void refusePendingPut(const std::string& imagePath, PendingPut why);

// Opens the image after rolling back a put a previous run left unfinished
// (its lines go to `out`), or refuses to go on instead when `pending` says
// so.
Image openImage(const LockedImage& locked, Output& out, PendingPut pending = PendingPut::Recover);

// --raw reads and writes whole Mode 2 sectors, which only a raw Mode 2
// image stores.
void requireXaSectors(const Image& image);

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

// The prelude of ls, get and extract: locked, recovered, opened (with
// --raw, a raw Mode 2 image only) and its file systems read.
struct ReadImage {
  LockedImage locked;
  Image image;
  iso::FileSystem fs;
};
ReadImage openForReading(const std::string& typed, Output& out, bool raw = false);

}  // namespace repack
