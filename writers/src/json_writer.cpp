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
// Values are serialized by nlohmann::json. Cells are written straight
// into the output buffer as the serializer writes them, the double through
// the serializer; the others (texts it would escape, values that are not
// finite) go through cell objects made once and filled in place. A cell
// costs no allocation.
#include <fcswriters/writers.h>

#include <nlohmann/json.hpp>

#include <cstring>

namespace fcswriters {

using namespace fcssheet;

namespace {

using Json = nlohmann::ordered_json;

// Lets the serializer append to a TextBuffer.
class BufferAdapter final : public nlohmann::detail::output_adapter_protocol<char> {
 public:
  explicit BufferAdapter(TextBuffer& buffer) : buffer_(buffer) {}
  void write_character(char c) override { buffer_.push_back(c); }
  void write_characters(const char* s, size_t n) override { buffer_.append(s, s + n); }

 private:
  TextBuffer& buffer_;
};

Json number_object(std::string_view type, std::string_view textKey) {
  Json j = {{"col", 0}, {"type", type}, {"value", 0.0}};
  j[std::string(textKey)] = "";
  j["class"] = 0;
  j["flags"] = 0;
  j["param"] = 0;
  return j;
}

void set_string(Json& j, std::string_view s) { j.get_ref<std::string&>().assign(s); }

class JsonWriter final : public SheetSink {
 public:
  JsonWriter(std::unique_ptr<Output> out, const WriterOptions& options)
      : out_(std::move(out)),
        sparse_(options.sparse),
        ndjson_(options.ndjson),
        serializer_(std::make_shared<BufferAdapter>(out_.buffer()), ' ',
                    nlohmann::detail::error_handler_t::replace) {}

  void begin(const SheetLayout& layout) override {
    layout_ = &layout;
    dateBase_ = layout.dateBase;
    firstRow_ = true;
    if (ndjson_) return;
    Json columns = Json::array();
    for (const Column& c : layout.columns)
      columns.push_back({{"number", c.number},
                         {"name", c.name},
                         {"label", c.label ? Json(*c.label) : Json(nullptr)},
                         {"width", c.width}});
    raw("{\"source\":");
    dump(Json(layout.source));
    raw(",\"format\":");
    dump(Json(layout.formatName));
    raw(",\"dateBase\":");
    dump(Json(layout.dateBase));
    raw(",\n\"columns\":");
    dump(columns);
    raw(",\n\"rows\":[");
  }

  void row_begin(int32_t row) override {
    row_ = row;
    rowOpen_ = false;
    if (!sparse_) open_row();
  }

  void cell(int32_t column, const Cell& cell) override {
    if (sparse_ && cell.type == CellType::Empty) return;
    if (!rowOpen_) open_row();
    if (!firstCell_) raw(",");
    firstCell_ = false;
    if (write_direct(column, cell)) return;
    Json& j = object_for(cell);
    j["col"] = column;
    dump(j);
  }

  void row_end() override {
    if (!rowOpen_) return;
    raw(ndjson_ ? "]}\n" : "]}");
    out_.maybe_flush();
  }

  // The warnings come last: damage is known only once the sheet is read.
  void end() override {
    if (ndjson_) {
      out_.flush();
      return;
    }
    Json warnings = Json::array();
    for (const std::string& w : layout_->warnings) warnings.push_back(w);
    raw("\n],\n\"warnings\":");
    dump(warnings);
    raw("}\n");
    out_.flush();
  }

 private:
  void open_row() {
    if (ndjson_)
      raw("{\"row\":");
    else
      raw(firstRow_ ? "\n{\"row\":" : ",\n{\"row\":");
    firstRow_ = false;
    rowOpen_ = true;
    dump(Json(row_));
    raw(",\"cells\":[");
    firstCell_ = true;
  }

  Json& object_for(const Cell& cell) {
    switch (cell.type) {
      case CellType::Empty:
        return empty_;
      case CellType::Text:
        set_string(text_["text"], cell.text);
        text_["label"] = cell.label;
        return text_;
      case CellType::NotFinite:
        set_string(notFinite_["which"], not_finite_name(cell.notFinite));
        return notFinite_;
      case CellType::Number:
        scratch_.clear();
        append_number(scratch_, cell.value);
        return with_value(number_, "text", cell, true);
      case CellType::Date: {
        scratch_.clear();
        const bool inRange = append_date(scratch_, cell.value, dateBase_);
        return with_value(date_, "date", cell, inRange);
      }
      case CellType::Time:
        scratch_.clear();
        append_time(scratch_, cell.value);
        return with_value(time_, "time", cell, true);
    }
    return empty_;
  }

