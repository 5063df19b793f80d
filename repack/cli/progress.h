// Progress of a long command on standard error, so that standard output
// keeps only the lines it always had. On a terminal one line is redrawn in
// place; with REPACK_PROGRESS=lines (the window reads these) each update is
// a line "progress DONE TOTAL PHASE", DONE and TOTAL in bytes of the whole
// command and PHASE the word of what it is doing; otherwise nothing is shown.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>

#include "write/transaction.h"

namespace repack {

class Progress {
 public:
  enum class Style { Silent, Terminal, Lines };
  // Preparing: reading and planning, nothing counted yet (DONE and TOTAL 0).
  // Saving: the journal takes the original bytes. Writing: the new bytes go
  // to the image (or, for get and extract, to the files written). Checking:
  // what was written is read back.
  enum class Phase { Preparing, Saving, Writing, Checking };
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  // The style the environment asks for, drawn on standard error.
  static Progress fromEnvironment();
  static Progress silent() { return Progress(Style::Silent, nullptr); }
  Progress(Style style, std::ostream* err, Clock clock = std::chrono::steady_clock::now);
  Progress(Progress&& other) noexcept;
  Progress& operator=(Progress&&) = delete;
  Progress(const Progress&) = delete;
  // Clears a terminal line left standing by a command that failed.
  ~Progress();

  // `done` of `total` bytes; shown at most ten times a second, and at once
  // when the phase changes. A terminal line shows no Preparing.
  void update(std::uint64_t done, std::uint64_t total, Phase phase);
  // Follows a transaction's saving, writing and checking; the progress
  // must outlive the transaction's run.
  TransactionProgress following();
  // Shows the whole as done: the last "progress TOTAL TOTAL PHASE" line, or
  // the terminal line cleared.
  void finish();

 private:
  bool due(std::chrono::steady_clock::time_point now, Phase phase) const;
  void draw(std::uint64_t done, std::uint64_t total, std::chrono::steady_clock::time_point now);
  void clearLine();

  Style style_;
  std::ostream* err_;
  Clock clock_;
  std::chrono::steady_clock::time_point started_;
  std::chrono::steady_clock::time_point lastShown_;
  bool shownOnce_ = false;
  std::uint64_t shownDone_ = 0;
  std::uint64_t total_ = 0;
  std::optional<Phase> phase_;  // of the last update
  std::size_t lineWidth_ = 0;  // of the terminal line standing now
};

}  // namespace repack
