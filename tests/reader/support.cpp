/*
 * Drives a stream against a scripted host and turns what happens into text that tests compare line
 * by line. Each entry call is bracketed so that its trace and file operations belong to that call
 * alone, while the answers and their break count persist between calls. The remaining functions
 * split and filter traces or compose the expected lines, whose format must match the trace
 * recorder's exactly.
 */
#include "support.h"

#include "faulty_pages.h"
#include "linked_filter.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <stdexcept>

namespace readertest {

// Returning true means stop. The count is not reset between reads, so stopEvery = 5 stops at
// breaks 5, 10 and so on; testing it for zero first avoids a division by zero.
bool Answers::on_break(int code) {
  if (code == BreakCell) {
    ++cellBreaks;
    return stopEvery > 0 && cellBreaks % stopEvery == 0;
  }
  if (refuseEnd > 0) {
    --refuseEnd;
    return false;
  }
  return true;
}

Host::Host(const fcsfixture::Image& img, HostOptions options) : Host(img.bytes, options) {}

// Members initialise in declaration order, so owned_ must stay declared before file, and file and
// trace before stream.
Host::Host(const std::vector<uint8_t>& bytes, HostOptions options)
    : owned_(std::make_unique<fcstest::FaultyFile>(bytes)),
      file(*owned_),
      stream(fcstest::linked_filter(), file, trace, fcstest::faulty_pages(options.loadFailAt)) {}

namespace {

// Both logs are emptied before the call so leftovers from earlier calls cannot leak into its
// result. The moved-from log is cleared again because a move leaves its content unspecified.
template <class Call>
std::string traced(Host& host, std::vector<std::string>& ops, Call call) {
  host.file.log.clear();
  host.trace.take();
  call();
  ops = std::move(host.file.log);
  host.file.log.clear();
  return host.trace.take();
}

}  // namespace

int32_t Host::open(FileInfo* info, uint16_t typeId) {
  int32_t result = 0;
  traced(*this, ops_, [&] { result = stream.open(typeId, info); });
  return result;
}

std::string Host::section() {
  return traced(*this, ops_, [&] { stream.section(); });
}

std::string Host::read() {
  return traced(*this, ops_, [&] { stream.read(); });
}

std::string Host::read_all() {
  // Throwing here and at the call limit turns a rejected file or a missing end into a test failure
  // instead of a misleading trace or a hang.
  if (open() != 0) throw std::runtime_error("the file was not accepted");
  section();
  std::string all;
  for (int calls = 0; !stream.at_end(); ++calls) {
    if (calls == 1000000) throw std::runtime_error("no end reported");
    all += read();
  }
  return all;
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Each further piece of a long text is an entry of its own, so the result can hold more entries
// than the grid has cells.
std::vector<std::string> cells(const std::string& trace) {
  std::vector<std::string> out;
  for (std::string& line : lines(trace))
    if (line.rfind("SODataCell", 0) == 0 || line.rfind("SOTextCell", 0) == 0 ||
        line.rfind("SOMoreText", 0) == 0)
      out.push_back(std::move(line));
  return out;
}

namespace {

std::string data_line(int kind, int displayClass, uint32_t flags, int param, int mark,
                      const std::array<uint8_t, 8>& value) {
  uint64_t bits = 0;
  // Byte 7 ends up highest: bytes 6 and 7 of 0x08 and 0x40, the rest zero, give
  // 0x4008000000000000, the double 3.0.
  for (int i = 7; i >= 0; --i) bits = bits << 8 | value[i];
  char buf[160];
  std::snprintf(buf, sizeof buf,
                "SODataCell kind=%d class=%d flags=%" PRIu32
                " param=%d mark=%d value=0x%016" PRIx64,
                kind, displayClass, flags, param, mark, bits);
  return buf;
}

}  // namespace

std::string number(double v, int displayClass, uint32_t flags, int param) {
  return data_line(4, displayClass, flags, param, 1, fcsfixture::doubleBytes(v));
}

std::string not_finite(const std::array<uint8_t, 8>& value) {
  return data_line(10, 0, 0, 0, 1, value);
}

std::string quoted(const std::string& chars) {
  std::string out = "\"";
  // Unsigned, so that a byte such as 0xE9 prints as \xe9 and is not sign-extended. Escaping
  // newlines also keeps each text on one trace line.
  for (unsigned char c : chars) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c >= 0x20 && c <= 0x7e) {
      out += static_cast<char>(c);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    }
  }
  return out + "\"";
}

std::string text(const std::string& chars, int mark) {
  return "SOTextCell mark=" + std::to_string(mark) + " len=" + std::to_string(chars.size()) +
         " more=0 " + quoted(chars);
}

std::string column_info(int n, int width) {
  return "SOColumnInfo width=" + std::to_string(width) + " name=\"C" + std::to_string(n) + "\"";
}

std::vector<std::string> column_infos(const std::string& trace) {
  std::vector<std::string> out;
  for (std::string& line : lines(trace))
    if (line.rfind("SOColumnInfo", 0) == 0) out.push_back(std::move(line));
  return out;
}

std::vector<std::string> empty_read(int lastRow, int lastCol) {
  std::vector<std::string> out = {"SOQuery 1 -> 0..32767"};
  // For lastRow 2 and lastCol 3 this adds 12 cells with their breaks, 26 lines in all with the
  // query and the end.
  for (int i = 0; i < (lastRow + 1) * (lastCol + 1); ++i) {
    out.push_back(kEmpty);
    out.push_back(kCellBreak);
  }
  out.push_back(kEndStop);
  return out;
}

}  // namespace readertest