  // Fills the value, its text form (from scratch_; null without one) and
  // the display fields.
  Json& with_value(Json& j, const char* textKey, const Cell& cell, bool hasText) {
    j["value"] = cell.value;
    Json& text = j[textKey];
    if (!hasText) {
      text = nullptr;
    } else {
      if (!text.is_string()) text = "";
      set_string(text, std::string_view(scratch_.data(), scratch_.size()));
    }
    j["class"] = cell.displayClass;
    j["flags"] = cell.displayFlags;
    j["param"] = cell.formatParam;
    return j;
  }

  // The common cells written as the serializer writes their objects, the
  // value through the serializer itself; false for a text the serializer
  // would escape (a quote, a backslash, a control or non-ASCII byte).
  bool write_direct(int32_t column, const Cell& cell) {
    switch (cell.type) {
      case CellType::Text:
        for (char c : cell.text)
          if (c < 0x20 || c > 0x7E || c == '"' || c == '\\') return false;
        lit("{\"col\":");
        integer(column);
        lit(",\"type\":\"text\",\"text\":\"");
        raw(cell.text);
        if (cell.label)
          lit("\",\"label\":true}");
        else
          lit("\",\"label\":false}");
        return true;
      case CellType::Empty:
        lit("{\"col\":");
        integer(column);
        lit(",\"type\":\"empty\"}");
        return true;
      case CellType::NotFinite:
        return false;
      default:
        break;
    }
    lit("{\"col\":");
    integer(column);
    switch (cell.type) {
      case CellType::Date:
        lit(",\"type\":\"date\",\"value\":");
        break;
      case CellType::Time:
        lit(",\"type\":\"time\",\"value\":");
        break;
      default:
        lit(",\"type\":\"number\",\"value\":");
    }
    dump(Json(cell.value));
    TextBuffer& out = out_.buffer();
    switch (cell.type) {
      case CellType::Date: {
        lit(",\"date\":\"");
        const size_t at = out.size();
        if (!append_date(out, cell.value, dateBase_)) {
          out.resize(at - 1);  // back before the quote
          lit("null");
        } else {
          out.push_back('"');
        }
        break;
      }
      case CellType::Time:
        lit(",\"time\":\"");
        append_time(out, cell.value);
        out.push_back('"');
        break;
      default:
        lit(",\"text\":\"");
        append_number(out, cell.value);
        out.push_back('"');
    }
    lit(",\"class\":");
    integer(cell.displayClass);
    lit(",\"flags\":");
    integer(cell.displayFlags);
    lit(",\"param\":");
    integer(cell.formatParam);
    out.push_back('}');
    return true;
  }

  void integer(int64_t n) { append_integer(out_.buffer(), n); }
  // A literal, copied with its length known.
  template <size_t N>
  void lit(const char (&s)[N]) {
    TextBuffer& out = out_.buffer();
    const size_t at = out.size();
    out.reserve(at + N);
    std::memcpy(out.data() + at, s, N - 1);
    out.resize(at + N - 1);
  }
  void raw(std::string_view s) { append(out_.buffer(), s); }
  void dump(const Json& j) { serializer_.dump(j, false, false, 0); }

  TextOut out_;
  const bool sparse_;
  const bool ndjson_;
  nlohmann::detail::serializer<Json> serializer_;
  const SheetLayout* layout_ = nullptr;
  int64_t dateBase_ = FCS_DATE_BASE_JULIAN;
  int32_t row_ = 0;
  bool rowOpen_ = false;
  bool firstRow_ = true;
  bool firstCell_ = true;
  TextBuffer scratch_;
  Json number_ = number_object("number", "text");
  Json date_ = number_object("date", "date");
  Json time_ = number_object("time", "time");
  Json text_ = {{"col", 0}, {"type", "text"}, {"text", ""}, {"label", false}};
  Json empty_ = {{"col", 0}, {"type", "empty"}};
  Json notFinite_ = {{"col", 0}, {"type", "not_finite"}, {"which", ""}};
};

}  // namespace

std::unique_ptr<SheetSink> make_json_writer(std::unique_ptr<Output> out,
                                            const WriterOptions& options) {
  return std::make_unique<JsonWriter>(std::move(out), options);
}

}  // namespace fcswriters
