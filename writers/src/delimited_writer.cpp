// CSV (RFC 4180) and TSV. A field holds the text the table shows. A CSV
// field is quoted, with its double quotes doubled, as --quote says: by
// default when it contains the delimiter, a double quote, CR or LF. TSV
// fields cannot be quoted: the delimiter, CR or LF in a text becomes a
// space. Lines end in LF, or CR LF by option. The text is UTF-8 unless
// --encoding names another; --bom puts the byte-order mark first.
#include <fcswriters/encoding.h>
#include <fcswriters/writers.h>

#include <cctype>
#include <cstring>
#include <optional>
#include <stdexcept>

namespace fcswriters {

using namespace fcssheet;

namespace {

class DelimitedWriter final : public SheetSink {
 public:
  DelimitedWriter(std::unique_ptr<Output> out, bool tsv, const WriterOptions& options)
      : out_(std::move(out)),
        tsv_(tsv),
        separator_(options.delimiter != '\0' ? options.delimiter
                   : tsv                     ? '\t'
                                             : ','),
        quote_(options.quote),
        bom_(options.bom && !Encoder::writes_own_mark(options.encoding)),
        lineEnd_(options.crlf ? "\r\n" : "\n"),
        dates_(options.dates) {
    if (!options.encoding.empty()) encoder_.emplace(options.encoding);
  }

  void begin(const SheetLayout& layout) override {
    layout_ = &layout;
    if (bom_) emit("\xEF\xBB\xBF");
  }

  void row_begin(int32_t row) override {
    row_ = row;
    column_ = 0;
  }

  void cell(int32_t /*column*/, const Cell& cell) override {
    if (!encoder_ && quote_ == Quote::Minimal) {
      write_in_place(cell);
      return;
    }
    field_.clear();
    if (column_ > 0) field_.push_back(separator_);
    const size_t start = field_.size();
    const bool numeric = append_display(field_, cell, layout_->dateBase, dates_);
    const std::string_view text(field_.data() + start, field_.size() - start);

    if (tsv_) {
      for (size_t i = start; i < field_.size(); ++i)
        if (field_[i] == separator_ || field_[i] == '\r' || field_[i] == '\n') field_[i] = ' ';
    } else if (needs_quotes(text, cell, numeric)) {
      quoted_.clear();
      quoted_.append(field_.data(), field_.data() + start);
      quoted_.push_back('"');
      for (char c : text) {
        if (c == '"') quoted_.push_back('"');
        quoted_.push_back(c);
      }
      quoted_.push_back('"');
      emit(std::string_view(quoted_.data(), quoted_.size()));
      ++column_;
      return;
    }
    emit(std::string_view(field_.data(), field_.size()));
    ++column_;
  }

  void row_end() override {
    emit(lineEnd_);
    out_.maybe_flush();
  }

  void end() override { out_.flush(); }

 private:
  // The common case (minimal quoting, UTF-8): the field goes straight
  // into the output buffer behind the separator; the rare one that needs
  // quoting, or mending in TSV, is then rewritten in place.
  void write_in_place(const Cell& cell) {
    TextBuffer& out = out_.buffer();
    Decimal d;
    if (cell.type == CellType::Number && plainNumbers_ && decimal_of(cell.value, d)) [[likely]] {
      // The most common cell, written as it is: the separator and the
      // digits into room made once.
      const size_t at = out.size();
      out.reserve(at + 25);
      char* w = out.data() + at;
      if (column_ > 0) *w++ = separator_;
      ++column_;
      out.resize(static_cast<size_t>(write_decimal(w, std::signbit(cell.value), d) - out.data()));
      return;
    }
    if (column_ > 0) out.push_back(separator_);
    ++column_;
    if (cell.type == CellType::Number && plainNumbers_) {
      append_number(out, cell.value);
      return;
    }
    const size_t at = out.size();
    append_display(out, cell, layout_->dateBase, dates_);
    // A number or the name of a value that is not finite holds only
    // letters, digits and "+-.": with another separator it needs no look.
    if (plainNumbers_ && (cell.type == CellType::Number || cell.type == CellType::NotFinite ||
                          cell.type == CellType::Empty))
      return;
    char* begin = out.data() + at;
    char* const end = out.data() + out.size();
    if (tsv_) {
      for (char* c = begin; c < end; ++c)
        if (*c == separator_ || *c == '\r' || *c == '\n') *c = ' ';
      return;
    }
    if (!has_special(begin, end)) return;
    // In double quotes, each double quote doubled: the runs between them
    // copied whole.
    quoted_.clear();
    quoted_.append(begin, end);
    const size_t n = quoted_.size();
    out.resize(at);
    out.reserve(at + 2 * n + 2);
    char* w = out.data() + at;
    *w++ = '"';
    const char* from = quoted_.data();
    const char* const last = from + n;
    while (from < last) {
      const auto* quote = static_cast<const char*>(std::memchr(from, '"', last - from));
      const char* upTo = quote ? quote + 1 : last;
      std::memcpy(w, from, static_cast<size_t>(upTo - from));
      w += upTo - from;
      if (quote) *w++ = '"';
      from = upTo;
    }
    *w++ = '"';
    out.resize(static_cast<size_t>(w - out.data()));
  }

