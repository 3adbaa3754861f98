// JSON: the source, the format, the date base and the columns (each with
// its label from row 0), then the rows, one line each, every cell typed,
// and last the warnings (damage of the input, one sentence each; empty for
// a clean file):
//
//   {"col":1,"type":"number","value":1234.5,"text":"1234.5","class":2,"flags":8,"param":2}
//   {"col":2,"type":"date","value":35065,"date":"1996-01-01","class":6,...}
//   {"col":3,"type":"time","value":0.5,"time":"12:00:00","class":7,...}
//   {"col":0,"type":"text","text":"Rent","label":true}
//   {"col":4,"type":"empty"}
//   {"col":5,"type":"not_finite","which":"+inf"}
//
// "value" reads back to the same double; "text" is its shortest form. A
// date outside the years 0000 to 9999 has "date": null. --sparse leaves
// out the empty cells, and the rows left without any; --ndjson writes only
// the rows, one object a line. tools/fcsview/fcsview.schema.json describes
// both.
//
// Every string is written by append_json_string (json_text.h). Every
// double is written as nlohmann::json's public dump() writes it, whose
// digits read back to the same double (not always the shortest that do:
// "text" holds that). Most doubles have digits known from their bits
// (fcssheet::decimal_of), which dump() finds too: those are written
// directly, value and text from the same digits. For the others dump()
// itself is asked; it gives a whole string and costs some allocations each
// time, so they are dumped together: the row is written without them, with
// the place of each noted, and at its end the array of them is dumped once
// and each one's text put in its place.
#include <fcswriters/json_text.h>
#include <fcswriters/writers.h>

#include <nlohmann/json.hpp>

#include <cstring>
#include <string>
#include <vector>

namespace fcswriters {

using namespace fcssheet;

namespace {

using Json = nlohmann::json;

// In the text dump() gives for an array of numbers, the end of the one
// that begins at `at`: the ',' or ']' that follows it.
const char* number_end(const char* at) {
  while (*at != ',' && *at != ']') ++at;
  return at;
}

class JsonWriter final : public SheetSink {
 public:
  JsonWriter(std::unique_ptr<Output> out, const WriterOptions& options)
      : out_(std::move(out)), sparse_(options.sparse), ndjson_(options.ndjson) {}
  // A json array's destructor allocates (a stack of its elements) and may
  // not fail: the row's doubles are let go one by one first.
  ~JsonWriter() override {
    if (values_.is_array()) values_.get_ref<Json::array_t&>().clear();
  }

  void begin(const SheetLayout& layout) override {
    layout_ = &layout;
    dateBase_ = layout.dateBase;
    firstRow_ = true;
    if (ndjson_) return;
    TextBuffer& out = out_.buffer();
    append(out, "{\"source\":");
    append_json_string(out, layout.source);
    append(out, ",\"format\":");
    append_json_string(out, layout.formatName);
    append(out, ",\"dateBase\":");
    append_integer(out, layout.dateBase);
    append(out, ",\n\"columns\":[");
    for (const Column& c : layout.columns) {
      if (&c != layout.columns.data()) out.push_back(',');
      append(out, "{\"number\":");
      append_integer(out, c.number);
      append(out, ",\"name\":");
      append_json_string(out, c.name);
      append(out, ",\"label\":");
      if (c.label)
        append_json_string(out, *c.label);
      else
        append(out, "null");
      append(out, ",\"width\":");
      append_integer(out, c.width);
      out.push_back('}');
    }
    append(out, "],\n\"rows\":[");
  }

  void row_begin(int32_t row) override {
    row_ = row;
    rowOpen_ = false;
    if (!sparse_) open_row();
  }

  void cell(int32_t column, const Cell& cell) override {
    if (sparse_ && cell.type == CellType::Empty) return;
    if (!rowOpen_) open_row();
    // The cell's head, then its tail (the display fields), each written
    // into room made once.
    char* w = room(kHeadRoom);
    if (!firstCell_) *w++ = ',';
    firstCell_ = false;
    w = put(w, "{\"col\":");
    w = put_integer(w, column);
    done(w);
    switch (cell.type) {
      case CellType::Empty:
        lit(",\"type\":\"empty\"}");
        return;
      case CellType::Text:
        lit(",\"type\":\"text\",\"text\":");
        append_json_string(text_, cell.text);
        if (cell.label)
          lit(",\"label\":true}");
        else
          lit(",\"label\":false}");
        return;
      case CellType::NotFinite:
        lit(",\"type\":\"not_finite\",\"which\":");
        append_json_string(text_, not_finite_name(cell.notFinite));
        lit("}");
        return;
      case CellType::Number: {
        lit(",\"type\":\"number\",\"value\":");
        Decimal d;
        if (json_decimal_of(cell.value, d)) [[likely]] {
          // The digits once, for the value and for its text.
          const bool negative = std::signbit(cell.value);
          append_json_decimal(text_, negative, d);
          w = room(9 + kNumberRoom + 1);
          w = put(w, ",\"text\":\"");
          w = write_decimal(w, negative, d);
          *w++ = '"';
          done(w);
          break;
        }
        slots_.push_back(text_.size());
        values_.push_back(cell.value);
        lit(",\"text\":");
        scratch_.clear();
        append_number(scratch_, cell.value);
        append_json_string(text_, scratch());
        break;
      }
      case CellType::Date:
        lit(",\"type\":\"date\",\"value\":");
        value(cell.value);
        lit(",\"date\":");
        scratch_.clear();
        if (append_date(scratch_, cell.value, dateBase_))
          append_json_string(text_, scratch());
        else
          lit("null");
        break;
      case CellType::Time:
        lit(",\"type\":\"time\",\"value\":");
        value(cell.value);
        lit(",\"time\":");
        scratch_.clear();
        append_time(scratch_, cell.value);
        append_json_string(text_, scratch());
        break;
    }
    w = room(kTailRoom);
    w = put(w, ",\"class\":");
    w = put_integer(w, cell.displayClass);
    w = put(w, ",\"flags\":");
    w = put_integer(w, cell.displayFlags);
    w = put(w, ",\"param\":");
    w = put_integer(w, cell.formatParam);
    *w++ = '}';
    done(w);
  }

