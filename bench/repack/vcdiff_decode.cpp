// A helper of vcdiff-bench.sh: decodes a VCDIFF delta against a source
// file with the tool's decoder, the target written to OUT or dropped,
// and prints the time it took and the peak memory.
//
//   repack-vcdiff-decode PATCH SOURCE [OUT]
#include <fcntl.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <exception>
#include <optional>

#include "patch/vcdiffdecoder.h"
#include "platform/io.h"

namespace {

class FileSource : public repack::PatchSource {
 public:
  explicit FileSource(const repack::FileHandle& file) : file_(file), size_(file.length()) {}
  std::uint64_t size() const override { return size_; }
  void read(std::uint64_t offset, std::uint8_t* out, std::size_t length) override {
    if (!file_.readAt(offset, out, length)) throw std::runtime_error("the source ended early");
  }

 private:
  const repack::FileHandle& file_;
  std::uint64_t size_;
};

class FileSink : public repack::TargetSink {
 public:
  explicit FileSink(std::optional<repack::FileHandle> out) : out_(std::move(out)) {}
  void write(std::uint64_t offset, const std::uint8_t* bytes, std::size_t length) override {
    if (out_) out_->writeAt(offset, bytes, length, repack::Status::WriteFailed);
  }

 private:
  std::optional<repack::FileHandle> out_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4) {
    std::fprintf(stderr, "usage: repack-vcdiff-decode PATCH SOURCE [OUT]\n");
    return 2;
  }
  try {
    const repack::FileHandle patchFile = repack::openFile(argv[1], O_RDONLY, repack::Status::HostFile);
    const repack::FileHandle sourceFile = repack::openFile(argv[2], O_RDONLY, repack::Status::Damaged);
    std::optional<repack::FileHandle> out;
    if (argc == 4) out = repack::openFile(argv[3], O_WRONLY | O_CREAT | O_TRUNC, repack::Status::WriteFailed);
    const repack::FilePatchInput patch(patchFile);
    FileSource source(sourceFile);
    FileSink sink(std::move(out));
    const auto start = std::chrono::steady_clock::now();
    const repack::VcdiffResult result = repack::decodeVcdiff(patch, source, sink);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("%.3f s %.0f MB/s %ld MiB peak, %llu bytes\n", seconds, result.targetSize / seconds / 1e6,
                usage.ru_maxrss / 1024, static_cast<unsigned long long>(result.targetSize));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "error: %s\n", e.what());
    return 1;
  }
}
