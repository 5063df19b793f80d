#include "plan/context.h"

#include "plan/room.h"

namespace repack {

namespace {
constexpr std::uint64_t kPartitionMapSectors = 8;  // partition maps live at its start
}  // namespace

ByteView PlanningContext::systemArea() const {
  if (!systemArea_) systemArea_ = image_->readSectors(0, kPartitionMapSectors);
  return ByteView(*systemArea_, 0);
}

const SystemAreaTables& PlanningContext::tables() const {
  if (!tables_) tables_ = SystemAreaTables::read(*image_, systemArea());
  return *tables_;
}

const eltorito::BootCatalog& PlanningContext::bootCatalog() const {
  if (!bootCatalog_) bootCatalog_ = eltorito::readCatalog(*image_, *fs_->bootCatalog);
  return *bootCatalog_;
}

const UdfTree& PlanningContext::udf() const {
  if (!udf_) udf_ = UdfTree::open(*image_);
  return *udf_;
}

std::uint64_t PlanningContext::claimedEnd() const {
  if (!claimedEnd_) claimedEnd_ = repack::claimedEnd(*fs_);
  return *claimedEnd_;
}

}  // namespace repack
