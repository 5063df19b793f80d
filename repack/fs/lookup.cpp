#include "fs/lookup.h"

#include <algorithm>
#include <map>

#include "base/status.h"
#include "base/text.h"
#include "fs/names.h"

namespace repack {

namespace {

// How closely a recorded name matches a typed one, best first: the name a
// user sees (the Rock Ridge one where there is one) exactly, any recorded
// name exactly, any recorded name without ASCII case.
enum class Closeness { ShownExactly, Exactly, IgnoringCase };

// Whether a record's name, versions aside, is the typed one.
bool matches(const iso::Record& record, const std::string& wanted, Closeness closeness) {
  if (closeness == Closeness::ShownExactly) {
    return iso::splitVersion(record.longName.empty() ? record.isoName : record.longName).name == wanted;
  }
  for (const std::string* name : {&record.isoName, &record.longName}) {
    if (name->empty()) continue;
    const std::string recorded = iso::splitVersion(*name).name;
    if (closeness == Closeness::Exactly ? recorded == wanted : equalIgnoringAsciiCase(recorded, wanted)) return true;
  }
  return false;
}

// Of the children a name matches, those of the version it was typed with;
// without one, those of the highest version of each name.
std::vector<int> ofVersion(const iso::Tree& tree, const std::vector<int>& found, std::optional<std::uint16_t> typed) {
  const auto recordOf = [&](int node) -> const iso::Record& { return tree.nodes[static_cast<std::size_t>(node)].record; };
  std::map<std::string, std::uint16_t> highest;
  for (int node : found) {
    std::uint16_t& version = highest[recordOf(node).plainName()];
    version = std::max(version, recordOf(node).version());
  }
  std::vector<int> kept;
  for (int node : found) {
    const iso::Record& record = recordOf(node);
    if (record.version() == (typed ? *typed : highest[record.plainName()])) kept.push_back(node);
  }
  return kept;
}

// The children that match best; several only when they match equally well.
std::vector<int> childrenNamed(const iso::Tree& tree, int parent, const std::string& typed) {
  const iso::VersionedName wanted = iso::splitVersion(typed);
  for (Closeness closeness : {Closeness::ShownExactly, Closeness::Exactly, Closeness::IgnoringCase}) {
    std::vector<int> found;
    for (int child : tree.nodes[static_cast<std::size_t>(parent)].children) {
      if (matches(tree.nodes[static_cast<std::size_t>(child)].record, wanted.name, closeness)) found.push_back(child);
    }
    found = ofVersion(tree, found, wanted.version);
    if (!found.empty()) return found;
  }
  return {};
}

// All entries of one tree the path can name (more than one only when names
// differ in letter case alone).
std::vector<int> resolveIn(const iso::Tree& tree, const std::vector<std::string>& parts) {
  std::vector<int> current{0};
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (current.size() != 1) return current;
    const iso::Record& here = tree.nodes[static_cast<std::size_t>(current.front())].record;
    if (!here.isDirectory()) return {};
    current = childrenNamed(tree, current.front(), parts[i]);
    if (current.empty()) return {};
  }
  return current;
}

std::vector<int> sameData(const iso::Tree& tree, const iso::Record& file) {
  std::vector<int> found;
  for (std::size_t i = 1; i < tree.nodes.size(); ++i) {
    const iso::Record& record = tree.nodes[i].record;
    if (!record.isDirectory() && record.extent == file.extent && record.size == file.size) {
      found.push_back(static_cast<int>(i));
    }
  }
  return found;
}

}  // namespace

bool overlaps(std::uint64_t first, std::uint64_t count, std::uint64_t otherFirst, std::uint64_t otherCount) {
  return count > 0 && otherCount > 0 && first < otherFirst + otherCount && otherFirst < first + count;
}

std::vector<std::string> componentsOf(const std::string& path) {
  std::vector<std::string> parts;
  std::string part;
  for (char c : path + "/") {
    if (c != '/' && c != '\\') {
      part += c;
    } else if (!part.empty()) {
      if (part != ".") parts.push_back(part);
      part.clear();
    }
  }
  return parts;
}

const iso::Record& recordAt(const iso::FileSystem& fs, NodeRef ref) {
  return fs.trees[ref.tree].nodes[static_cast<std::size_t>(ref.node)].record;
}