  // Whether a field holds the separator, a double quote, CR or LF: eight
  // bytes at a time, each compared with the four at once.
  bool has_special(const char* begin, const char* end) const {
    constexpr uint64_t kOnes = 0x0101010101010101u, kHigh = 0x8080808080808080u;
    const auto zero_in = [&](uint64_t x) { return ((x - kOnes) & ~x & kHigh) != 0; };
    const uint64_t sep = kOnes * static_cast<uint8_t>(separator_);
    for (; end - begin >= 8; begin += 8) {
      uint64_t x;
      std::memcpy(&x, begin, 8);
      if (zero_in(x ^ sep) || zero_in(x ^ (kOnes * '"')) || zero_in(x ^ (kOnes * '\r')) ||
          zero_in(x ^ (kOnes * '\n')))
        return true;
    }
    for (; begin < end; ++begin)
      if (*begin == separator_ || *begin == '"' || *begin == '\r' || *begin == '\n') return true;
    return false;
  }

  bool needs_quotes(std::string_view text, const Cell& cell, bool numeric) const {
    const size_t special = text.find_first_of(quoteTriggers_);
    switch (quote_) {
      case Quote::Minimal:
        return special != std::string_view::npos;
      case Quote::All:
        return true;
      case Quote::NonNumeric:
        return (!numeric && cell.type != CellType::Empty) || special != std::string_view::npos;
      case Quote::None:
        if (special != std::string_view::npos) refuse_unquoted(text[special]);
        return false;
    }
    return false;
  }

  [[noreturn]] void refuse_unquoted(char c) const {
    const std::string what = c == '"'    ? "a double quote"
                             : c == '\r' ? "a carriage return"
                             : c == '\n' ? "a line feed"
                                         : fmt::format("the delimiter '{}'", c);
    throw std::runtime_error(
        fmt::format("{}: its text holds {}, which --quote none cannot write; "
                    "choose another --quote or --delimiter",
                    cell_name(), what));
  }

  // The cell being written, as messages name it: "cell C3 row 5".
  std::string cell_name() const {
    const std::string_view name =
        column_ < layout_->columns.size() ? std::string_view(layout_->columns[column_].name) : "?";
    return fmt::format("cell {} row {}", name, row_);
  }

  void emit(std::string_view text) {
    if (!encoder_) {
      append(out_.buffer(), text);
      return;
    }
    std::string refused;
    if (encoder_->append(out_.buffer(), text, refused)) return;
    char32_t c = 0;  // the character's code point, for the message
    for (size_t i = 0; i < refused.size(); ++i) {
      const auto b = static_cast<unsigned char>(refused[i]);
      c = i == 0 ? (b < 0x80   ? b
                    : b < 0xE0 ? b & 0x1F
                    : b < 0xF0 ? b & 0x0F
                               : b & 0x07)
                 : (c << 6) | (b & 0x3F);
    }
    throw std::runtime_error(fmt::format(
        "{}: the character \"{}\" (U+{:04X}) cannot be written in {}; "
        "--encoding {}//TRANSLIT writes a likeness of it",
        cell_name(), refused, static_cast<uint32_t>(c), encoder_->name(), encoder_->name()));
  }

  TextOut out_;
  const bool tsv_;
  const char separator_;
  const Quote quote_;
  const bool bom_;
  const std::string_view lineEnd_;
  const DateStyle dates_;
  const char quoteTriggers_[5] = {separator_, '"', '\r', '\n', '\0'};
  const bool plainNumbers_ = !std::isalnum(static_cast<unsigned char>(separator_)) &&
                             std::string_view("+-.").find(separator_) == std::string_view::npos;
  std::optional<Encoder> encoder_;
  const SheetLayout* layout_ = nullptr;
  TextBuffer field_;
  TextBuffer quoted_;
  int32_t row_ = 0;
  size_t column_ = 0;  // index in the layout of the cell being written
};

}  // namespace

std::unique_ptr<SheetSink> make_delimited_writer(std::unique_ptr<Output> out, bool tsv,
                                                 const WriterOptions& options) {
  return std::make_unique<DelimitedWriter>(std::move(out), tsv, options);
}

}  // namespace fcswriters
