// The trace recorder: one line of text per output routine call (format in
// trace.h).
#include <fcshost/trace.h>

#include <algorithm>
#include <cinttypes>
#include <cstdarg>
#include <cstring>

namespace fcshost {

namespace {

// Size at which end_line writes to the sink. The check follows a complete line, so the text can
// pass this size by part of a line and a line is not split between two writes.
constexpr size_t kSinkChunk = 64 * 1024;

// Declared apart from the definition to carry the attribute, which lets the compiler check the
// arguments from the third on against the format in the second.
void append_format(std::string& out, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Adds at most 159 characters per call. vsnprintf returns the length the full text would have had,
// hence the min; a negative result adds nothing. Text of variable length goes through
// append_quoted, which has no such limit.
void append_format(std::string& out, const char* format, ...) {
  char buf[160];
  va_list args;
  va_start(args, format);
  int n = vsnprintf(buf, sizeof buf, format, args);
  va_end(args);
  if (n > 0) out.append(buf, std::min<size_t>(static_cast<size_t>(n), sizeof buf - 1));
}

// Bytes outside 0x20 to 0x7e become \x and two hex digits, so a line break inside a cell cannot
// split a trace line. The bytes 41 22 e9 come out as "A\"\xe9". A zero byte does not end the text;
// len alone does.
void append_quoted(std::string& out, const char* chars, size_t len) {
  static const char hex[] = "0123456789abcdef";
  out += '"';
  for (size_t i = 0; i < len; ++i) {
    // Unsigned, so that a byte such as 0xe9 gives hex index 14 and not a negative one.
    auto c = static_cast<unsigned char>(chars[i]);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c >= 0x20 && c <= 0x7e) {
      out += static_cast<char>(c);
    } else {
      out += "\\x";
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  out += '"';
}

// " size=N" when the record's size field is not its size, " raw=..." when
// a byte it leaves unused is not zero.
template <typename Record>
void append_record_checks(std::string& out, const Record& rec, bool unusedClean) {
  if (rec.size != sizeof(Record)) append_format(out, " size=%u", static_cast<unsigned>(rec.size));
  if (!unusedClean) {
    // The whole record is dumped in memory order, two digits a byte: 64 digits for a data cell.
    unsigned char bytes[sizeof(Record)];
    std::memcpy(bytes, &rec, sizeof bytes);
    out += " raw=";
    for (unsigned char b : bytes) append_format(out, "%02x", b);
  }
}

// True for n = 0, which happens when a column name fills all 40 bytes.
bool all_zero(const void* p, size_t n) {
  const auto* b = static_cast<const unsigned char*>(p);
  for (size_t i = 0; i < n; ++i)
    if (b[i] != 0) return false;
  return true;
}

}  // namespace

// A null inner is replaced by the recorder's own fallback_, so the methods below forward without a
// check.
TraceRecorder::TraceRecorder(Receiver* inner, std::FILE* sink)
    : inner_(inner != nullptr ? inner : &fallback_), sink_(sink) {}

TraceRecorder::~TraceRecorder() { flush(); }

// With a sink this gives just the text not yet flushed; without one, everything since the last
// take.
std::string TraceRecorder::take() {
  std::string text;
  text.swap(out_);
  return text;
}

// Without a sink the text stays in out_ for take.
void TraceRecorder::flush() {
  if (sink_ == nullptr || out_.empty()) return;
  std::fwrite(out_.data(), 1, out_.size(), sink_);
  out_.clear();
}

void TraceRecorder::end_line() {
  out_ += '\n';
  if (sink_ != nullptr && out_.size() >= kSinkChunk) flush();
}

// Here and in the other routines that return nothing, the line is recorded before the call is
// passed on, so the trace shows the call even if the inner receiver throws.
void TraceRecorder::section_kind(intptr_t kind) {
  append_format(out_, "SOSectionKind %" PRIdPTR, kind);
  end_line();
  inner_->section_kind(kind);
}

void TraceRecorder::date_base(intptr_t julianDay, intptr_t one) {
  append_format(out_, "SODateBase %" PRIdPTR " %" PRIdPTR, julianDay, one);
  end_line();
  inner_->date_base(julianDay, one);
}

void TraceRecorder::columns_begin() {
  out_ += "SOColumnsBegin";
  end_line();
  inner_->columns_begin();
}

void TraceRecorder::column_info(const VwColumnInfoRecord& rec) {
  // The name may fill its field with no NUL. Bytes behind it must be zero: for "C12" the length is
  // 3 and the other 37 bytes are checked.
  size_t nameLen = strnlen(rec.name, sizeof rec.name);
  append_format(out_, "SOColumnInfo width=%" PRIu32 " name=", rec.width);
  append_quoted(out_, rec.name, nameLen);
  append_record_checks(
      out_, rec, rec.reserved2 == 0 && all_zero(rec.name + nameLen, sizeof rec.name - nameLen));
  end_line();
  inner_->column_info(rec);
}

void TraceRecorder::columns_end() {
  out_ += "SOColumnsEnd";
  end_line();
  inner_->columns_end();
}

void TraceRecorder::data_cell(const VwDataCellRecord& rec) {
  uint64_t value = 0;
  // Byte 7 is the most significant, whatever the machine's byte order. 1.0 is stored as 00 00 00
  // 00 00 00 f0 3f and traced as 0x3ff0000000000000. Showing the bits keeps infinities and NaNs
  // exact.
  for (int i = 7; i >= 0; --i) value = value << 8 | rec.value[i];
  append_format(
      out_, "SODataCell kind=%u class=%u flags=%" PRIu32 " param=%u mark=%u value=0x%016" PRIx64,
      rec.kind, rec.displayClass, rec.displayFlags, rec.formatParam, rec.valueMark, value);
  append_record_checks(out_, rec,
                       rec.reserved6 == 0 && rec.reserved16 == 0 && rec.reserved18 == 0 &&
                           all_zero(rec.reserved28, sizeof rec.reserved28));
  end_line();
  inner_->data_cell(rec);
}

void TraceRecorder::text_cell(const VwTextCellRecord& rec, const char* chars, size_t len,
                              bool more) {
  append_format(out_, "SOTextCell mark=%u len=%zu more=%d ", rec.labelMark, len, more ? 1 : 0);
  append_quoted(out_, chars, len);
  append_record_checks(out_, rec, rec.reserved4 == 0);
  end_line();
  inner_->text_cell(rec, chars, len, more);
}

void TraceRecorder::more_text(const char* chars, size_t len, bool more) {
  append_format(out_, "SOMoreText len=%zu more=%d ", len, more ? 1 : 0);
  append_quoted(out_, chars, len);
  end_line();
  inner_->more_text(chars, len, more);
}

bool TraceRecorder::on_break(int code) {
  // The answer is part of the line, so the inner receiver is asked first; if it throws, this break
  // leaves no line.
  bool stop = inner_->on_break(code);
  append_format(out_, "SOBreak %d -> %d", code, stop ? SOStop : 0);
  end_line();
  return stop;
}

// Asks first for the same reason as on_break. Both halves of the range are signed 16-bit values:
// 0x0003FFFF is traced as -1..3. "unwritten" means the filter's own range stays in force.
std::optional<VwRangeRecord> TraceRecorder::column_range(intptr_t item) {
  std::optional<VwRangeRecord> range = inner_->column_range(item);
  if (range) {
    append_format(out_, "SOQuery %" PRIdPTR " -> %d..%d", item, VW_RANGE_FIRST(*range),
                  VW_RANGE_LAST(*range));
  } else {
    append_format(out_, "SOQuery %" PRIdPTR " -> unwritten", item);
  }
  end_line();
  return range;
}

void TraceRecorder::table_page_saved(uint32_t number) {
  append_format(out_, "SOSaveTablePage #%" PRIu32, number);
  end_line();
  inner_->table_page_saved(number);
}

// number is the page the filter asked for, which on a failure may be one that was not saved.
void TraceRecorder::table_page_loaded(uint32_t number, bool ok) {
  append_format(out_, "SOLoadTablePage %" PRIu32 " -> %s", number, ok ? "ok" : "fail");
  end_line();
  inner_->table_page_loaded(number, ok);
}

}  // namespace fcshost
