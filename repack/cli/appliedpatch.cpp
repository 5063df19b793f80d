#include "cli/appliedpatch.h"

#include <algorithm>

#include "base/adler32.h"
#include "base/chunk.h"
#include "base/status.h"
#include "base/text.h"
#include "sector/cdsector.h"
#include "sector/image.h"

namespace repack {

namespace {

// ", the size of a raw .bin of N sectors" when the size tells the form.
std::string formOf(std::uint64_t size) {
  const bool raw = size % cd::kRawSectorSize == 0, plain = size % kSectorSize == 0;
  if (raw && !plain) return ", the size of a raw .bin of " + num(size / cd::kRawSectorSize) + " sectors";
  if (plain && !raw) return ", the size of an .iso of " + num(size / kSectorSize) + " sectors";
  return {};
}

// The image as the decoder's source, and the comparer as its sink.
class ViewSource : public PatchSource {
 public:
  explicit ViewSource(const ImageView& view) : view_(view) {}
  std::uint64_t size() const override { return view_.length(); }
  void read(std::uint64_t offset, std::uint8_t* out, std::size_t length) override {
    if (!view_.read(offset, out, length)) throw SourceMismatch("the image ended before byte " + num(offset + length));
  }

 private:
  const ImageView& view_;
};

class ComparerSink : public TargetSink {
 public:
  explicit ComparerSink(TargetComparer& comparer) : comparer_(comparer) {}
  void write(std::uint64_t offset, const std::uint8_t* bytes, std::size_t length) override {
    comparer_.compare(offset, bytes, nullptr, length);
  }

