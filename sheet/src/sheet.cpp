/*
 * Opens a sheet through the filter and reads it in passes over one stream. The constructor reads
 * up to the first cell and saves that state as the corner, to which later passes return.
 * find_extent comes before deliver, which takes the used columns from it.
 */
#include <fcssheet/sheet.h>

#include <fmt/format.h>

#include <cstring>

namespace fcssheet {

std::string open_sheet(fcshost::Stream& stream) {
  FileInfo info{};
  if (stream.open(FCS_FILE_TYPE_ID, &info) != 0) throw_refused(stream.damage());
  stream.section();
  // strnlen bounds the copy should the name fill its field without a terminator.
  return std::string(info.formatName, strnlen(info.formatName, sizeof info.formatName));
}

CellLimitReached::CellLimitReached(uint64_t limit, int32_t row, int32_t columns)
    : std::runtime_error(
          fmt::format("stopped at the cell limit of {} cells, at row {} of a sheet of {} columns",
                      limit, row, columns)),
      limit_(limit) {}

// The reader only records why it stopped; here the cell limit becomes an exception.
void check_cell_limit(const SheetReader& reader) {
  if (reader.stopped() == SheetReader::Stop::CellLimit)
    throw CellLimitReached(reader.options().maxCells, reader.row(), reader.column_count());
}

SheetRead::SheetRead(std::shared_ptr<fcshost::Filter> filter, fcshost::BlockFile& file,
                     const ReadOptions& options, const Charset& charset)
    : file_(file), reader_(options, charset), stream_(std::move(filter), file, reader_) {
  formatName_ = open_sheet(stream_);
  corner_ = stream_.save();
}

void SheetRead::find_extent(ProgressHook progress) {
  reader_.set_progress(std::move(progress));
  reader_.find_extent(stream_, corner_);
  check_cell_limit(reader_);
}

void SheetRead::deliver(SheetSink& sink, SheetLayout& layout, ProgressHook progress) {
  layout.formatName = formatName_;
  stream_.restore(corner_);
  reader_.begin_delivery(sink, layout);
  reader_.set_progress(std::move(progress));
  // The sink gets the layout, already filled by begin_delivery, before any cell. A failure thrown
  // below comes after rows may have been written, and leaves the warnings unset.
  sink.begin(layout);
  reader_.run(stream_);
  if (reader_.stopped() == SheetReader::Stop::SinkFailed) throw SinkFailed(reader_.sink_error());
  check_cell_limit(reader_);
  warnings_ = damage().sentences();
  layout.warnings = warnings_;
}

}  // namespace fcssheet
