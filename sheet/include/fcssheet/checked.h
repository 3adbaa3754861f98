// A source checked before it is converted: its bytes go through the
// checker (fcscheck) once, and when it finds damage and rescuing is on,
// the filter reads the sheet the rescuer rebuilt instead of the damaged
// bytes. A well-formed file is read as it is, by the filter alone.
//
//   fcssheet::CheckedSource src = fcssheet::open_checked(input, filter);
//   fcssheet::SheetRead read(filter, *src.file, options, charset);
//   read.set_check(src.check);   // its faults become damage entries
#pragma once

#include <fcscheck/check.h>
#include <fcscheck/rescue.h>
#include <fcssheet/source.h>

#include <fcshost/host.h>

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace fcssheet {

// What the check of a source found.
struct Checked {
  fcscheck::Report report;
  bool rescued = false;              // the filter reads the rebuilt sheet
  std::vector<std::string> leftOut;  // what the rebuilt sheet leaves out
  bool damaged() const { return report.sheet && !report.ok(); }
};

// The bytes of a host file: a memory file's own bytes, else a copy read
// through the file object: of a file whose first bytes are no sheet's
// (sheet_room 0), only the first read of them. A file larger than any
// sheet with its header is not read: SourceError (refuse_beyond_room).
class FileBytes {
 public:
  explicit FileBytes(fcshost::BlockFile& file);
  FileBytes(const FileBytes&) = delete;
  FileBytes& operator=(const FileBytes&) = delete;
  std::span<const uint8_t> bytes() const { return bytes_; }
  // A read that failed while copying (ReadFailed, where it began): the
  // bytes stop there, but the file does not end there.
  const fcshost::Damage& failure() const { return failure_; }

 private:
  std::span<const uint8_t> bytes_;
  std::vector<uint8_t> copy_;
  fcshost::Damage failure_;
};

// The checker's report on the bytes of `file`; a read that fails throws
// SourceError ("cannot read: Input/output error at byte 32768"), and so
// does a file larger than any sheet with its header (see FileBytes).
fcscheck::Report check_bytes(fcshost::BlockFile& file);

// Checks the bytes of `file`. With `rescue` and damage found, `file` is
// replaced by a memory file of the rebuilt sheet, of the same path. A read
// that fails is noted on `file` as the host notes it, and nothing is
// checked.
Checked check_file(std::unique_ptr<fcshost::BlockFile>& file, bool rescue = true);

struct CheckedSource {
  std::unique_ptr<fcshost::BlockFile> file;  // what the filter reads
  Checked check;
};

// open_source for a conversion, then check_file.
CheckedSource open_checked(const std::string& input,
                           const std::shared_ptr<fcshost::Filter>& filter = nullptr,
                           const SourceOptions& options = {}, bool rescue = true);

}  // namespace fcssheet
