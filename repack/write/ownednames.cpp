#include "write/ownednames.h"

#include "base/text.h"
#include "platform/io.h"
#include "write/cueupdate.h"
#include "write/journal.h"
#include "write/keptruns.h"

namespace repack {

namespace {

// The endings of the names above, which mark a file as the tool's beside
// whichever image it lies.
const std::vector<std::string>& ownedEndings() {
  static const std::vector<std::string> endings{
      Journal::kEnding, std::string(Journal::kEnding) + Journal::kTemporaryEnding,
      std::string(Journal::kEnding) + kEarlierCueCopyEnding, KeptRuns::kEnding, kCueSheetTemporaryEnding};
  return endings;
}

bool endsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && equalIgnoringAsciiCase(text.substr(text.size() - end.size()), end);
}

// Where a file of this path lies, whether or not it exists yet: its folder
// with every link resolved, and its name.
std::string placeOf(const std::string& path) {
  const std::string name = fileNameOf(path);
  const std::string folder = path.substr(0, path.size() - name.size());
  return pathInFolder(realPathOf(folder.empty() ? "." : folder), name);
}

bool samePlace(const std::string& a, const std::string& b) {
#ifdef _WIN32
  return equalIgnoringAsciiCase(a, b);
#else
  return a == b;
#endif
}

}  // namespace

void refuseOwnedName(const std::string& outputPath, const std::vector<std::string>& inputs, Status status) {
  const std::string name = fileNameOf(outputPath);
  for (const std::string& ending : ownedEndings()) {
    if (endsWith(name, ending)) throw Failure(status, outputPath, "ends in " + ending + ", a name repack keeps for its own files");
  }
  if (name.find(NewFile::kTemporaryMark) != std::string::npos) {
    throw Failure(status, outputPath, "has the name of a temporary file of repack's");
  }
  const std::string place = placeOf(outputPath);
  for (const std::string& input : inputs) {
    if (input.empty()) continue;
    if (samePlace(place, placeOf(input)) || samePlace(place, realPathOf(input))) {
      throw Failure(status, outputPath, "is " + input + " itself");
    }
  }
}

}  // namespace repack