std::vector<const iso::Record*> recordsIn(const iso::FileSystem& fs, const std::vector<NodeRef>& refs) {
  std::vector<const iso::Record*> records;
  for (NodeRef ref : refs) records.push_back(&recordAt(fs, ref));
  return records;
}

std::string pathInTree(const iso::FileSystem& fs, NodeRef ref) {
  const iso::Tree& tree = fs.trees[ref.tree];
  return tree.pathOf(ref.node) + " in the " + iso::treeName(tree.kind) + " tree";
}

std::size_t listedTree(const iso::FileSystem& fs) {
  const std::vector<iso::Node>& primary = fs.primary().nodes;
  const bool rockRidge =
      std::any_of(primary.begin(), primary.end(), [](const iso::Node& node) { return !node.record.longName.empty(); });
  for (std::size_t tree = 1; tree < fs.trees.size() && !rockRidge; ++tree) {
    if (fs.trees[tree].kind == iso::TreeKind::Joliet) return tree;
  }
  return 0;
}

NodeRef findEntry(const iso::FileSystem& fs, const std::string& path, const std::string& imagePath,
                  std::size_t firstTree) {
  const std::vector<std::string> parts = componentsOf(path);
  std::vector<std::size_t> order{firstTree};
  for (std::size_t tree = 0; tree < fs.trees.size(); ++tree) {
    if (tree != firstTree) order.push_back(tree);
  }
  for (std::size_t tree : order) {
    const std::vector<int> found = resolveIn(fs.trees[tree], parts);
    if (found.size() > 1) {
      throw Failure(Status::NotFound, imagePath, path + " matches " + std::to_string(found.size()) +
                                                     " entries that differ only in letter case");
    }
    if (found.size() == 1) return NodeRef{tree, found.front()};
  }
  throw Failure(Status::NotFound, imagePath, path + " not found");
}

NodeRef findFile(const iso::FileSystem& fs, const std::string& path, const std::string& imagePath) {
  // The window shows this line (src/toollines.h), for an empty path field.
  if (std::all_of(path.begin(), path.end(), [](char c) { return c == '/' || c == '\\'; })) {
    throw Failure(Status::NotFound, imagePath, "no path inside the image was given");
  }
  const NodeRef ref = findEntry(fs, path, imagePath);
  const iso::Record& record = recordAt(fs, ref);
  if (ref.node == 0 || record.isDirectory()) throw Failure(Status::NotFound, imagePath, path + " is a directory, not a regular file");
  if (record.symlink) throw Failure(Status::NotFound, imagePath, path + " is a symbolic link, not a regular file");
  if (!record.isRegularFile()) throw Failure(Status::NotFound, imagePath, path + " is not a regular file");
  if (record.unitSize != 0 || record.gap != 0 || record.extAttrLength != 0) {
    throw Failure(Status::Other, imagePath, path + " is recorded interleaved or with an extended attribute record, which this tool does not replace");
  }
  return ref;
}

// A tree can reach another tree's directory (genisoimage's ISO 9660:1999
// tree is the primary one; a damaged image may share a subdirectory): its
// records are then the same bytes seen twice, one record and not a twin.
bool sameRecordAsOneOf(const iso::FileSystem& fs, NodeRef ref, const std::vector<NodeRef>& refs) {
  const std::uint64_t at = recordAt(fs, ref).at;
  return std::any_of(refs.begin(), refs.end(), [&](NodeRef other) { return recordAt(fs, other).at == at; });
}

namespace {

// The paths, without versions, of the records in `file`'s tree that share
// its data: hard links, as pycdlib records them.
std::vector<std::string> sharingPaths(const iso::Tree& tree, int file) {
  std::vector<std::string> paths;
  for (int node : sameData(tree, tree.nodes[static_cast<std::size_t>(file)].record)) {
    if (node != file) paths.push_back(iso::splitVersion(tree.pathOf(node)).name);
  }
  return paths;
}

bool namesOneOf(const std::string& path, const std::vector<std::string>& paths) {
  return std::any_of(paths.begin(), paths.end(), [&](const std::string& other) { return equalIgnoringAsciiCase(path, other); });
}

}  // namespace

