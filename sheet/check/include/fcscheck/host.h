// fcscheck/host.h - a file opened checked, for a host built on libfcshost:
// the checker's report on its bytes and, when it is damaged, the sheet the
// rescuer rebuilt of its sound parts as the file the filter reads. This is
// how fcsview opens what it converts, so a host shows what fcsview shows.
//
//   auto filter = fcshost::Filter::load(fcshost::Filter::default_library_path());
//   fcscheck::CheckedFile in = fcscheck::open_checked("BUDGET.SS");
//   if (in.damaged()) std::cerr << in.report.summary() << '\n';
//   for (const std::string& s : in.leftOut) std::cerr << s << '\n';
//   fcshost::read_sheet(filter, *in.file, receiver);  // the rescued sheet
//
// A well-formed file, and a file that is no sheet, are read as they are.
// A damaged file whose bytes end before the framing of its column records
// holds no cell to rescue: it is read as it is too, and the filter refuses
// it.
#pragma once

#include <fcscheck/check.h>
#include <fcscheck/rescue.h>
#include <fcshost/host.h>

#include <memory>
#include <string>
#include <vector>

namespace fcscheck {

struct CheckedFile {
  std::unique_ptr<fcshost::BlockFile> file;  // what the filter reads
  Report report;                             // of the bytes as they were
  bool rescued = false;                      // `file` holds the rebuilt sheet
  std::vector<std::string> leftOut;          // what the rebuilt sheet leaves out

  bool damaged() const { return report.sheet && !report.ok(); }
};

// Checks the bytes of `file`, read through its file object (a memory
// file's own bytes are taken as they are). With `rescue` and damage found,
// the file becomes a memory file of the rebuilt sheet, of the same path.
// A read that fails throws std::system_error with its errno ("PATH: read
// failed at byte 32768"); the file's position is kept.
CheckedFile check_file(std::unique_ptr<fcshost::BlockFile> file, bool rescue = true);

// Reads the regular file at `path` into memory and checks it (check_file).
// A file that cannot be opened or read, or is not a regular file, throws
// std::system_error with its errno ("cannot open PATH").
CheckedFile open_checked(const std::string& path, bool rescue = true);

}  // namespace fcscheck