 private:
  TargetComparer& comparer_;
};

}  // namespace

template <typename Read>
auto AppliedPatch::damageNamed(Read read) const {
  try {
    return read();
  } catch (const PatchDamage& damage) {
    throw Failure(Status::HostFile, path_, std::string("damaged patch: ") + damage.what());
  } catch (const PatchUnsupported& unsupported) {
    throw Failure(Status::HostFile, path_, unsupported.what());
  }
}

AppliedPatch::AppliedPatch(const std::string& path, bool undo) : path_(path), undo_(undo) {
  FileHandle file = openHostFile(path);
  Bytes start(static_cast<std::size_t>(std::min<std::uint64_t>(8, file.length())));
  if (!file.readAt(0, start.data(), start.size(), Status::HostFile)) throw Failure(Status::HostFile, path, "shrank while being read");
  if (ppf::Patch::looksLike(start)) {
    ppf_.emplace(damageNamed([&] { return ppf::Patch::read(std::move(file)); }));
    if (undo && !ppf_->header().undo) throw Failure(Status::Other, path, "carries no undo data to take back out");
  } else if (looksLikeVcdiff(start.data(), start.size())) {
    if (undo) {
      throw Failure(Status::Other, path, "is an xdelta patch, which carries no undo data: --undo takes a PPF 3.0 patch's; "
                                         "apply the patch an apply with --undo-patch wrote instead");
    }
    file_ = std::move(file);
    input_ = std::make_unique<FilePatchInput>(file_);
    vcdiff_.emplace(damageNamed([&] { return describeVcdiff(*input_); }));
  } else {
    throw Failure(Status::HostFile, path, "is neither an xdelta (VCDIFF) nor a PPF patch");
  }
}

std::optional<Literal> AppliedPatch::unchecked() const {
  if (vcdiff_) {
    if (vcdiff_->everyWindowChecked) return std::nullopt;
    return Literal("an xdelta patch without the checksum of every window");
  }
  const ppf::Header& header = ppf_->header();
  if (header.block || header.imageSize || header.undo) return std::nullopt;
  return header.version == 1 ? Literal("a PPF 1.0 patch") : Literal("a PPF 3.0 patch without its validation block or undo data");
}

std::unique_ptr<PassResult> AppliedPatch::pass(const std::string& imagePath, const ImageView& view,
                                               TargetComparer::Mending mending) const {
  auto result = std::make_unique<PassResult>(imagePath);
  TargetComparer comparer(view, *result, mending);
  if (ppf_) {
    passPpf(view, comparer, *result);
  } else {
    passVcdiff(view, comparer, *result);
  }
  return result;
}

bool AppliedPatch::isTargetOf(const ImageView& view, const PassResult& pass) const {
  if (ppf_) return !pass.mismatch && pass.changedBytes == 0;
  const VcdiffDescription& description = *vcdiff_;
  if (!description.everyWindowChecked || description.targetSize != view.length()) return false;
  Bytes chunk;
  for (const VcdiffWindow& window : description.windows) {
    std::uint32_t adler = kAdler32Start;
    for (std::uint64_t done = 0; done < window.targetLength;) {
      chunk.resize(static_cast<std::size_t>(std::min<std::uint64_t>(kChunkSize, window.targetLength - done)));
      if (!view.read(window.targetOffset + done, chunk.data(), chunk.size())) return false;
      adler = adler32(adler, chunk.data(), chunk.size());
      done += chunk.size();
    }
    if (adler != *window.adler32) return false;
  }
  return true;
}

std::string AppliedPatch::neededSource(std::uint64_t sourceReadEnd) const {
  if (ppf_) {
    const ppf::Header& header = ppf_->header();
    if (header.imageSize) return "an image of " + num(*header.imageSize) + " bytes" + formOf(*header.imageSize);
    return "an image of at least " + num(ppf_->end()) + " bytes";
  }
  const std::uint64_t needed = std::max(vcdiff_->sourceSegmentsEnd, sourceReadEnd);
  std::string line = "a source of at least " + num(needed) + " bytes";
  if (vcdiff_->sourceName) line += ", named " + *vcdiff_->sourceName + " in the patch";
  const std::string form = formOf(vcdiff_->targetSize);
  if (!form.empty()) line += "; its result is " + num(vcdiff_->targetSize) + " bytes" + form;
  return line;
}

void AppliedPatch::passPpf(const ImageView& view, TargetComparer& comparer, PassResult& result) const {
  const ppf::Patch& patch = *ppf_;
  const ppf::Header& header = patch.header();
  const auto read = [&](std::uint64_t offset, std::uint8_t* out, std::size_t length) { return view.read(offset, out, length); };
  // Undo data goes back into a patched image, whose block the patch may
  // have changed; then the bytes the patch wrote check the image instead.
  if (!undo_ || !patch.writesWithin(header.blockAt, header.blockAt + ppf::kBlockSize)) {
    result.mismatch = patch.sourceMismatch(view.length(), read);
  }
  if (!result.mismatch && patch.end() > view.length()) {
    result.mismatch = "it writes up to byte " + num(patch.end()) + ", past the image's end (" + num(view.length()) + " bytes)";
  }
  if (result.mismatch) return;
  damageNamed([&] {
    patch.forEachStretch(undo_, [&](const ppf::Stretch& stretch) {
      comparer.compare(stretch.offset, stretch.after.data(), stretch.before.empty() ? nullptr : stretch.before.data(),
                       stretch.after.size());
    });
    return 0;
  });
  comparer.finish(view.length());
  if (comparer.unexpectedAt() && result.changedBytes > 0) {
    result.mismatch = "the bytes at byte " + num(*comparer.unexpectedAt()) + " are not those the patch " +
                      (undo_ ? "wrote" : "replaces");
  }
}

void AppliedPatch::passVcdiff(const ImageView& view, TargetComparer& comparer, PassResult& result) const {
  if (vcdiff_->sourceSegmentsEnd > view.length()) {
    result.mismatch = "it copies from up to byte " + num(vcdiff_->sourceSegmentsEnd) + " of its source, past the image's end (" +
                      num(view.length()) + " bytes)";
    return;
  }
  ViewSource source(view);
  ComparerSink sink(comparer);
  try {
    const VcdiffResult decoded = damageNamed([&] { return decodeVcdiff(*input_, source, sink); });
    result.sourceReadEnd = decoded.sourceReadEnd;
  } catch (const SourceMismatch& mismatch) {
    result.mismatch = mismatch.what();
    return;
  }
  comparer.finish(vcdiff_->targetSize);
}

}  // namespace repack