std::vector<NodeRef> recordsOf(const iso::FileSystem& fs, NodeRef file, const std::string& imagePath) {
  const iso::Record& record = recordAt(fs, file);
  const std::vector<std::string> links = sharingPaths(fs.trees[file.tree], file.node);
  const bool unique = links.empty();
  const std::string path = iso::splitVersion(fs.trees[file.tree].pathOf(file.node)).name;
  std::vector<NodeRef> records{file};
  for (std::size_t tree = 0; tree < fs.trees.size(); ++tree) {
    if (tree == file.tree) continue;
    const std::vector<int> candidates = sameData(fs.trees[tree], record);
    std::vector<int> twins;
    bool unexplained = false;  // a record here that no name of the data has
    for (int node : candidates) {
      const std::string name = iso::splitVersion(fs.trees[tree].pathOf(node)).name;
      if (unique || equalIgnoringAsciiCase(name, path)) twins.push_back(node);
      else if (!namesOneOf(name, links)) unexplained = true;
    }
    // Records that carry the names of the other links are theirs: this
    // name then has none in that tree.
    if (!unique && (twins.size() > 1 || (twins.empty() && unexplained))) {
      throw Failure(Status::Other, imagePath,
                    "cannot tell which of the " + std::to_string(candidates.size()) + " records at LBA " +
                        std::to_string(record.extent) + " in the " + iso::treeName(fs.trees[tree].kind) +
                        " tree belongs to " + fs.trees[file.tree].pathOf(file.node));
    }
    for (int node : twins) {
      if (!sameRecordAsOneOf(fs, NodeRef{tree, node}, records)) records.push_back(NodeRef{tree, node});
    }
  }
  return records;
}

// The path of the file that these records are, in the tree listings show
// where it has a record there.
std::string listedPathOf(const iso::FileSystem& fs, const std::vector<NodeRef>& records) {
  const std::size_t listed = listedTree(fs);
  const auto inListed = std::find_if(records.begin(), records.end(), [&](NodeRef ref) { return ref.tree == listed; });
  const NodeRef ref = inListed != records.end() ? *inListed : records.front();
  return fs.trees[ref.tree].pathOf(ref.node);
}

SharedRecords recordsOfNames(const iso::FileSystem& fs, NodeRef file, const std::vector<std::string>& names,
                             const std::string& imagePath) {
  const iso::Record& data = recordAt(fs, file);
  SharedRecords shared{recordsOf(fs, file, imagePath), {}};
  for (const std::string& name : names) {
    std::optional<NodeRef> other;
    try {
      other = findEntry(fs, name, imagePath);
    } catch (const Failure& failure) {
      if (failure.status() != Status::NotFound) throw;
    }
    const iso::Record* record = other ? &recordAt(fs, *other) : nullptr;
    if (!record || !record->isRegularFile() || record->size != data.size || (data.size > 0 && record->extent != data.extent)) {
      throw Failure(Status::Other, imagePath,
                    fs.trees[file.tree].pathOf(file.node) + " shares its UDF entry with " + name +
                        ", which the ISO 9660 trees do not record with the same data; both views cannot follow");
    }
    if (sameRecordAsOneOf(fs, *other, shared.records)) continue;  // the file itself, or a name met before
    const std::vector<NodeRef> twins = recordsOf(fs, *other, imagePath);
    shared.others.push_back(listedPathOf(fs, twins));
    for (NodeRef ref : twins) {
      if (!sameRecordAsOneOf(fs, ref, shared.records)) shared.records.push_back(ref);
    }
  }
  return shared;
}

std::optional<std::string> otherUserOf(const iso::FileSystem& fs, std::uint64_t first, std::uint64_t count,
                                       const std::vector<NodeRef>& own) {
  for (const iso::SectorRange& range : fs.structures) {
    if (overlaps(first, count, range.first, range.count)) return "the " + range.what;
  }
  if (fs.bootCatalog && overlaps(first, count, *fs.bootCatalog, 1)) return std::string("the boot catalog");
  for (std::size_t tree = 0; tree < fs.trees.size(); ++tree) {
    const std::vector<iso::Node>& nodes = fs.trees[tree].nodes;
    for (std::size_t node = 0; node < nodes.size(); ++node) {
      const NodeRef ref{tree, static_cast<int>(node)};
      if (sameRecordAsOneOf(fs, ref, own)) continue;
      if (overlaps(first, count, nodes[node].record.extent, nodes[node].record.sectors())) return pathInTree(fs, ref);
    }
  }
  return std::nullopt;
}

}  // namespace repack