  void row_end() override {
    if (!rowOpen_) return;
    if (ndjson_)
      lit("]}\n");
    else
      lit("]}");
    write_row();
    out_.maybe_flush();
  }

  // The warnings come last: damage is known only once the sheet is read.
  void end() override {
    if (ndjson_) {
      out_.flush();
      return;
    }
    TextBuffer& out = out_.buffer();
    append(out, "\n],\n\"warnings\":[");
    for (const std::string& w : layout_->warnings) {
      if (&w != layout_->warnings.data()) out.push_back(',');
      append_json_string(out, w);
    }
    append(out, "]}\n");
    out_.flush();
  }

 private:
  void open_row() {
    if (ndjson_)
      lit("{\"row\":");
    else if (firstRow_)
      lit("\n{\"row\":");
    else
      lit(",\n{\"row\":");
    firstRow_ = false;
    rowOpen_ = true;
    integer(row_);
    lit(",\"cells\":[");
    firstCell_ = true;
  }

  // A double of the row: written now when its digits are known, else its
  // place now and its text at the end of the row.
  void value(double v) {
    if (append_json_number(text_, v)) [[likely]]
      return;
    slots_.push_back(text_.size());
    values_.push_back(v);
  }

  // The row's text with its doubles in their places, into the output.
  void write_row() {
    TextBuffer& out = out_.buffer();
    size_t from = 0;
    if (!slots_.empty()) {
      const std::string dumped = values_.dump();
      const char* at = dumped.data() + 1;  // past the '['
      for (const size_t slot : slots_) {
        out.append(text_.data() + from, text_.data() + slot);
        const char* end = number_end(at);
        out.append(at, end);
        at = end + 1;  // past the ',' or the ']'
        from = slot;
      }
    }
    out.append(text_.data() + from, text_.data() + text_.size());
    text_.clear();
    slots_.clear();
    values_.clear();
  }

  std::string_view scratch() const { return {scratch_.data(), scratch_.size()}; }
  void integer(int64_t n) { append_integer(text_, n); }

  // Writing through a pointer: room(n) makes room for n more bytes of the
  // row and points behind its text, done(w) ends the text at w. A number
  // (write_decimal) takes kNumberRoom bytes of room, though it keeps only
  // its own.
  static constexpr size_t kNumberRoom = 24;
  static constexpr size_t kHeadRoom = 8 + kNumberRoom;
  static constexpr size_t kTailRoom = 3 * 9 + 1 + 3 * kNumberRoom;
  char* room(size_t n) {
    const size_t at = text_.size();
    text_.reserve(at + n);
    return text_.data() + at;
  }
  void done(const char* w) { text_.resize(static_cast<size_t>(w - text_.data())); }
  template <size_t N>
  static char* put(char* w, const char (&s)[N]) {
    std::memcpy(w, s, N - 1);
    return w + N - 1;
  }
  static char* put_integer(char* w, int64_t n) {
    const uint64_t magnitude = n < 0 ? 0 - static_cast<uint64_t>(n) : static_cast<uint64_t>(n);
    return write_decimal(w, n < 0, {magnitude, 0});
  }
  // A literal, copied with its length known.
  template <size_t N>
  void lit(const char (&s)[N]) {
    const size_t at = text_.size();
    text_.reserve(at + N);
    std::memcpy(text_.data() + at, s, N - 1);
    text_.resize(at + N - 1);
  }

  TextOut out_;
  const bool sparse_;
  const bool ndjson_;
  const SheetLayout* layout_ = nullptr;
  int64_t dateBase_ = FCS_DATE_BASE_JULIAN;
  int32_t row_ = 0;
  bool rowOpen_ = false;
  bool firstRow_ = true;
  bool firstCell_ = true;
  TextBuffer scratch_;
  // The row being written (see the top of this file).
  TextBuffer text_;
  std::vector<size_t> slots_;
  Json values_ = Json::array();  // the row's doubles
};

}  // namespace

std::unique_ptr<SheetSink> make_json_writer(std::unique_ptr<Output> out,
                                            const WriterOptions& options) {
  return std::make_unique<JsonWriter>(std::move(out), options);
}

}  // namespace fcswriters
