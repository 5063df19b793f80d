// The MD5 checksum tags xorriso records with -md5 on (libisofs): a
// superblock tag after the volume descriptors, a tree tag after the
// directories, a session tag after the data, and a checksum array with the
// session's MD5 and one per file. Each tag says which sectors it covers. A
// put that changes any of them must refresh them, or xorriso refuses to
// load the image.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "fs/iso.h"
#include "plan/plan.h"
#include "sector/image.h"

namespace repack {

class ChecksumTags {
 public:
  // The tags after the descriptor set at sector 16 (and on a multi-session
  // image, those of the newest session after its own set); nothing when the
  // image carries none. Throws Failure(Other) for tags this tool cannot
  // refresh.
  static std::optional<ChecksumTags> read(const Image& image, const iso::FileSystem& fs);

  // Adds the tags and checksum array entries as they must read once the
  // plan's other changes are made: each replaced file's entry (its index
  // among the attributes of one of its records, when it has one) over its
  // new data, and every tag over the sectors it covers. Reads the session
  // once, however many files the plan replaces.
  void refresh(Plan& plan, const Image& image, const std::vector<FilePlan>& files) const;

 private:
  struct Tag {
    std::uint64_t sector = 0;
    Bytes block;
  };
  struct ChecksumArray {
    std::uint64_t sector = 0;  // where it starts; the session's MD5 covers the sectors before it
    std::uint32_t count = 0;   // entries of 16 bytes: the session, the files, and one over them all
  };

  std::optional<ChecksumArray> arrayOf(const Image& image, const iso::Record& root) const;

  Tag superblock_, tree_, session_;
  // On a multi-session image (xorriso -dev on a file): the tag after the
  // copy of the newest session's descriptors at 16, over sectors 0 to it.
  std::optional<Tag> relocated_;
  std::uint64_t start_ = 0;  // the sector all of them count from
  std::optional<ChecksumArray> array_;
};

}  // namespace repack
