#include "names.h"

#include <fmt/format.h>

namespace fcsview {

std::string display_name(const std::string& input) {
  return input == "-" ? "(standard input)" : input;
}

std::string shown(std::string_view name) {
  std::string text;
  for (const char c : name) {
    const auto b = static_cast<unsigned char>(c);
    if (c == '\\')
      text += "\\\\";
    else if (c == '\n')
      text += "\\n";
    else if (c == '\r')
      text += "\\r";
    else if (c == '\t')
      text += "\\t";
    else if (b < 0x20 || b == 0x7F)
      text += fmt::format("\\x{:02X}", b);
    else
      text += c;
  }
  return text;
}

std::string shown_name(const std::string& input) { return shown(display_name(input)); }

}  // namespace fcsview
