// Helpers for the UDF and raw-sector tests: a private temporary folder,
// running the mastering and reading tools we did not write, and turning a
// 2048-byte image into a raw 2352-byte one with its cue sheet.
#pragma once

#include "cdsector.h"
#include "udf.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace repack::fixtures {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

struct ToolResult {
  int status = -1;  // exit status, or -1 when the tool could not run
  std::string output;  // standard output and standard error together
};

// Runs a program found on the search path with these arguments, in `workdir`.
ToolResult runTool(const std::vector<std::string>& argv,
                   const std::filesystem::path& workdir = {});
bool toolExists(const std::string& program);

std::vector<std::uint8_t> readBytes(const std::filesystem::path& file);
void writeBytes(const std::filesystem::path& file, const std::vector<std::uint8_t>& bytes);

// Logical sectors of a plain 2048-byte image file.
udf::SectorSource plainImageSource(const std::filesystem::path& image);

// Writes `bin` with every 2048-byte sector of `iso` as a raw sector of this
// mode, and `cue` naming it as one data track.
void isoToRaw(const std::filesystem::path& iso, const std::filesystem::path& bin,
              const std::filesystem::path& cue, cd::SectorMode mode);

// A few seconds of MPEG-1 system stream, packed in 2324-byte packs as a
// Video CD wants them: just enough for vcdimager, which then writes raw
// Mode 2 sectors of both forms with its own EDC and ECC code.
std::vector<std::uint8_t> minimalVideoCdStream();

}  // namespace repack::fixtures
