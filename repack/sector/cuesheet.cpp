#include "sector/cuesheet.h"

#include "base/status.h"

namespace repack::cue {

namespace {

constexpr unsigned kMaxTrackNumber = 99;
constexpr unsigned kMaxIndexNumber = 99;
constexpr std::uint64_t kMaxMinutes = 99;

std::string upper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

// One line cut into words; a word in double quotes may hold spaces.
class LineWords {
 public:
  LineWords(const std::string& line, const std::string& where) : where_(where) {
    std::size_t at = 0;
    while (true) {
      while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
      if (at == line.size()) return;
      if (line[at] == '"') {
        const std::size_t close = line.find('"', at + 1);
        if (close == std::string::npos) throw std::runtime_error(where_ + ": a quote is not closed");
        words_.push_back(line.substr(at + 1, close - at - 1));
        quoted_.push_back(words_.size() - 1);
        at = close + 1;
      } else {
        const std::size_t end = line.find_first_of(" \t", at);
        words_.push_back(line.substr(at, end == std::string::npos ? std::string::npos : end - at));
        at = end == std::string::npos ? line.size() : end;
      }
    }
  }

  bool empty() const { return words_.empty(); }
  // The lines that place sectors hold no word in quotes: a reader that
  // took "02" as a track number would place tracks where others do not.
  void requireUnquoted() const {
    if (!quoted_.empty()) {
      throw std::runtime_error(where_ + ": " + upper(words_[0]) + " with a word in quotes (\"" + words_[quoted_.front()] + "\")");
    }
  }
  std::size_t size() const { return words_.size(); }
  const std::string& operator[](std::size_t i) const { return words_[i]; }
  void requireCount(std::size_t count) const {
    if (words_.size() != count) throw std::runtime_error(where_ + ": " + upper(words_[0]) + " takes " + std::to_string(count - 1) + " values");
  }

 private:
  std::string where_;
  std::vector<std::string> words_;
  std::vector<std::size_t> quoted_;  // which of them were in quotes
};

unsigned number(const std::string& text, unsigned highest, const std::string& where) {
  if (text.empty() || text.size() > 2 || text.find_first_not_of("0123456789") != std::string::npos ||
      std::stoul(text) > highest) {
    throw std::runtime_error(where + ": " + text + " is not a number from 0 to " + std::to_string(highest));
  }
  return static_cast<unsigned>(std::stoul(text));
}

// "mm:ss:ff" in sectors (frames).
std::uint64_t frames(const std::string& text, const std::string& where) {
  const auto bad = [&] { return std::runtime_error(where + ": " + text + " is not a time mm:ss:ff"); };
  if (text.size() != 8 || text[2] != ':' || text[5] != ':') throw bad();
  const std::string digits = text.substr(0, 2) + text.substr(3, 2) + text.substr(6, 2);
  if (digits.find_first_not_of("0123456789") != std::string::npos) throw bad();
  const std::uint64_t minutes = std::stoul(digits.substr(0, 2));
  const std::uint64_t seconds = std::stoul(digits.substr(2, 2));
  const std::uint64_t frame = std::stoul(digits.substr(4, 2));
  if (minutes > kMaxMinutes || seconds >= 60 || frame >= kFramesPerSecond) throw bad();
  return (minutes * 60 + seconds) * kFramesPerSecond + frame;
}

// Builds the sheet a line at a time, checking that the lines come in an
// order that places every track once.
class SheetBuilder {
 public:
  void file(const LineWords& words, const std::string& where) {
    words.requireCount(3);
    finishTrack(where);
    sheet_.files.push_back(words[1]);
    lastInFile_ = 0;
  }

  void track(const LineWords& words, const std::string& where) {
    words.requireCount(3);
    if (sheet_.files.empty()) throw std::runtime_error(where + ": TRACK before any FILE");
    finishTrack(where);
    Track track;
    track.number = number(words[1], kMaxTrackNumber, where);
    if (track.number == 0 || (!sheet_.tracks.empty() && track.number <= sheet_.tracks.back().number)) {
      throw std::runtime_error(where + ": track " + words[1] + " does not follow the one before");
    }
    track.type = upper(words[2]);
    track.file = sheet_.files.size() - 1;
    sheet_.tracks.push_back(track);
    open_ = true;
    lastIndex_.reset();
  }

