// Finding things in the trees a FileSystem holds: a path typed by a user,
// every record of one file across the trees, and whatever else uses a
// range of sectors.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "fs/iso.h"

namespace repack {

struct NodeRef {
  std::size_t tree = 0;
  int node = 0;
  bool operator==(const NodeRef& other) const { return tree == other.tree && node == other.node; }
};

// The names of a path as users type it: '/' or '\' between them, empty and
// "." names dropped.
std::vector<std::string> componentsOf(const std::string& path);

const iso::Record& recordAt(const iso::FileSystem& fs, NodeRef ref);
std::vector<const iso::Record*> recordsIn(const iso::FileSystem& fs, const std::vector<NodeRef>& refs);
std::string pathInTree(const iso::FileSystem& fs, NodeRef ref);  // "/DATA/LOGO.INT in the Joliet tree"

// The tree whose names listings show: the primary one, or the Joliet one
// when the primary tree has no Rock Ridge names to show.
std::size_t listedTree(const iso::FileSystem& fs);

// Resolves a path as users type it: '/' or '\' between names, a leading
// separator optional, letter case ignored, the trailing '.' of a name
// without extension optional; a name with its version (";2") picks that
// version, a name without one the highest version, as ISO 9660 readers
// take it. Rock Ridge names match in the primary tree, and when the
// primary tree has no match, the Joliet and ISO 9660:1999 trees are tried.
// Throws Failure(NotFound) naming `imagePath` when nothing or more than
// one entry matches. `firstTree` is tried before the others.
NodeRef findEntry(const iso::FileSystem& fs, const std::string& path, const std::string& imagePath,
                  std::size_t firstTree = 0);
// As findEntry, and it must be a regular file recorded without interleaving
// (a multi-extent file is one, by its first section).
NodeRef findFile(const iso::FileSystem& fs, const std::string& path, const std::string& imagePath);

// The file's record followed by its twins: the records of the same file
// in the other trees. Throws Failure(Other) when they cannot be told apart
// from another file's records.
std::vector<NodeRef> recordsOf(const iso::FileSystem& fs, NodeRef file, const std::string& imagePath);

// The records of a file whose UDF entry other names share: names that
// share one UDF entry all follow a put.
struct SharedRecords {
  std::vector<NodeRef> records;       // the file's and every other name's
  std::vector<std::string> others;    // the path of each other name, as listings show it
};

// The file's records and those of every name in `names` (paths as typed,
// the file's own among them), which must name the same data. Throws
// Failure(Other) when a name leads to other data or to nothing.
SharedRecords recordsOfNames(const iso::FileSystem& fs, NodeRef file, const std::vector<std::string>& names,
                             const std::string& imagePath);

// Whether two ranges of sectors share a sector; an empty range shares none.
bool overlaps(std::uint64_t first, std::uint64_t count, std::uint64_t otherFirst, std::uint64_t otherCount);

// Something other than these records that uses a sector of the range, or
// nothing.
std::optional<std::string> otherUserOf(const iso::FileSystem& fs, std::uint64_t first, std::uint64_t count,
                                       const std::vector<NodeRef>& own);

}  // namespace repack
