#include "sector/cueshift.h"

#include <string>
#include <utility>
#include <vector>

#include "base/status.h"
#include "base/text.h"
#include "sector/cuesheet.h"

namespace repack::cue {

namespace {

constexpr std::uint64_t kLastFrame = (99 * 60 + 59) * kFramesPerSecond + 74;

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The words of a line as [start, end) positions; quotes need no care here:
// TRACK and INDEX lines hold none.
std::vector<std::pair<std::size_t, std::size_t>> words(const std::string& line) {
  std::vector<std::pair<std::size_t, std::size_t>> found;
  std::size_t at = 0;
  while (at < line.size()) {
    while (at < line.size() && isBlank(line[at])) ++at;
    const std::size_t start = at;
    while (at < line.size() && !isBlank(line[at])) ++at;
    if (at > start) found.emplace_back(start, at);
  }
  return found;
}

bool digits(const std::string& text) { return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos; }

std::string twoDigits(std::uint64_t value) { return std::string(1, char('0' + value / 10)) + char('0' + value % 10); }

// "mm:ss:ff" moved `sectors` frames later.
std::string laterTime(const std::string& time, std::uint64_t sectors, const std::string& path) {
  if (time.size() != 8 || time[2] != ':' || time[5] != ':' ||
      !digits(time.substr(0, 2) + time.substr(3, 2) + time.substr(6, 2))) {
    throw Failure(Status::Damaged, path, time + " is not an INDEX time mm:ss:ff");
  }
  const std::uint64_t frames =
      (std::stoull(time.substr(0, 2)) * 60 + std::stoull(time.substr(3, 2))) * kFramesPerSecond + std::stoull(time.substr(6, 2));
  if (sectors > kLastFrame || frames > kLastFrame - sectors) {
    throw Failure(Status::NoRoom, path, "a track would start past 99:59:74, the last time a cue sheet can name");
  }
  const std::uint64_t moved = frames + sectors;
  return twoDigits(moved / kFramesPerSecond / 60) + ":" + twoDigits(moved / kFramesPerSecond % 60) + ":" +
         twoDigits(moved % kFramesPerSecond);
}

}  // namespace

std::string withTracksShifted(const std::string& text, unsigned firstTrack, std::uint64_t sectors,
                              const std::string& path) {
  std::string out;
  out.reserve(text.size());
  bool shifting = false;
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t newline = text.find('\n', start);
    const std::size_t end = newline == std::string::npos ? text.size() : newline + 1;
    std::string line = text.substr(start, end - start);
    const auto found = words(line);
    const auto word = [&](std::size_t i) { return line.substr(found[i].first, found[i].second - found[i].first); };
    if (found.size() >= 2 && equalIgnoringAsciiCase(word(0), "TRACK") && digits(word(1))) {
      shifting = std::stoul(word(1)) >= firstTrack;
    } else if (shifting && !found.empty() && equalIgnoringAsciiCase(word(0), "INDEX")) {
      if (found.size() < 3) throw Failure(Status::Damaged, path, "an INDEX line names no time");
      line.replace(found[2].first, found[2].second - found[2].first, laterTime(word(2), sectors, path));
    }
    out += line;
    start = end;
  }
  return out;
}

}  // namespace repack::cue
