// One sheet read from a host file: the stream opened and its section
// started, the extent found, the cells delivered into a sink. fcsview's
// writers and the browser's table read through this; the Python package
// and fcsview's trace put the same pieces together their own way.
//
//   fcssheet::SheetRead read(filter, *file, options, charset);  // Refused
//   read.find_extent();                                         // CellLimitReached
//   SheetLayout layout;
//   layout.source = "budget.SS";
//   read.deliver(sink, layout);                                 // SinkFailed
//   sink.end();
#pragma once

#include <fcssheet/checked.h>
#include <fcssheet/damage.h>
#include <fcssheet/reader.h>
#include <fcssheet/source.h>

#include <fcshost/host.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace fcssheet {

// Opens the stream and starts its section; throws Refused (NotASheet for a
// file of another format) when the filter does not accept the file.
// Returns the format name the filter gives.
std::string open_sheet(fcshost::Stream& stream);

// A read stopped at the cell limit. what() says where ("stopped at the cell
// limit of 1000 cells, at row 50 of a sheet of 20 columns"); each front end
// adds how its users raise the limit.
class CellLimitReached : public std::runtime_error {
 public:
  CellLimitReached(uint64_t limit, int32_t row, int32_t columns);
  uint64_t limit() const { return limit_; }

 private:
  uint64_t limit_;
};

// Throws CellLimitReached when the reader's last pass stopped at the limit.
void check_cell_limit(const SheetReader& reader);

// A sink threw while the cells were delivered; what() is its message.
class SinkFailed : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class SheetRead {
 public:
  // Opens the sheet (see open_sheet). `file` and `charset` must outlive it.
  SheetRead(std::shared_ptr<fcshost::Filter> filter, fcshost::BlockFile& file,
            const ReadOptions& options, const Charset& charset);

  const std::string& format_name() const { return formatName_; }

  // The scans for the labels and the extent; `progress` is told the row
  // now and then. Throws CellLimitReached.
  void find_extent(ProgressHook progress = {});

  // Delivers the cells up to the extent: sets the layout's format name,
  // date base, columns and rows, calls sink.begin(layout), hands the rows
  // over, and at last sets layout.warnings to the damage met. Throws
  // CellLimitReached, or SinkFailed when the sink threw while the cells
  // were handed over. Leaves sink.end() to the caller.
  void deliver(SheetSink& sink, SheetLayout& layout, ProgressHook progress = {});

  // The checker's findings on the file, kept (it must outlive this) and
  // reported with the damage.
  void set_check(const Checked& check) { check_ = &check; }
  // The checker's findings and the damage the host noted so far.
  DamageRecord damage() const { return DamageRecord::of(file_, check_); }

  SheetReader& reader() { return reader_; }
  fcshost::Stream& stream() { return stream_; }

 private:
  fcshost::BlockFile& file_;
  const Checked* check_ = nullptr;
  SheetReader reader_;
  fcshost::Stream stream_;
  std::string formatName_;
  FcsSave corner_{};
  std::vector<std::string> warnings_;
};

}  // namespace fcssheet
