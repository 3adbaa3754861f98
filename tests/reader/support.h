// A traced stream over a fixture-built file, and the lines the trace
// recorder writes for the cells the reader hands over.
#pragma once

#include <fcsfixture/fixture.h>
#include <fcshost/host.h>
#include <fcshost/trace.h>

#include "faulty_file.h"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace readertest {

// How the test host answers breaks and the range query.
struct Answers : fcshost::Receiver {
  std::optional<VwRangeRecord> range = VW_RANGE(0, INT16_MAX);  // nullopt: unwritten
  int stopEvery = 0;  // answer stop at every k-th BreakCell (0: never)
  int refuseEnd = 0;  // answer 0 to this many BreakEnd before answering stop
  int cellBreaks = 0;

  bool on_break(int code) override;
  std::optional<VwRangeRecord> column_range(intptr_t) override { return range; }
};

// How the test host's page store answers.
struct HostOptions {
  uint32_t loadFailAt = 0;  // the Nth SOLoadTablePage answers failure (0 never)
};

// One stream over a built file. Every call returns the trace lines it
// produced; ops() holds the host file operations of the last call, in the
// log format of fcstest::FaultyFile.
class Host {
 public:
  explicit Host(const fcsfixture::Image& img, HostOptions options = {});
  explicit Host(const std::vector<uint8_t>& bytes, HostOptions options = {});

  int32_t open(FileInfo* info = nullptr, uint16_t typeId = FCS_FILE_TYPE_ID);
  std::string section();
  std::string read();
  // open (which must accept) and section, then reads until the end is
  // reported; the trace of the reads.
  std::string read_all();
  const std::vector<std::string>& ops() const { return ops_; }

 private:
  std::unique_ptr<fcstest::FaultyFile> owned_;
  std::vector<std::string> ops_;

 public:
  fcstest::FaultyFile& file;
  Answers answers;
  fcshost::TraceRecorder trace{&answers};
  fcshost::Stream stream;
};

std::vector<std::string> lines(const std::string& text);
// The hand-overs of a trace (SODataCell, SOTextCell, SOMoreText), in order.
std::vector<std::string> cells(const std::string& trace);

// Trace lines of the records the reader hands over.
inline const std::string kEmpty =
    "SODataCell kind=9 class=0 flags=0 param=0 mark=0 value=0x0000000000000000";
inline const std::string kCellBreak = "SOBreak 4 -> 0";
inline const std::string kCellStop = "SOBreak 4 -> 1";
inline const std::string kEndStop = "SOBreak 2 -> 1";
std::string number(double v, int displayClass = 4, uint32_t flags = 0, int param = 0);
std::string not_finite(const std::array<uint8_t, 8>& value);
// A text of at most 128 characters in one piece; mark 2 for a column label.
std::string text(const std::string& chars, int mark = 0);
std::string quoted(const std::string& chars);

// The SOColumnInfo line of column n, and the SOColumnInfo lines of a trace.
std::string column_info(int n, int width);
std::vector<std::string> column_infos(const std::string& trace);

// One uninterrupted read, with the default answers, of a sheet of
// `lastRow` + 1 rows and `lastCol` + 1 columns of nothing but empty cells.
std::vector<std::string> empty_read(int lastRow, int lastCol);

}  // namespace readertest
