// Merging the edits of several files' plans into one.
#include "base/edit.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace repack {
namespace {

Bytes bytesOf(const Source& source) {
  Bytes bytes(static_cast<std::size_t>(source.length()));
  source.read(0, bytes.data(), bytes.size());
  return bytes;
}

TEST(EditMerge, TheLaterFormOfAFieldReplacesTheEarlierWhateverBytesEachCovers) {
  // Two plans change one descriptor from its first to its last differing
  // byte: the first plan's new length differs in more bytes than the second's.
  Edit first;
  first.add(100, Bytes{1, 2, 3, 4, 5, 6}, "UDF partition length");
  first.add(4000, Bytes{9}, "data of /A");
  first.growTo(300);
  Edit second;
  second.add(100, Bytes{7, 8}, "UDF partition length");
  second.add(5000, Bytes{9}, "data of /B");
  second.growTo(200);
  first.merge(second);
  ASSERT_EQ(first.changes().size(), 3u);
  EXPECT_EQ(first.changes()[0].offset, 100u);
  EXPECT_EQ(bytesOf(first.changes()[0].source), (Bytes{7, 8}));
  EXPECT_EQ(first.changes()[1].what, "data of /A");
  EXPECT_EQ(first.changes()[2].what, "data of /B");
  EXPECT_EQ(first.sectorCount(), 300u);
}

TEST(EditMerge, ChangesOfOtherFieldsThatOverlapAreAPlannerBug) {
  Edit first;
  first.add(100, Bytes{1, 2, 3, 4}, "data of /A");
  Edit second;
  second.add(102, Bytes{5, 6, 7, 8}, "data of /B");
  EXPECT_THROW(first.merge(second), std::logic_error);
}

}  // namespace
}  // namespace repack
