#include "plan/put.h"

#include <algorithm>
#include <map>
#include <optional>
#include <utility>

#include "base/status.h"
#include "base/text.h"
#include "fs/apple.h"
#include "fs/eltorito.h"
#include "fs/lookup.h"
#include "plan/bootinfo.h"
#include "plan/context.h"
#include "plan/grub2info.h"
#include "plan/hybrid.h"
#include "plan/md5tags.h"
#include "plan/room.h"
#include "plan/udfupdate.h"
#include "plan/wholesectors.h"
#include "sector/cdsector.h"

namespace repack {

namespace {

// Where a file's new data goes.
struct Placement {
  enum class Kind {
    InPlace,     // within the sectors it owns
    GrowsAtEnd,  // at its own LBA, over free sectors at the end of the image
    Moves,       // past the end of the image
    // At its own LBA in the last track of the image's file after the data
    // track, which grows with it; the track's postgap follows it again.
    GrowsInItsTrack,
  };
  Kind kind = Kind::InPlace;
  std::uint32_t lba = 0;
  std::string why;  // why it moves
  std::optional<LaterTrack> track;  // the track it grows in
  std::uint64_t postgap = 0;        // that track's empty sectors after the file

  bool moves() const { return kind == Kind::Moves; }
  bool grows() const { return kind == Kind::GrowsAtEnd; }
  bool growsInItsTrack() const { return kind == Kind::GrowsInItsTrack; }
  // Whether the image's end changes: its length, the structures there.
  bool reachesEnd() const { return kind != Kind::InPlace; }
};

// How a file's new data may be placed.
struct PlacementRules {
  bool allowRelocation = true;
  // The image's length in sectors after a put of several files, when it is
  // longer than this file's move alone makes it.
  std::optional<std::uint64_t> sectorsAfter;
  // The sectors [first, second) that files before it in a put of several
  // files grow or append at the end of the image; a moved file goes after
  // them. Unset: it goes after the end of the image.
  std::optional<std::pair<std::uint64_t, std::uint64_t>> earlierData;
};

// The file as the put sees it: where its records are, what it owns.
struct Target {
  std::string path;  // as resolved
  iso::Record record;
  std::vector<NodeRef> records;
  // A bridge image's UDF entry of the same file, and the other names of
  // that entry, which follow the put.
  std::optional<UdfFile> udf;
  std::vector<std::string> sharingNames;
};

std::uint64_t newSectorsOf(const PutFile& file) {
  return file.wholeSectors ? file.data.length() / cd::kXaSectorSize : sectorsFor(file.data.length());
}

// What the records say: whole sectors count 2048 bytes each.
std::uint64_t recordedSizeOf(const PutFile& file) {
  return file.wholeSectors ? newSectorsOf(file) * kSectorSize : file.data.length();
}

std::optional<std::string> whyMove(const iso::FileSystem& fs, const Target& target, std::uint64_t newSectors) {
  const std::uint64_t owned = target.record.sectors();
  if (owned == 0 && newSectors > 0) return std::string("it owns no sectors");
  if (newSectors > owned) return "it needs " + num(newSectors) + " sectors and owns " + num(owned);
  if (auto other = otherUserOf(fs, target.record.extent, owned, target.records)) return "its sectors are shared with " + *other;
  return std::nullopt;
}

// A file that no longer fits grows at its own LBA when it owns its sectors
// alone and nothing follows it to the end of the image: no record, volume
// or UDF structure, boot image or partition uses those sectors, and they
// hold only padding. Data that no directory names (some game discs keep
// streamed data there) means a move.
bool canGrowInPlace(const iso::FileSystem& fs, const Target& target, std::uint64_t newSectors, const PlanningContext& context) {
  const Room& room = context.room();
  const std::uint64_t owned = target.record.sectors();
  const std::uint64_t end = target.record.extent + owned;
  const std::uint64_t imageEnd = room.end();
  if (owned == 0 || end > imageEnd || !room.mayGrowInPlaceTo(target.record.extent + newSectors) ||
      context.tables().hasPartitions()) {
    return false;
  }
  for (const iso::SpaceSizeField& field : fs.spaceSizes) {
    if (field.value > imageEnd) return false;
  }
  if (otherUserOf(fs, target.record.extent, imageEnd - target.record.extent, target.records)) return false;
  if (fs.bootCatalog) {
    for (const eltorito::BootEntry& entry : context.bootCatalog().entries) {
      if (entry.loadRba >= end && entry.loadRba < imageEnd) return false;
    }
  }
  if (fs.hasUdf) {
    for (const udf::StructureExtent& structure : context.udf().reader().volume().structures) {
      if (overlaps(end, imageEnd - end, structure.first, structure.count)) return false;
    }
  }
  return room.onlyPaddingFrom(end);
}

std::string trackName(const Image& image, const LaterTrack& track) {
  return "track " + num(track.number) + " (" + track.type + ") of " + image.files().cueSheet + ", from raw sector " +
         num(track.firstSector);
}

// A file in a track after the data track cannot move out of it, and grows
// only where that track ends the image's file.
Placement placeInLaterTrack(const Image& image, const Target& target, const LaterTrack& track, const std::string& why,
                            const PlanningContext& context) {
  const std::string where = target.path + " lies in " + trackName(image, track);
  const std::uint64_t owned = target.record.sectors();
  if (owned == 0 || why.rfind("it needs ", 0) != 0) {
    throw Failure(Status::NoRoom, image.path(), where + ", out of which it cannot move (" + why + ")");
  }
  const std::uint64_t end = target.record.extent + owned;
  if (const std::optional<std::string> whyNot = context.room().whyTrackCannotGrow(track, end)) {
    throw Failure(Status::NoRoom, image.path(), where + "; a file there can grow only as the last thing in the last track of the file, and " + *whyNot);
  }
  if (target.udf) throw Failure(Status::Other, image.path(), where + ", which its UDF tree does not describe");
  return Placement{Placement::Kind::GrowsInItsTrack, target.record.extent, {}, track, context.room().sectorsAfter(end)};
}

Placement place(const Image& image, const iso::FileSystem& fs, const Target& target, const PutFile& file,
                const PlacementRules& rules, const PlanningContext& context) {
  const std::uint64_t newSectors = newSectorsOf(file);
  const std::optional<std::string> why = whyMove(fs, target, newSectors);
  if (!why) {
    if (!image.hasSectors(target.record.extent, target.record.sectors())) {
      throw Damage("the extent of " + target.path + " runs past the end of the image");
    }
    return Placement{Placement::Kind::InPlace, target.record.extent, {}, {}, 0};
  }
  const Room& room = context.room();
  if (const std::optional<LaterTrack> track = room.laterTrackHolding(target.record.extent)) {
    Placement placement = placeInLaterTrack(image, target, *track, *why, context);
    room.requireAddressable(target.record.extent + newSectors + placement.postgap, true);
    return placement;
  }
  // Data appended by a put of several files before this one lies behind it.
  if (!rules.earlierData && canGrowInPlace(fs, target, newSectors, context)) {
    room.requireRoomFor(target.record.extent + newSectors + kTailPaddingSectors, true);
    return Placement{Placement::Kind::GrowsAtEnd, target.record.extent, {}, {}, 0};
  }
  if (!rules.allowRelocation) {
    throw Failure(Status::NoRoom, image.path(), target.path + " cannot be replaced in place (" + *why + ") and --no-relocate forbids moving it");
  }
  const std::optional<std::uint64_t> earlierEnd =
      rules.earlierData ? std::optional<std::uint64_t>(rules.earlierData->second) : std::nullopt;
  const std::uint64_t lba = room.appendAt(context.claimedEnd(), earlierEnd);
  room.requireRoomFor(lba + newSectors + kTailPaddingSectors, false);
  return Placement{Placement::Kind::Moves, static_cast<std::uint32_t>(lba), *why, {}, 0};
}

void planData(Edit& edit, const Target& target, const Placement& placement, const Source& data) {
  const std::uint64_t sectors = placement.reachesEnd() ? sectorsFor(data.length()) : target.record.sectors();
  if (sectors == 0) return;
  edit.add(std::uint64_t{placement.lba} * kSectorSize, data.paddedTo(sectors * kSectorSize),
           "data of " + target.path + ", " + num(data.length()) + " bytes zero-padded to " + num(sectors) + " sectors");
}

// The end marks the file's old last sector carries (none when it has no
// sectors in the image); reading it refuses a file whose sectors are not
// Mode 2.
std::uint8_t oldEndMarks(const Image& image, const Target& target) {
  const std::uint64_t owned = target.record.sectors();
  if (owned == 0 || !image.hasSectors(target.record.extent, owned)) return 0;
  std::uint8_t marks = 0;
  image.forEachXaChunk(target.record.extent + owned - 1, 1,
                       [&](std::uint64_t, const std::uint8_t* sector, std::size_t) { marks = endMarksOf(sector); });
  return marks;
}

// Whole sectors in place fill the file's allocation, the rest of it with
// empty Form 2 sectors; moved or grown, just the sectors given.
void planWholeSectors(Edit& edit, const Image& image, const Target& target, const Placement& placement,
                      const WholeSectorFile& file) {
  const bool inPlace = !placement.reachesEnd();
  const std::uint64_t padding = inPlace ? target.record.sectors() - file.count : 0;
  const std::uint64_t paddingFirst = std::uint64_t{placement.lba} + file.count;
  // Those sectors are read again while they are written: each must be Mode 2.
  if (padding > 0) image.forEachXaChunk(paddingFirst, padding, [](std::uint64_t, const std::uint8_t*, std::size_t) {});
  edit.addSectors(placement.lba, file.count + padding, sectorsOverAllocation(image, file, paddingFirst, padding),
                  "raw sectors of " + target.path + ", " + num(file.count) + " given" +
                      (padding > 0 ? " and " + num(padding) + " empty Form 2 sectors after them" : ""));
  if (placement.growsInItsTrack() && placement.postgap > 0) {
    edit.addSectors(paddingFirst, placement.postgap, emptyForm2Sectors(placement.postgap),
                    "the postgap of track " + num(placement.track->number) + " after " + target.path + ", " +
                        num(placement.postgap) + " empty Form 2 sectors");
  }
}

void planRecords(Edit& edit, const iso::FileSystem& fs, const Target& target, const Placement& placement,
                 std::uint32_t size) {
  for (NodeRef ref : target.records) {
    const iso::Record& record = recordAt(fs, ref);
    if (placement.moves()) {
      Bytes bytes = both32Bytes(placement.lba);
      const Bytes length = both32Bytes(size);
      bytes.insert(bytes.end(), length.begin(), length.end());
      edit.add(record.at + iso::kDrExtent, std::move(bytes), "extent and data length of " + pathInTree(fs, ref));
    } else if (record.size != size) {
      edit.add(record.at + iso::kDrDataLength, both32Bytes(size), "data length of " + pathInTree(fs, ref));
    }
  }
}

void planSpaceSize(Edit& edit, const iso::FileSystem& fs, std::uint64_t sectors) {
  for (const iso::SpaceSizeField& field : fs.spaceSizes) {
    edit.add(field.at, both32Bytes(field.recordedFor(sectors)),
             "volume space size of the descriptor at sector " + num(field.at / kSectorSize));
  }
  edit.growTo(sectors);
}

// A size in the boot catalog's 512-byte load units: exactly, and rounded up
// to whole 2048-byte sectors.
std::uint64_t loadUnitsFor(std::uint64_t bytes) { return (bytes + eltorito::kLoadUnit - 1) / eltorito::kLoadUnit; }
std::uint64_t loadUnitsOfSectorsFor(std::uint64_t bytes) {
  return sectorsFor(bytes) * (kSectorSize / eltorito::kLoadUnit);
}

// The load count an entry should have for the new data, or nothing to keep
// it: a count that loaded the whole old file (in 512-byte units, or whole
// 2048-byte sectors of them) follows the file, a partial one stays.
std::optional<std::uint16_t> newLoadCount(const Image& image, const eltorito::BootEntry& entry, const iso::Record& old,
                                          std::uint64_t newSize) {
  const std::uint64_t exact = loadUnitsFor(old.size);
  const std::uint64_t whole = loadUnitsOfSectorsFor(old.size);
  if (entry.sectorCount < exact) return std::nullopt;
  if (entry.sectorCount > whole) {
    throw Failure(Status::Other, image.path(), "boot catalog entry at byte " + num(entry.at) + " loads " +
                                                   num(entry.sectorCount) + " 512-byte sectors, more than its boot image holds; cannot tell how to update it");
  }
  const std::uint64_t count =
      entry.sectorCount == whole && whole != exact ? loadUnitsOfSectorsFor(newSize) : loadUnitsFor(newSize);
  if (count > 0xFFFF) {
    throw Failure(Status::NoRoom, image.path(), "the new boot image is too large for its boot catalog entry at byte " + num(entry.at));
  }
  return static_cast<std::uint16_t>(count);
}

// Returns whether the catalog names the file as a boot image.
bool planBootEntries(Plan& plan, const Image& image, const iso::FileSystem& fs, const Target& target,
                     const Placement& placement, std::uint64_t newSize, const PlanningContext& context) {
  // An empty file owns no sectors: whatever LBA its record names (genisoimage
  // gives empty files the catalog's), it is neither the catalog nor a boot image.
  if (!fs.bootCatalog || target.record.sectors() == 0) return false;
  const eltorito::BootCatalog& catalog = context.bootCatalog();
  if (overlaps(target.record.extent, target.record.sectors(), catalog.sector, catalog.sectors)) {
    throw Failure(Status::Other, image.path(), target.path + " is the El Torito boot catalog, which this tool does not replace");
  }
  bool named = false;
  for (const eltorito::BootEntry& entry : catalog.entries) {
    if (entry.loadRba != target.record.extent) continue;
    named = true;
    if (newSize == 0) {
      throw Failure(Status::Other, image.path(), target.path + " is a boot image the El Torito boot catalog loads; its replacement cannot be empty");
    }
    if (entry.emulated() && newSize != target.record.size) {
      throw Failure(Status::Other, image.path(), target.path + " is an emulated-disk boot image; its replacement must keep its size of " + num(target.record.size) + " bytes");
    }
    const std::optional<std::uint16_t> count = newLoadCount(image, entry, target.record, newSize);
    if (!placement.moves() && (!count || *count == entry.sectorCount)) continue;
    Bytes bytes(6);
    putLe16(bytes.data(), count.value_or(entry.sectorCount));
    putLe32(bytes.data() + 2, placement.lba);
    plan.edit.add(entry.at + eltorito::kEntrySectorCount, std::move(bytes), "load count and load RBA of the boot catalog entry at byte " + num(entry.at));
    plan.note(image.path() + ": boot catalog entry at byte " + num(entry.at) + " loads LBA " + num(placement.lba) + ", " +
              num(count.value_or(entry.sectorCount)) + " sectors of 512 bytes");
  }
  return named;
}

// The boot image as the image holds it before the put.
bootinfo::BootFile oldBootFile(const Image& image, const Target& target) {
  const std::uint64_t oldStart = std::uint64_t{target.record.extent} * kSectorSize;
  return bootinfo::BootFile{target.record.size, [&image, oldStart](std::uint64_t offset, std::size_t length) {
                              return image.readBytes(oldStart + offset, length);
                            }};
}

// Boot loaders that read a boot information table (ISOLINUX, GRUB) load
// the rest of themselves from the place it names: a boot image mastered
// with one, or given one, gets the table for its new place and content.
void planBootTable(Plan& plan, const Image& image, const iso::FileSystem& fs, const Target& target,
                   const Placement& placement, const Source& data) {
  const bootinfo::BootFile old = oldBootFile(image, target);
  const std::optional<bootinfo::Table> table =
      bootinfo::tableToWrite(old, bootinfo::fromSource(data), fs.newestPrimarySector, placement.lba);
  if (!table) return;
  plan.edit.overlay(std::uint64_t{placement.lba} * kSectorSize + bootinfo::kTableAt, bootinfo::bytesOf(*table),
                    "boot information table of " + target.path);
  plan.files.front().data = bootinfo::withTable(data, *table);
  plan.note(image.path() + ": the boot information table of " + target.path + " is refreshed for LBA " +
            num(placement.lba) + " and " + num(data.length()) + " bytes");
}

// A GRUB2 boot image that recorded its own address (--grub2-boot-info)
// gets the address of its new place.
void planGrub2BootInfo(Plan& plan, const Image& image, const Target& target, const Placement& placement) {
  const std::optional<Bytes> address =
      grub2::bootInfoToWrite(oldBootFile(image, target), target.record.extent, plan.files.front().data.length(), placement.lba);
  if (!address) return;
  plan.edit.overlay(std::uint64_t{placement.lba} * kSectorSize + grub2::kBootInfoAt, *address, "GRUB2 boot info of " + target.path);
  plan.files.front().data = plan.files.front().data.withBytesAt(grub2::kBootInfoAt, *address);
  plan.note(image.path() + ": the address GRUB2 recorded in " + target.path + " follows it to LBA " + num(placement.lba));
}

// The window asks before a move by this line of the dry run (src/toollines.h).
void noteMove(Plan& plan, const Image& image, const Target& target, const Placement& placement) {
  plan.warn(image.path() + ": " + target.path + " moves from LBA " + num(target.record.extent) + " to LBA " +
            num(placement.lba) + " because " + placement.why +
            "; software that reads it by sector address will not find it");
}

// A file that shrank in place before keeps the sectors after it up to the
// image's end: growing into them leaves the image as long as it was. In a
// .bin of several tracks, what grows is its data track.
void noteGrowth(Plan& plan, const Image& image, const Target& target, std::uint64_t newSectors, std::uint64_t imageSectors,
                const Room& room) {
  const std::vector<LaterTrack>& later = image.files().laterTracks;
  const bool severalTracks = std::any_of(later.begin(), later.end(), [](const LaterTrack& track) { return track.inImageFile; });
  const std::string what = severalTracks ? "the data track" : "the image";
  const std::string imageAfter = imageSectors > room.end() ? what + " grows to " + num(imageSectors) + " sectors"
                                                           : what + " keeps its " + num(imageSectors) + " sectors";
  plan.note(image.path() + ": " + target.path + " grows in place at LBA " + num(target.record.extent) + " from " +
            num(target.record.sectors()) + " to " + num(newSectors) + " sectors; " + imageAfter);
}

// xorriso -partition_offset gives the partition a second tree of its own,
// whose records this tool does not update: only data of the same size in
// the same place reads the same through both.
void requireOneTree(const Image& image, const SystemAreaTables& tables, const Target& target, const Placement& placement,
                    std::uint32_t size) {
  if (!placement.reachesEnd() && size == target.record.size) return;
  if (const std::optional<std::uint64_t> first = tables.partitionWithOwnTree(image)) {
    throw Failure(Status::Other, image.path(), "the partition from sector " + num(*first) +
                                                   " holds a second ISO 9660 tree (xorriso -partition_offset), which this tool does not update; "
                                                   "only a replacement of the same size can be put there");
  }
}

// Reading the file's first and last sector refuses a file that the
// layout cannot write as data (Mode 2 Form 2 sectors of a raw image). An
// extent past the end is left to place(), which says so.
void requireDataSectors(const Image& image, const Target& target) {
  const std::uint64_t owned = target.record.sectors();
  if (owned == 0 || !image.hasSectors(target.record.extent, owned)) return;
  image.readSectors(target.record.extent, 1);
  image.readSectors(target.record.extent + owned - 1, 1);
}

// Layouts that mark a file's last sector (Mode 2 raw sectors) move the mark
// to the new end; a moved file's old sectors are left as they were.
void planFileEnds(Edit& edit, const Target& target, const Placement& placement, std::uint64_t newSize) {
  const std::uint64_t newSectors = sectorsFor(newSize);
  if (newSectors > 0) edit.markFileEnd(placement.lba + newSectors - 1, true);
  const std::uint64_t oldSectors = sectorsFor(target.record.size);
  if (!placement.moves() && oldSectors > 0 && oldSectors != newSectors) {
    edit.markFileEnd(target.record.extent + oldSectors - 1, false);
  }
}

// The file `path` names, with the records of every name that shares its
// UDF entry (a bridge image's UDF tree must describe the same file, or the
// put stops).
Target findTarget(const Image& image, const iso::FileSystem& fs, const std::string& path, const PlanningContext& context) {
  const NodeRef found = findFile(fs, path, image.path());
  if (apple::carriesAppleFileSystem(context.systemArea())) {
    throw Failure(Status::Other, image.path(), "the image also carries an Apple HFS or HFS+ file system, which this tool does not update");
  }
  Target target{fs.trees[found.tree].pathOf(found.node), recordAt(fs, found), recordsOf(fs, found, image.path()), {}, {}};
  if (fs.hasUdf) target.udf = context.udf().locate(path, target.record.extent, target.record.size);
  if (target.udf && target.udf->sharingNames.size() > 1) {
    SharedRecords shared = recordsOfNames(fs, found, target.udf->sharingNames, image.path());
    target.records = std::move(shared.records);
    target.sharingNames = std::move(shared.others);
  }
  return target;
}

// The file's new data as the records count it.
std::uint32_t recordedSize(const Image& image, const PutFile& file) {
  if (recordedSizeOf(file) > 0xFFFFFFFFu) {
    throw Failure(Status::NoRoom, image.path(), "the new data is too large for one ISO 9660 file record (4 GiB or more)");
  }
  return static_cast<std::uint32_t>(recordedSizeOf(file));
}

// What a file's new data is laid as, and where it goes.
struct Laid {
  std::optional<WholeSectorFile> wholeFile;  // raw sectors given whole
  Placement placement;
  std::uint32_t size = 0;                    // as its records count it
  std::uint64_t sectorsAfter = 0;            // the image's length after the put
};

// A file at the end of the last track of the image's file grows with that
// track; the volume, which counts the data track, stays as it was.
void noteTrackGrowth(Plan& plan, const Image& image, const Target& target, const Laid& laid) {
  plan.note(image.path() + ": " + target.path + " grows in place at LBA " + num(target.record.extent) + " from " +
            num(target.record.sectors()) + " to " + num(sectorsFor(laid.size)) + " sectors at the end of track " +
            num(laid.placement.track->number) + ", which ends the file; the file grows to " + num(laid.sectorsAfter) + " sectors");
}

// The changes at the image's end when the file reaches there: the UDF
// partition and anchors, the volume's size, moved tables, tracks moved
// later; and the lines about them.
void planImageEnd(Plan& plan, const Image& image, const iso::FileSystem& fs, const Target& target, const Laid& laid,
                  const PlacementRules& rules, const PlanningContext& context) {
  const Room& room = context.room();
  const Placement& placement = laid.placement;
  if (placement.growsInItsTrack()) {
    plan.edit.growTo(laid.sectorsAfter);
    noteTrackGrowth(plan, image, target, laid);
    return;
  }
  if (target.udf) {
    const auto [earlierFrom, earlierEnd] = rules.earlierData.value_or(std::pair{room.end(), room.end()});
    const UdfPlacement udfPlacement{placement.lba, laid.size, room.end(), laid.sectorsAfter, earlierFrom, earlierEnd};
    UdfUpdate(context.udf(), *target.udf).plan(plan.edit, udfPlacement);
  }
  if (placement.reachesEnd()) {
    planSpaceSize(plan.edit, fs, laid.sectorsAfter);
    if (room.laterTracksFrom()) plan.edit.moveLaterTracksFrom(*room.laterTracksFrom());
  }
  if (placement.moves()) {
    noteMove(plan, image, target, placement);
    context.tables().planMove(plan, image, target.record.extent, placement.lba, room.end(), laid.sectorsAfter);
  }
  if (placement.grows()) noteGrowth(plan, image, target, sectorsFor(laid.size), laid.sectorsAfter, room);
  if (const std::optional<std::string> later = room.laterTracksNote(laid.sectorsAfter)) plan.note(*later);
}

// The edit that lays the file's new data where `laid` says, with every
// record, table and mark that must follow it.
Plan planEdits(const Image& image, const iso::FileSystem& fs, const Target& target, const PutFile& file, const Laid& laid,
               const PlacementRules& rules, const PlanningContext& context) {
  const Placement& placement = laid.placement;
  Plan plan;
  plan.files = {laid.wholeFile ? PutFile{file.path, markedSectors(*laid.wholeFile), true} : file};
  // A growth in a later track appends nothing to the data track.
  const bool appends = placement.reachesEnd() && !placement.growsInItsTrack();
  plan.appendedEnd = appends ? std::uint64_t{placement.lba} + sectorsFor(laid.size) : 0;
  if (laid.wholeFile) {
    planWholeSectors(plan.edit, image, target, placement, *laid.wholeFile);
  } else {
    planData(plan.edit, target, placement, file.data);
  }
  planRecords(plan.edit, fs, target, placement, laid.size);
  if (planBootEntries(plan, image, fs, target, placement, laid.size, context)) {
    if (laid.wholeFile) throw Failure(Status::Other, image.path(), target.path + " is a boot image, which is data, not raw sectors");
    planBootTable(plan, image, fs, target, placement, file.data);
    planGrub2BootInfo(plan, image, target, placement);
  }
  if (!laid.wholeFile) planFileEnds(plan.edit, target, placement, laid.size);
  for (const std::string& name : target.sharingNames) {
    plan.note(image.path() + ": " + name + " shares one UDF file entry with " + target.path + " and holds its new data too");
  }
  planImageEnd(plan, image, fs, target, laid, rules, context);
  return plan;
}

FilePlan planFile(const Image& image, const iso::FileSystem& fs, const PutFile& file, const PlacementRules& rules,
                  const PlanningContext& context) {
  const Target target = findTarget(image, fs, file.path, context);
  Laid laid;
  laid.size = recordedSize(image, file);
  if (file.wholeSectors) {
    laid.wholeFile = WholeSectorFile{file.data, newSectorsOf(file), oldEndMarks(image, target)};
  } else {
    requireDataSectors(image, target);
  }
  laid.placement = place(image, fs, target, file, rules, context);
  requireOneTree(image, context.tables(), target, laid.placement, laid.size);
  const std::uint64_t imageEnd = context.room().end();
  const std::uint64_t dataEnd = std::uint64_t{laid.placement.lba} + sectorsFor(laid.size);
  if (laid.placement.growsInItsTrack()) {
    laid.sectorsAfter = dataEnd + laid.placement.postgap;
  } else if (laid.placement.reachesEnd()) {
    laid.sectorsAfter = std::max({imageEnd, dataEnd + kTailPaddingSectors, rules.sectorsAfter.value_or(0)});
  } else {
    laid.sectorsAfter = imageEnd;
  }
  Plan plan = planEdits(image, fs, target, file, laid, rules, context);
  return FilePlan{std::move(plan), recordsIn(fs, target.records), laid.placement.lba, laid.size};
}

// Names that share one UDF file entry are one file, whose records a put of
// any of them changes: two of them in one put would give it two data.
void requireDistinctFiles(const Image& image, const std::vector<PutFile>& files, const std::vector<FilePlan>& planned) {
  std::map<const iso::Record*, std::size_t> fileOfRecord;
  for (std::size_t i = 0; i < planned.size(); ++i) {
    for (const iso::Record* record : planned[i].records) {
      const auto [at, added] = fileOfRecord.emplace(record, i);
      if (!added && at->second != i) {
        throw Failure(Status::Other, image.path(), files[at->second].path + " and " + files[i].path +
                                                       " name the same file (they share one UDF file entry)");
      }
    }
  }
}

Plan withTagsRefreshed(Plan plan, const Image& image, const iso::FileSystem& fs,
                       const std::vector<FilePlan>& files) {
  if (const std::optional<ChecksumTags> tags = ChecksumTags::read(image, fs)) tags->refresh(plan, image, files);
  return plan;
}

}  // namespace

Plan planPut(const Image& image, const iso::FileSystem& fs, const PutFile& file, const PutChoices& choices) {
  std::vector<FilePlan> planned;
  const PlanningContext context(image, fs, choices.shiftLaterTracks);
  planned.push_back(planFile(image, fs, file, PlacementRules{choices.allowRelocation, {}, {}}, context));
  return withTagsRefreshed(std::move(planned.front().plan), image, fs, planned);
}

Plan planPuts(const Image& image, const iso::FileSystem& fs, const std::vector<PutFile>& files, const PutChoices& choices) {
  if (files.size() == 1) return planPut(image, fs, files.front(), choices);
  // First where each file goes, each moved one after the one before; then
  // the files that lengthen the image again, knowing its final length, so
  // that the changes at its end (volume sizes, UDF partition and anchor)
  // agree. A file that stays within its sectors does not depend on it.
  const PlanningContext context(image, fs, choices.shiftLaterTracks);
  std::vector<FilePlan> planned;
  std::uint64_t sectorsAfter = 0;
  std::vector<PlacementRules> rules(files.size(), PlacementRules{choices.allowRelocation, {}, {}});
  std::optional<std::pair<std::uint64_t, std::uint64_t>> grownOrAppended;  // so far, [first, end)
  for (std::size_t i = 0; i < files.size(); ++i) {
    rules[i].earlierData = grownOrAppended;
    planned.push_back(planFile(image, fs, files[i], rules[i], context));
    const Plan& plan = planned.back().plan;
    sectorsAfter = std::max(sectorsAfter, plan.edit.sectorCount());
    if (plan.appendedEnd != 0) {
      const std::uint64_t first = planned.back().sector;
      grownOrAppended = grownOrAppended ? std::pair{std::min(grownOrAppended->first, first),
                                                    std::max(grownOrAppended->second, plan.appendedEnd)}
                                        : std::pair{first, plan.appendedEnd};
    }
  }
  requireDistinctFiles(image, files, planned);
  Plan all;
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (planned[i].plan.appendedEnd != 0 && planned[i].plan.edit.sectorCount() != sectorsAfter) {
      rules[i].sectorsAfter = sectorsAfter;
      planned[i] = planFile(image, fs, files[i], rules[i], context);
    }
    const Plan& plan = planned[i].plan;
    all.edit.merge(plan.edit);
    // Lines about the whole image (a backup GPT that moves) are said once.
    for (const std::string& note : plan.notes) {
      if (std::find(all.notes.begin(), all.notes.end(), note) == all.notes.end()) all.notes.push_back(note);
    }
    all.files.insert(all.files.end(), plan.files.begin(), plan.files.end());
  }
  return withTagsRefreshed(std::move(all), image, fs, planned);
}

}  // namespace repack
