// One-line JSON records (--identify --json, --check --json, --report) written as
// text, as nlohmann::json's dump() writes them: compact, keys in the order
// given, ill-formed UTF-8 replaced. No tree is built: a tree's destructor
// allocates (it is noexcept), so a refused allocation there would end the
// program instead of the record.
#pragma once

#include <fcswriters/json_text.h>
#include <fmt/format.h>

#include <concepts>
#include <string>
#include <string_view>

namespace fcsview {

class JsonRecord {
 public:
  JsonRecord& begin_object() { return open('{'); }
  JsonRecord& end_object() { return close('}'); }
  JsonRecord& begin_array() { return open('['); }
  JsonRecord& end_array() { return close(']'); }
  // The key of the next value in an object.
  JsonRecord& key(std::string_view name) {
    separate();
    fcswriters::append_json_string(out_, name);
    out_.push_back(':');
    first_ = true;
    return *this;
  }
  JsonRecord& string(std::string_view text) {
    separate();
    fcswriters::append_json_string(out_, text);
    return *this;
  }
  JsonRecord& boolean(bool value) { return raw(value ? "true" : "false"); }
  JsonRecord& null() { return raw("null"); }
  template <std::integral T>
  requires(!std::same_as<T, bool>) JsonRecord& number(T value) {
    separate();
    fmt::format_to(std::back_inserter(out_), "{}", value);
    return *this;
  }
  std::string text() const { return fmt::to_string(out_); }

 private:
  void separate() {
    if (!first_) out_.push_back(',');
    first_ = false;
  }
  JsonRecord& raw(std::string_view text) {
    separate();
    out_.append(text);
    return *this;
  }
  JsonRecord& open(char c) {
    separate();
    out_.push_back(c);
    first_ = true;
    return *this;
  }
  JsonRecord& close(char c) {
    out_.push_back(c);
    first_ = false;
    return *this;
  }

  fcssheet::TextBuffer out_;
  bool first_ = true;
};

}  // namespace fcsview
