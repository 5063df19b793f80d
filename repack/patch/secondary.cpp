#include "patch/secondary.h"

#include "patch/patchinput.h"

namespace repack {

void BitReader::throwEnded() { throw PatchDamage("a compressed section ends inside its code"); }

std::unique_ptr<SecondaryDecoder> makeSecondaryDecoder(std::uint8_t id) {
  switch (static_cast<SecondaryId>(id)) {
    case SecondaryId::Djw: return makeDjwDecoder();
    case SecondaryId::Lzma: return makeLzmaDecoder();
    case SecondaryId::Fgk: return makeFgkDecoder();
  }
  return nullptr;
}

}  // namespace repack
