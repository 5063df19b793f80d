// The patch an apply takes, told apart by its first bytes (xdelta's VCDIFF
// or PPF, whatever its name), and its first pass over one form of the
// image: what it changes there, or why it does not fit.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "cli/applypass.h"
#include "cli/output.h"
#include "patch/patchinput.h"
#include "patch/ppf.h"
#include "patch/vcdiffdecoder.h"
#include "platform/io.h"

namespace repack {

class AppliedPatch {
 public:
  // Opens the patch; with `undo`, to take a PPF 3.0 patch's undo data back
  // out. Throws Failure(HostFile) for a patch that cannot be read or is
  // damaged, Failure(Other) for --undo of a patch without undo data.
  AppliedPatch(const std::string& path, bool undo);

  const std::string& path() const { return path_; }
  // Why the patch cannot check the image it is applied to, or nothing.
  std::optional<Literal> unchecked() const;
  // The first pass over one form of the image.
  std::unique_ptr<PassResult> pass(const std::string& imagePath, const ImageView& view, TargetComparer::Mending mending) const;
  // Whether the view holds the patch's result already, as far as the
  // patch tells without its source.
  bool isTargetOf(const ImageView& view, const PassResult& pass) const;
  // What the patch needs, as far as it tells: "an image of 1234 bytes";
  // `sourceReadEnd`: one past the highest image byte a pass copied.
  std::string neededSource(std::uint64_t sourceReadEnd) const;

 private:
  template <typename Read>
  auto damageNamed(Read read) const;
  void passPpf(const ImageView& view, TargetComparer& comparer, PassResult& result) const;
  void passVcdiff(const ImageView& view, TargetComparer& comparer, PassResult& result) const;

  std::string path_;
  bool undo_;
  std::optional<ppf::Patch> ppf_;
  FileHandle file_;  // the VCDIFF patch's; a PPF patch keeps its own
  std::unique_ptr<PatchInput> input_;
  std::optional<VcdiffDescription> vcdiff_;
};

}  // namespace repack
