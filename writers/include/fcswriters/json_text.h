// JSON strings as the JSON writer writes them, and as nlohmann::json's
// dump() does with invalid UTF-8 replaced: the text in double quotes, with
// '"', '\\' and the control characters escaped ("\b", "\t", "\n", "\f",
// "\r", else "\u001f"), every other character as it is, and each
// ill-formed UTF-8 sequence as one U+FFFD.
#pragma once

#include <fcssheet/cell.h>

#include <string_view>

namespace fcswriters {

void append_json_string(fcssheet::TextBuffer& out, std::string_view text);

}  // namespace fcswriters
