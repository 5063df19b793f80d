#include "write/transaction.h"

#include <utility>

#include "base/status.h"
#include "platform/io.h"
#include "write/journal.h"
#include "write/writer.h"

namespace repack {

Transaction::Transaction(Image& image, const FileEdit& edit, std::optional<CueSheetUpdate> cueSheet)
    : image_(image), edit_(edit), cueSheet_(std::move(cueSheet)) {}

FreeSpace Transaction::requireFreeSpace() const { return repack::requireFreeSpace(image_, edit_); }

std::string Transaction::run(const TransactionCheck& check, const TransactionProgress& progress) {
  std::uint64_t written = 0;
  const auto checkAndRewrite = [&] {
    check.run([&](std::uint64_t done, std::uint64_t) {
      if (progress) progress(TransactionPhase::Checking, written + done, written + check.bytes);
    });
    if (cueSheet_) cueSheet_->writeNew();
  };
  const auto report = [&](EditStage stage, std::uint64_t done, std::uint64_t total) {
    written = total;
    if (!progress) return;
    progress(stage == EditStage::Saving ? TransactionPhase::Saving : TransactionPhase::Writing, done, total + check.bytes);
  };
  if (cueSheet_) {
    requireFreeSpace();  // before the copy of the cue sheet, the first file written
    cueSheet_->saveOriginal();
  }
  std::string warning;
  try {
    warning = applyEdit(image_, edit_, checkAndRewrite, report);
  } catch (const Failure&) {
    // Rolled back: the cue sheet goes back too. A journal still there
    // keeps the copy for the next command's rollback.
    if (cueSheet_ && !fileExists(Journal::pathFor(image_.path()))) cueSheet_->restoreOriginal();
    throw;
  }
  // A journal left past the commit point is completed by the next
  // command, which then drops the copy too.
  if (cueSheet_ && warning.empty()) cueSheet_->discardOriginal();
  return warning;
}

}  // namespace repack
