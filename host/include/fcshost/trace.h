// The trace recorder: a Receiver that writes every output routine call of a
// stream as one line of text, then hands the call on to an inner receiver
// (whose answers are the ones given to the filter and shown in the trace).
//
// Format, one call per line, fields separated by one space, '\n' at the end:
//
//   SOSectionKind 1
//   SODateBase 2415020 1
//   SOColumnsBegin
//   SOColumnInfo width=9 name="C1"
//   SOColumnsEnd
//   SOQuery 1 -> 0..5               range given: first..last column
//   SOQuery 1 -> unwritten          the receiver left the range record alone
//   SODataCell kind=4 class=2 flags=8 param=2 mark=1 value=0x3ff0000000000000
//   SOTextCell mark=2 len=5 more=0 "Jan 1"
//   SOMoreText len=3 more=0 "abc"
//   SOBreak 4 -> 0                  code -> answer (1 = SOStop)
//   SOSaveTablePage #3              the page number the store gave the page
//   SOLoadTablePage 7 -> ok         or "-> fail"
//
// Numbers are decimal except `value`, the cell's 8 value bytes read as a
// little-endian 64-bit number in hex (the IEEE double's bit pattern; 1.0 is
// 0x3ff0000000000000). Characters are written between double quotes, bytes
// 0x20..0x7e as they are except '"' and '\\', which get a backslash, and
// every other byte as \xNN. A record whose size field is not its own size
// gets " size=N" appended; one whose unused bytes are not all zero gets
// " raw=" and the record's bytes in hex.
//
// The lines are kept in memory (text(), take()) or, with a sink, written to
// it in large pieces; formatting allocates nothing per call beyond the
// growth of the buffer.
#pragma once

#include <fcshost/host.h>

#include <cstdio>
#include <string>

namespace fcshost {

class FCSHOST_API TraceRecorder : public Receiver {
 public:
  // `inner` answers breaks and queries and receives every call after it is
  // written (nullptr: the default Receiver). With `sink`, lines go to it.
  explicit TraceRecorder(Receiver* inner = nullptr, std::FILE* sink = nullptr);
  ~TraceRecorder() override;

  const std::string& text() const { return out_; }
  std::string take();  // the text so far; the recorder starts empty again
  void flush();        // with a sink: write what is buffered

  void section_kind(intptr_t kind) override;
  void date_base(intptr_t julianDay, intptr_t one) override;
  void columns_begin() override;
  void column_info(const VwColumnInfoRecord& rec) override;
  void columns_end() override;
  void data_cell(const VwDataCellRecord& rec) override;
  void text_cell(const VwTextCellRecord& rec, const char* chars, size_t len, bool more) override;
  void more_text(const char* chars, size_t len, bool more) override;
  bool on_break(int code) override;
  std::optional<VwRangeRecord> column_range(intptr_t item) override;
  void table_page_saved(uint32_t number) override;
  void table_page_loaded(uint32_t number, bool ok) override;

 private:
  void end_line();
  Receiver fallback_;
  Receiver* inner_;
  std::FILE* sink_;
  std::string out_;
};

}  // namespace fcshost