  void index(const LineWords& words, const std::string& where) {
    words.requireCount(3);
    Track& track = current(where, "INDEX");
    const unsigned number = cue::number(words[1], kMaxIndexNumber, where);
    const std::uint64_t at = frames(words[2], where);
    if ((lastIndex_ && number <= *lastIndex_) || (lastIndex_ && number == 1 && *lastIndex_ != 0) ||
        (!lastIndex_ && number > 1)) {
      throw std::runtime_error(where + ": index " + words[1] + " does not follow the one before");
    }
    if (at < lastInFile_) throw std::runtime_error(where + ": index " + words[1] + " lies before the index above it");
    if (number == 0) track.index0 = at;
    if (number == 1) track.index1 = at;
    lastIndex_ = number;
    lastInFile_ = at;
  }

  void gap(const LineWords& words, const std::string& where, bool pregap) {
    words.requireCount(2);
    Track& track = current(where, pregap ? "PREGAP" : "POSTGAP");
    (pregap ? track.pregap : track.postgap) = frames(words[1], where);
  }

  CueSheet finish(const std::string& where) {
    finishTrack(where);
    // The whole sheet lacks it, not its last line (an empty file has none).
    if (sheet_.tracks.empty()) throw std::runtime_error("holds no TRACK");
    return std::move(sheet_);
  }

 private:
  Track& current(const std::string& where, const char* keyword) {
    if (!open_) throw std::runtime_error(where + ": " + keyword + " outside a TRACK");
    return sheet_.tracks.back();
  }

  // A track ends at the next TRACK or FILE line, and must have said where
  // it starts by then.
  void finishTrack(const std::string& where) {
    if (!open_) return;
    if (!lastIndex_ || *lastIndex_ == 0) {
      throw std::runtime_error(where + ": track " + std::to_string(sheet_.tracks.back().number) + " has no INDEX 01");
    }
    open_ = false;
  }

  CueSheet sheet_;
  bool open_ = false;
  std::optional<unsigned> lastIndex_;
  std::uint64_t lastInFile_ = 0;
};

}  // namespace

std::size_t Track::sectorSize() const {
  if (type == "AUDIO" || type == "MODE1/2352" || type == "MODE2/2352" || type == "CDI/2352") return 2352;
  if (type == "MODE1/2048" || type == "MODE2/2048") return 2048;
  if (type == "MODE2/2336" || type == "CDI/2336") return 2336;
  if (type == "CDG") return 2448;
  return 0;
}

CueSheet CueSheet::parse(const std::string& text, const std::string& path) {
  SheetBuilder builder;
  std::size_t lineNumber = 0;
  try {
    // A UTF-8 byte order mark, as Windows editors write one, is no word.
    std::size_t at = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    while (at < text.size()) {
      const std::size_t end = std::min(text.find('\n', at), text.size());
      std::string line = text.substr(at, end - at);
      at = end + 1;
      ++lineNumber;
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.find('\0') != std::string::npos) throw std::runtime_error("line " + std::to_string(lineNumber) + ": holds a NUL byte");
      const std::string where = "line " + std::to_string(lineNumber);
      const LineWords words(line, where);
      if (words.empty()) continue;
      const std::string keyword = upper(words[0]);
      if (keyword == "TRACK" || keyword == "INDEX" || keyword == "PREGAP" || keyword == "POSTGAP") words.requireUnquoted();
      if (keyword == "FILE") builder.file(words, where);
      else if (keyword == "TRACK") builder.track(words, where);
      else if (keyword == "INDEX") builder.index(words, where);
      else if (keyword == "PREGAP" || keyword == "POSTGAP") builder.gap(words, where, keyword == "PREGAP");
    }
    return builder.finish("line " + std::to_string(lineNumber));
  } catch (const std::runtime_error& error) {
    throw Failure(Status::Damaged, path, std::string("cue sheet ") + error.what());
  }
}

}  // namespace repack::cue
