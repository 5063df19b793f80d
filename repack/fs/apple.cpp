#include "fs/apple.h"

#include <string>

namespace repack::apple {

bool carriesAppleFileSystem(ByteView systemArea) {
  const std::string volume = systemArea.text(kVolumeHeaderAt, 2);
  if (volume == "BD" || volume == "H+" || volume == "HX") return true;
  if (systemArea.text(kDriverSignatureAt, 2) != "ER") return false;
  const std::size_t block = systemArea.be16(kDriverBlockSizeAt);
  if (block < 512 || block > 2048) return false;
  for (std::size_t entry = block; entry + block <= systemArea.size; entry += block) {
    const ByteView map = systemArea.sub(entry, block, "Apple partition map entry");
    if (map.text(kEntrySignatureAt, 2) != "PM") break;
    if (map.text(kEntryTypeAt, 9) == "Apple_HFS") return true;
  }
  return false;
}

}  // namespace repack::apple
