#include "write/editpatch.h"

#include <algorithm>
#include <memory>

#include "base/crc.h"
#include "write/differ.h"
#include "write/fileread.h"
#include "write/patchfile.h"

namespace repack {

namespace {

// The target's bytes from `from` to `to` that no region covers: the
// file's own, and zeros where the edit lengthens the file. `chunk` is the
// one buffer of the whole patch, reused so that a put of thousands of files
// does not allocate and clear one per region.
void encodeKept(const FileHandle& file, std::uint64_t from, std::uint64_t to, PatchEncoder& encoder, Bytes& chunk) {
  const std::uint64_t oldLength = file.length();
  if (from < oldLength) {
    forEachFileChunk(
        file, from, std::min(to, oldLength) - from, Status::Damaged,
        [&](std::uint64_t, const std::uint8_t* bytes, std::size_t length) { encoder.same(bytes, length); }, chunk.data(),
        chunk.size());
  }
  std::fill(chunk.begin(), chunk.end(), 0);
  for (std::uint64_t at = std::max(from, oldLength); at < to; at += chunk.size()) {
    encoder.added(chunk.data(), static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), to - at)));
  }
}

// A region's new bytes against the file's bytes under them, so that only
// what changes is carried; `digest` goes on over them.
void encodeRegion(const FileHandle& file, const FileRegion& region, Differ& differ, Bytes& chunk, std::uint32_t& digest) {
  const std::uint64_t oldLength = file.length();
  region.source.forEachChunk([&](std::uint64_t at, const std::uint8_t* bytes, std::size_t length) {
    digest = crc32c(bytes, length, digest);
    const std::uint64_t offset = region.offset + at;
    const std::size_t common = static_cast<std::size_t>(std::min<std::uint64_t>(length, oldLength > offset ? oldLength - offset : 0));
    if (common > 0 && !file.readAt(offset, chunk.data(), common, Status::Damaged)) {
      throw Failure(Status::Damaged, file.path(), "shrank while the patch was made");
    }
    differ.compare(chunk.data(), bytes, common);
    differ.added(bytes + common, length - common);
  });
}

// Bytes of the file that move later in it, as copies from their old place.
void encodeMoved(const FileRegion& region, PatchEncoder& encoder) {
  region.source.forEachChunk([&](std::uint64_t at, const std::uint8_t* bytes, std::size_t length) {
    encoder.moved(region.movedFrom + at, bytes, length);
  });
}

// The regions of the target: a cut tail's is the journal's alone.
bool inTarget(const FileEdit& edit, const FileRegion& region) { return region.offset < edit.newLength; }

// The regions' bytes read again: a host file rewritten while the patch was
// made, even to its old length and time, gives other bytes than the patch
// carries, as the put finds by its journal's digest.
std::uint32_t digestOfRegions(const FileEdit& edit) {
  std::uint32_t digest = 0;
  for (const FileRegion& region : edit.regions) {
    if (!inTarget(edit, region) || region.movesFileBytes) continue;
    region.source.forEachChunk([&](std::uint64_t, const std::uint8_t* bytes, std::size_t length) {
      digest = crc32c(bytes, length, digest);
    });
  }
  return digest;
}

}  // namespace

PatchWritten writeEditPatch(const FileHandle& file, const FileEdit& edit, const std::string& patchPath, PatchFormat format,
                            Status status, const std::optional<PatchCompanion>& companion) {
  PatchFile patch = PatchFile::create(patchPath, status, status);
  std::optional<PatchFile> beside;
  if (companion) {
    beside = PatchFile::create(companion->path, status, status);
    beside->append(reinterpret_cast<const std::uint8_t*>(companion->text.data()), companion->text.size());
  }
  const std::unique_ptr<PatchEncoder> encoding = makePatchEncoder(
      format, file, edit.newLength, patchPath, [&](const std::uint8_t* bytes, std::size_t length) { patch.append(bytes, length); });
  PatchEncoder& encoder = *encoding;
  Differ differ(encoder);
  Bytes chunk(kChunkSize);
  std::uint64_t at = 0;
  std::uint32_t digest = 0;
  for (const FileRegion& region : edit.regions) {
    if (!inTarget(edit, region)) break;
    encodeKept(file, at, region.offset, encoder, chunk);
    if (region.movesFileBytes) {
      encodeMoved(region, encoder);
    } else {
      encodeRegion(file, region, differ, chunk, digest);
    }
    at = region.end();
  }
  encodeKept(file, at, edit.newLength, encoder, chunk);
  encoder.finish();
  if (digestOfRegions(edit) != digest) {
    throw Failure(Status::HostFile, patchPath,
                  "was not written: a host file changed while the patch was made, so it would not hold the bytes a put writes");
  }
  // The companion is named first and taken away again when the patch
  // cannot be, so that neither is left without the other.
  std::string warning = beside ? beside->commit() : std::string();
  try {
    const std::string patchWarning = patch.commit();
    if (warning.empty()) warning = patchWarning;
  } catch (const Failure&) {
    if (beside) removeFile(companion->path, status, "the cue sheet written beside the patch");
    throw;
  }
  return PatchWritten{patch.length(), std::move(warning)};
}

}  // namespace repack
