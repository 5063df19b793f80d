#include "sector/imagefiles.h"

#include <algorithm>
#include <optional>

#include "base/status.h"
#include "base/text.h"
#include "platform/io.h"
#include "sector/cuesheet.h"

namespace repack {

namespace {

// Cue sheets read when looking for the one that names an image: a folder
// of a few games holds a few; more are not worth reading on every command.
constexpr std::size_t kMaxCueSheetsRead = 64;

bool isSeparator(char c) {
#ifdef _WIN32
  return c == '/' || c == '\\';
#else
  return c == '/';
#endif
}

// The path up to and with its last separator: where a name beside it goes.
std::string folderPart(const std::string& path) {
  std::size_t cut = path.size();
  while (cut > 0 && !isSeparator(path[cut - 1])) --cut;
  return path.substr(0, cut);
}

std::string nameOf(const std::string& path) { return path.substr(folderPart(path).size()); }

bool hasCueExtension(const std::string& name) {
  return name.size() > 4 && equalIgnoringAsciiCase(name.substr(name.size() - 4), ".cue");
}

std::string stemOf(const std::string& name) {
  const std::size_t dot = name.rfind('.');
  return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

cue::CueSheet readCueSheet(const std::string& path) {
  const FileHandle file = openFile(path, O_RDONLY | O_NONBLOCK, Status::Damaged);
  const FileInfo info = file.statInfo(Status::Damaged);
  if (!info.regular) throw Failure(Status::Damaged, path, "not a regular file");
  if (info.size > cue::kMaxCueSheetSize) {
    throw Failure(Status::Damaged, path, "is " + std::to_string(info.size) + " bytes, too large for a cue sheet");
  }
  std::string text(static_cast<std::size_t>(info.size), '\0');
  if (!file.readAt(0, reinterpret_cast<std::uint8_t*>(text.data()), text.size())) {
    throw Failure(Status::Damaged, path, "ended while being read");
  }
  return cue::CueSheet::parse(text, path);
}

// A FILE of a cue sheet from a stranger may only name a regular file in
// the sheet's own folder: no other folder, no link, no device.
void requireFileBeside(const std::string& cuePath, const std::string& name) {
  const std::string quoted = "cue sheet names FILE \"" + name + "\", which ";
  const bool bare = !name.empty() && name != "." && name != ".." &&
                    name.find_first_of("/\\") == std::string::npos && name.find('\0') == std::string::npos;
  if (!bare) throw Failure(Status::Damaged, cuePath, quoted + "is not a plain name of a file beside it");
  const std::string path = folderPart(cuePath) + name;
  FileHandle file;
  try {
    file = openFile(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK, Status::Damaged);
  } catch (const Failure& failure) {
    throw Failure(Status::Damaged, cuePath, quoted + "cannot be opened beside it (a link is never followed): " + failure.reason());
  }
  if (!file.statInfo(Status::Damaged).regular) throw Failure(Status::Damaged, cuePath, quoted + "is not a regular file");
}

ImageFiles filesOf(const cue::CueSheet& sheet, const std::string& cuePath) {
  for (const std::string& name : sheet.files) requireFileBeside(cuePath, name);
  const cue::Track& data = sheet.tracks.front();
  if (data.isAudio() || data.sectorSize() == 0) {
    throw Failure(Status::Damaged, cuePath, "cue sheet's first track is " + data.type + ", not a data track this tool reads");
  }
  if (data.firstSector() != 0) {
    throw Failure(Status::Damaged, cuePath, "cue sheet's data track starts at sector " + std::to_string(data.firstSector()) +
                                                " of its file, not at its start, which this tool does not read");
  }
  ImageFiles files;
  files.image = folderPart(cuePath) + sheet.files.front();
  files.cueSheet = cuePath;
  for (auto track = sheet.tracks.begin() + 1; track != sheet.tracks.end(); ++track) {
    const bool inImageFile = track->file == data.file;
    if (inImageFile && track->sectorSize() != data.sectorSize()) {
      throw Failure(Status::Damaged, cuePath, "cue sheet's track " + std::to_string(track->number) + " (" + track->type +
                                                  ") has sectors of another size than the data track in the same file");
    }
    files.laterTracks.push_back({track->number, track->type, inImageFile, inImageFile ? track->firstSector() : 0});
  }
  return files;
}

// The cue sheet `name` beside the image, when it can be read and its first
// FILE (its data track) is the image.
std::optional<cue::CueSheet> sheetNaming(const std::string& folder, const std::string& name, const std::string& image) {
  try {
    cue::CueSheet sheet = readCueSheet(folder + name);
    if (sheet.files.front() == image) return sheet;
  } catch (const Failure&) {
  }
  return std::nullopt;
}

std::string listed(const std::vector<std::string>& names) {
  std::string text;
  for (std::size_t i = 0; i < names.size(); ++i) text += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + names[i];
  return text;
}

}  // namespace

ImageFiles ImageFiles::locate(const std::string& typed) {
  if (!hasCueExtension(nameOf(typed))) {
    ImageFiles files;
    files.image = typed;
    return files;
  }
  return filesOf(readCueSheet(typed), typed);
}

void ImageFiles::describeRaw() {
  if (!cueSheet.empty()) return;
  const std::string folder = folderPart(image);
  const std::string name = nameOf(image);
  std::vector<FolderEntry> entries;
  try {
    entries = listFolder(folder.empty() ? "." : folder, Status::Damaged);
  } catch (const Failure&) {
    return;  // a folder that cannot be listed holds no cue sheet this tool can find
  }
  std::vector<std::string> sameBase, others;
  for (const FolderEntry& entry : entries) {
    if (entry.kind != FolderEntry::Kind::File || !hasCueExtension(entry.name)) continue;
    (stemOf(entry.name) == stemOf(name) ? sameBase : others).push_back(entry.name);
  }
  std::vector<std::string> candidates;
  std::optional<cue::CueSheet> sheet;  // the last candidate's, as read
  if (sameBase.size() > 1) {
    candidates = sameBase;  // game.cue and game.CUE: which one is meant cannot be told
  } else if (sameBase.size() == 1) {
    // The sheet of the same name is this image's: its FILE lines are
    // judged even when they turn out to name something else.
    cue::CueSheet same = readCueSheet(folder + sameBase.front());
    for (const std::string& file : same.files) requireFileBeside(folder + sameBase.front(), file);
    if (same.files.front() == name) {
      candidates = sameBase;
      sheet = std::move(same);
    }
  }
  if (candidates.empty()) {
    if (others.size() > kMaxCueSheetsRead) others.resize(kMaxCueSheetsRead);
    for (const std::string& other : others) {
      if (std::optional<cue::CueSheet> naming = sheetNaming(folder, other, name)) {
        candidates.push_back(other);
        sheet = std::move(naming);
      }
    }
  }
  if (candidates.size() > 1) {
    notes.push_back("warning: " + image + ": the cue sheets " + listed(candidates) +
                    " all name it; none is used, so the tracks after its data track are not known");
    return;
  }
  if (candidates.empty()) return;
  ImageFiles described = filesOf(*sheet, folder + candidates.front());
  laterTracks = std::move(described.laterTracks);
  cueSheet = std::move(described.cueSheet);
}

bool ImageFiles::perTrackFiles() const {
  return std::any_of(laterTracks.begin(), laterTracks.end(), [](const LaterTrack& track) { return !track.inImageFile; });
}

}  // namespace repack
