// Exit statuses of the tool and the three kinds of failure: Damage and
// Unsupported, which readers throw about the image, and Failure, which
// names its file and carries its status (an I/O error, a refusal).
#pragma once

#include <stdexcept>
#include <string>

namespace repack {

enum class Status : int {
  Ok = 0,
  Other = 1,           // anything else, e.g. a layout this tool does not handle
  Usage = 2,           // bad command line
  Damaged = 3,         // image unreadable, not ISO 9660, or damaged
  NotFound = 4,        // path not found or not a regular file
  HostFile = 5,        // host file unreadable; for get: output exists or cannot be written
  NoRoom = 6,          // does not fit, and relocation refused or impossible
  WriteFailed = 7,     // write failed (image restored)
  JournalDamaged = 8,  // journal damaged (image and journal left alone)
  Skipped = 9,         // extract left out entries it could not write safely, and wrote the rest
  OtherImage = 10,     // apply: the patch is for another image (nothing written)
};

// A failure reported to the user: one line ("file: reason") and a status.
class Failure : public std::runtime_error {
 public:
  Failure(Status status, const std::string& file, const std::string& reason)
      : std::runtime_error(file + ": " + reason), status_(status), file_(file), reason_(reason) {}
  Status status() const { return status_; }
  const std::string& file() const { return file_; }
  const std::string& reason() const { return reason_; }

 private:
  Status status_;
  std::string file_;
  std::string reason_;
};

// The image contradicts the format at a known place. The reader throws it
// without the image's name; the command line adds the name and turns it
// into Status::Damaged.
class Damage : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The image uses a part of a format that this tool does not handle (a
// virtual UDF partition, an audio sector where data belongs), named by its
// place. As with Damage, the command line adds the image's name; the
// status is Status::Other.
class Unsupported : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace repack
