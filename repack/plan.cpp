#include "plan.h"

#include <algorithm>
#include <stdexcept>

namespace repack {

void Plan::add(std::uint64_t offset, Bytes bytes, std::string what) {
  auto next = std::lower_bound(changes_.begin(), changes_.end(), offset,
                               [](const Change& change, std::uint64_t at) { return change.offset < at; });
  const std::uint64_t end = offset + bytes.size();
  const bool overlapsNext = next != changes_.end() && next->offset < end;
  const bool overlapsPrevious =
      next != changes_.begin() && std::prev(next)->offset + std::prev(next)->bytes.size() > offset;
  if (overlapsNext || overlapsPrevious) {
    throw std::logic_error("planned changes overlap at byte " + std::to_string(offset));
  }
  changes_.insert(next, Change{offset, std::move(bytes), std::move(what)});
}

}  // namespace repack
