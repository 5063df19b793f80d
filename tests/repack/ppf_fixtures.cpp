#include "ppf_fixtures.h"

#include <algorithm>

namespace repack::test {

namespace {

void appendLe(Bytes& out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

}  // namespace

Bytes ppfPatch(const Bytes& image, const std::vector<PpfRecord>& records, const PpfOptions& options) {
  const std::string magic = "PPF" + std::to_string(options.version) + "0";
  Bytes out(magic.begin(), magic.end());
  out.push_back(static_cast<std::uint8_t>(options.version - 1));
  std::string description = "repack test patch";
  description.resize(50, ' ');
  out.insert(out.end(), description.begin(), description.end());
  const std::uint64_t blockAt = options.gi ? 0x80A0 : 0x9320;
  const bool block = options.version == 2 || (options.version == 3 && options.block);
  if (options.version == 2) appendLe(out, image.size(), 4);
  if (options.version == 3) out.insert(out.end(), {options.gi ? std::uint8_t{1} : std::uint8_t{0}, block, options.undo, 0});
  if (block) out.insert(out.end(), image.begin() + blockAt, image.begin() + blockAt + 1024);
  for (std::size_t i = 0; i < records.size(); ++i) {
    const PpfRecord& record = records[i];
    appendLe(out, record.offset, options.version == 3 ? 8 : 4);
    if (options.runRecord && i == 0) {
      out.insert(out.end(), {0, record.data[0], static_cast<std::uint8_t>(record.data.size())});
      continue;
    }
    out.push_back(static_cast<std::uint8_t>(record.data.size()));
    out.insert(out.end(), record.data.begin(), record.data.end());
    if (options.undo) {
      out.insert(out.end(), image.begin() + static_cast<std::ptrdiff_t>(record.offset),
                 image.begin() + static_cast<std::ptrdiff_t>(record.offset + record.data.size()));
    }
  }
  if (!options.diz.empty()) {
    const std::string begin = "@BEGIN_FILE_ID.DIZ", end = "@END_FILE_ID.DIZ";
    out.insert(out.end(), begin.begin(), begin.end());
    out.insert(out.end(), options.diz.begin(), options.diz.end());
    out.insert(out.end(), end.begin(), end.end());
    appendLe(out, options.diz.size(), options.version == 3 ? 2 : 4);
  }
  return out;
}

Bytes patched(Bytes image, const std::vector<PpfRecord>& records) {
  for (const PpfRecord& record : records) std::copy(record.data.begin(), record.data.end(), image.begin() + static_cast<std::ptrdiff_t>(record.offset));
  return image;
}

std::vector<PpfRecord> recordsOf(std::uint64_t offset, const Bytes& bytes) {
  std::vector<PpfRecord> records;
  for (std::size_t at = 0; at < bytes.size(); at += 255) {
    const std::size_t length = std::min<std::size_t>(255, bytes.size() - at);
    records.push_back({offset + at, Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                                          bytes.begin() + static_cast<std::ptrdiff_t>(at + length))});
  }
  return records;
}

}  // namespace repack::test
