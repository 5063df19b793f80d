#include "cli/progress.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "platform/io.h"

namespace repack {

namespace {

constexpr std::chrono::milliseconds kInterval{100};
// A terminal line for a command shorter than this would only flicker.
constexpr std::chrono::milliseconds kTerminalDelay{250};

std::string megabytes(double bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f MB", bytes / 1e6);
  return text;
}

// "12.3 MB of 700.0 MB (1%), 85.2 MB/s"
std::string terminalText(std::uint64_t done, std::uint64_t total, double seconds) {
  const unsigned percent = total == 0 ? 100 : static_cast<unsigned>(done * 100 / total);
  const double rate = seconds > 0 ? static_cast<double>(done) / seconds : 0;
  return megabytes(static_cast<double>(done)) + " of " + megabytes(static_cast<double>(total)) + " (" +
         std::to_string(percent) + "%), " + megabytes(rate) + "/s";
}

const char* phaseWord(Progress::Phase phase) {
  switch (phase) {
    case Progress::Phase::Preparing: return "preparing";
    case Progress::Phase::Saving: return "saving";
    case Progress::Phase::Writing: return "writing";
    case Progress::Phase::Checking: return "checking";
  }
  return "";
}

}  // namespace

Progress Progress::fromEnvironment() {
  const char* asked = std::getenv("REPACK_PROGRESS");
  if (asked && std::string(asked) == "lines") return Progress(Style::Lines, &std::cerr);
  if (standardErrorIsTerminal()) return Progress(Style::Terminal, &std::cerr);
  return silent();
}

Progress::Progress(Style style, std::ostream* err, Clock clock)
    : style_(style), err_(err), clock_(std::move(clock)), started_(clock_()) {}

Progress::Progress(Progress&& other) noexcept
    : style_(other.style_), err_(other.err_), clock_(std::move(other.clock_)), started_(other.started_),
      lastShown_(other.lastShown_), shownOnce_(other.shownOnce_), shownDone_(other.shownDone_), total_(other.total_),
      phase_(other.phase_), lineWidth_(other.lineWidth_) {
  other.style_ = Style::Silent;
}

Progress::~Progress() { clearLine(); }

bool Progress::due(std::chrono::steady_clock::time_point now, Phase phase) const {
  if (style_ == Style::Terminal) {
    // Nothing counted yet: "0.0 MB of 0.0 MB" would only mislead.
    if (phase == Phase::Preparing || now - started_ < kTerminalDelay) return false;
  } else if (phase != phase_) {
    return true;
  }
  return !shownOnce_ || now - lastShown_ >= kInterval;
}

void Progress::update(std::uint64_t done, std::uint64_t total, Phase phase) {
  if (style_ == Style::Silent) return;
  total_ = total;
  const auto now = clock_();
  // The speed, and a terminal's wait, count from the first byte, not from
  // the reading before it.
  if (phase_ == Phase::Preparing && phase != Phase::Preparing) started_ = now;
  const bool show = due(now, phase);
  phase_ = phase;
  if (show) draw(done, total, now);
}

void Progress::finish() {
  if (style_ == Style::Lines && !(shownOnce_ && shownDone_ == total_)) {
    *err_ << "progress " << total_ << " " << total_ << " " << phaseWord(phase_.value_or(Phase::Writing)) << "\n" << std::flush;
  }
  clearLine();
  style_ = Style::Silent;
}

// Its "progress DONE TOTAL PHASE" lines: the window reads them (src/toollines.h).
void Progress::draw(std::uint64_t done, std::uint64_t total, std::chrono::steady_clock::time_point now) {
  shownOnce_ = true;
  lastShown_ = now;
  shownDone_ = done;
  if (style_ == Style::Lines) {
    *err_ << "progress " << done << " " << total << " " << phaseWord(*phase_) << "\n" << std::flush;
    return;
  }
  const std::string text = terminalText(done, total, std::chrono::duration<double>(now - started_).count());
  // Spaces cover what a longer line before left standing.
  *err_ << "\r" << text << std::string(lineWidth_ > text.size() ? lineWidth_ - text.size() : 0, ' ') << std::flush;
  lineWidth_ = std::max(lineWidth_, text.size());
}

void Progress::clearLine() {
  if (style_ != Style::Terminal || lineWidth_ == 0) return;
  *err_ << "\r" << std::string(lineWidth_, ' ') << "\r" << std::flush;
  lineWidth_ = 0;
}

namespace {

Progress::Phase phaseOf(TransactionPhase phase) {
  switch (phase) {
    case TransactionPhase::Saving: return Progress::Phase::Saving;
    case TransactionPhase::Writing: return Progress::Phase::Writing;
    case TransactionPhase::Checking: break;
  }
  return Progress::Phase::Checking;
}

}  // namespace

TransactionProgress Progress::following() {
  return [this](TransactionPhase phase, std::uint64_t done, std::uint64_t total) { update(done, total, phaseOf(phase)); };
}

}  // namespace repack
