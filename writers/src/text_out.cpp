/*
 * Hands buffered text to an output object and turns short stdio writes into exceptions.
 */
#include <fcswriters/writers.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace fcswriters {

void StdioOutput::write(const char* data, size_t size) {
  if (std::fwrite(data, 1, size, stream_) != size)
    throw std::runtime_error(fmt::format("cannot write {}: {}", name_, std::strerror(errno)));
}

void TextOut::flush() {
  if (buffer_.size() == 0) return;
  out_->write(buffer_.data(), buffer_.size());
  // Not reached if write throws, so the text stays buffered.
  buffer_.clear();
}

}  // namespace fcswriters
