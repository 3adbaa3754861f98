/*
 * Turns a report's text into a map from each input to its last finished line, then judges whether
 * a job may be skipped on the strength of it. read() loads the whole file for parse(), which gives
 * every complete line a fresh LineReader and stores or erases the input's entry in line order.
 * find() looks entries up through the same key(), and still_done() holds one against the disk,
 * cheap checks before the digest. A file that stat() or open() refuses there counts as not done.
 */
#include "resume.h"

#include "names.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace fcsview {

namespace {

using Json = nlohmann::json;

// A NUL cannot occur in a path, so name and offset cannot run together: "a" at 12 gives a, NUL,
// 12. Without an offset the key ends at the NUL, which keeps a whole input apart from a sheet at
// offset 0.
std::string key(std::string_view source, std::optional<uint64_t> offset) {
  std::string k(source);
  k.push_back('\0');
  if (offset) k += std::to_string(*offset);
  return k;
}

// Two lower-case digits make a byte: "c3a9" gives 0xC3 0xA9. An odd length, a capital or another
// character gives nothing, and parse() then keeps the plain name.
std::optional<std::string> from_hex(std::string_view hex) {
  if (hex.size() % 2 != 0) return std::nullopt;
  std::string bytes;
  const auto digit = [](char c) -> int {
    return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
  };
  for (size_t i = 0; i < hex.size(); i += 2) {
    const int hi = digit(hex[i]), lo = digit(hex[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    bytes.push_back(static_cast<char>(hi * 16 + lo));
  }
  return bytes;
}

// One line read by events, without a tree: only the fields a resume
// needs are kept. (A tree's destructor allocates, and is noexcept.)
class LineReader final : public nlohmann::json_sax<Json> {
 public:
  struct Line {
    std::string source, sourceHex, sha256, verdict;
    std::optional<uint64_t> size, offset;
    bool resumed = false;
    std::vector<DoneInput::Output> outputs;
    std::vector<std::string> outputHex;
    // Tells an output without a size from one of size 0; grows in step with outputs and outputHex.
    std::vector<bool> outputSized;
  };
  Line line;

  bool null() override { return true; }
  bool boolean(bool v) override {
    if (depth_ == 1 && key_ == "resumed") line.resumed = v;
    return true;
  }
  // A negative number is ignored, but the answer stays true: false would end the parse and lose
  // the line.
  bool number_integer(number_integer_t v) override {
    return v < 0 || number_unsigned(static_cast<number_unsigned_t>(v));
  }
  bool number_unsigned(number_unsigned_t v) override {
    if (depth_ == 1 && key_ == "size") line.size = v;
    if (depth_ == 2 && inSlice_ && key_ == "offset") line.offset = v;
    if (depth_ == 3 && inOutputs_ && key_ == "size") {
      line.outputs.back().size = v;
      line.outputSized.back() = true;
    }
    return true;
  }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t& v) override {
    if (depth_ == 1) {
      if (key_ == "source") line.source = v;
      if (key_ == "sourceHex") line.sourceHex = v;
      if (key_ == "sha256") line.sha256 = v;
      if (key_ == "verdict") line.verdict = v;
    } else if (depth_ == 3 && inOutputs_) {
      if (key_ == "path") line.outputs.back().path = v;
      if (key_ == "pathHex") line.outputHex.back() = v;
    }
    return true;
  }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override {
    ++depth_;
    if (depth_ == 2 && key_ == "slice") inSlice_ = true;
    // The entry is made as the object opens, so that back() is this output whatever order its
    // fields come in.
    if (depth_ == 3 && inOutputs_) {
      line.outputs.emplace_back();
      line.outputHex.emplace_back();
      line.outputSized.push_back(false);
    }
    return true;
  }
  bool key(string_t& k) override {
    key_ = k;
    return true;
  }
  bool end_object() override {
    // Tested before depth_ drops, so the end of an output (depth 3) leaves the flags alone.
    if (depth_ == 2) inSlice_ = false;
    --depth_;
    return true;
  }
  bool start_array(std::size_t) override {
    ++depth_;
    if (depth_ == 2 && key_ == "outputs") inOutputs_ = true;
    return true;
  }
  bool end_array() override {
    if (depth_ == 2) inOutputs_ = false;
    --depth_;
    return true;
  }
  // False makes sax_parse() return false instead of throwing, and parse() goes on to the next
  // line.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  // 1 in the line's own object, 2 in its slice or outputs array, 3 in one output. This is what
  // keeps the "size" of the input apart from that of an output.
  int depth_ = 0;
  // The last key seen at any depth; it need not be restored after a nested value, as the next
  // member brings its own.
  std::string key_;
  bool inSlice_ = false, inOutputs_ = false;
};

}  // namespace

Resume Resume::parse(std::string_view text) {
  Resume resume;
  for (size_t at = 0; at < text.size();) {
    const size_t end = text.find('\n', at);
    if (end == std::string_view::npos) break;  // cut short: a run ended while writing it
    const std::string_view text_ = text.substr(at, end - at);
    at = end + 1;
    LineReader reader;
    if (!Json::sax_parse(text_, &reader, nlohmann::detail::input_format_t::json, false)) continue;
    LineReader::Line& l = reader.line;
    // Has to come before the erase below, or a resumed line without a finished verdict would drop
    // the entry it relies on.
    if (l.resumed) continue;  // says only that an earlier line holds
    // A name that decodes replaces the plain one, and must do so before the key is built from it.
    if (!l.sourceHex.empty())
      if (std::optional<std::string> name = from_hex(l.sourceHex)) l.source = std::move(*name);
    const std::string k = key(l.source, l.offset);
    const bool done = (l.verdict == "ok" || l.verdict == "damaged" || l.verdict == "rescued") &&
                      l.size && l.sha256.size() == 64;
    bool sized = true;
    for (size_t i = 0; i < l.outputs.size(); ++i) {
      // One output without a size is enough to make the input not done, since still_done() would
      // have nothing to compare.
      sized = sized && l.outputSized[i];
      if (!l.outputHex[i].empty())
        if (std::optional<std::string> name = from_hex(l.outputHex[i]))
          l.outputs[i].path = std::move(*name);
    }
    if (!done || !sized) {
      // So "ok" followed by "failed" leaves no entry, and "failed" followed by "ok" leaves one.
      resume.done_.erase(k);  // the last line of an input tells
      continue;
    }
    resume.done_[k] = DoneInput{{*l.size, std::move(l.sha256)}, l.verdict, std::move(l.outputs)};
  }
  return resume;
}

Resume Resume::read(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  // Only a missing file is an empty report; any other error is thrown, so that an unreadable
  // report is not taken for a first run.
  if (fd < 0 && errno == ENOENT) return {};
  const auto fail = [&](int error) {
    return std::runtime_error(
        fmt::format("cannot read the report {}: {}", shown(path), std::strerror(error)));
  };
  if (fd < 0) throw fail(errno);
  std::string text;
  char chunk[1 << 16];
  // Zero is the end of the file; a read interrupted by a signal is tried again. The :: is needed
  // because the member read() hides the system call.
  for (ssize_t n; (n = ::read(fd, chunk, sizeof chunk)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Kept because close() may change errno.
      const int error = errno;
      close(fd);
      throw fail(error);
    }
    text.append(chunk, static_cast<size_t>(n));
  }
  close(fd);
  return parse(text);
}

// The pointer is into the map: it holds while this Resume lives and the entry stays.
const DoneInput* Resume::find(const std::string& source, std::optional<uint64_t> offset) const {
  const auto it = done_.find(key(source, offset));
  return it == done_.end() ? nullptr : &it->second;
}

bool Resume::still_done(const Job& job, const DoneInput& record) {
  if (job.input == "-") return false;  // read once: it cannot be compared
  // Every output planned is one of the record's; each there still has
  // the size recorded (links below the output directory not followed).
  std::vector<const Target*> planned;
  for (const Target& t : job.targets) planned.push_back(&t);
  for (const Target& t : job.targets)
    if (std::none_of(record.outputs.begin(), record.outputs.end(),
                     [&](const DoneInput::Output& o) { return o.path == t.path; }))
      return false;
  // Added only after the check above: recorded notes are accepted, but planned notes missing from
  // the record do not make the job undone.
  if (job.notes) planned.push_back(&*job.notes);
  for (const DoneInput::Output& o : record.outputs) {
    const auto it = std::find_if(planned.begin(), planned.end(),
                                 [&](const Target* t) { return t->path == o.path; });
    // The other direction: a recorded output that this run does not plan, as when fewer formats
    // are asked for, also means not done.
    if (it == planned.end() || o.path == "-") return false;
    struct stat st {};
    const Target& t = **it;
    // Not following links, fstatat() describes the link itself, which S_ISREG then turns down.
    const int got = t.root ? fstatat(t.root->fd(), t.below.c_str(), &st, AT_SYMLINK_NOFOLLOW)
                           : stat(t.path.c_str(), &st);
    if (got != 0 || !S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) != o.size)
      return false;
  }
  // The input's size first: a changed length needs no digest.
  if (!job.slice) {
    struct stat st {};
    if (stat(job.input.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<uint64_t>(st.st_size) != record.bytes.size)
      return false;
  } else if (job.slice->length != record.bytes.size) {
    return false;
  }
  std::optional<Fingerprint> now;
  if (!job.slice) {
    now = fingerprint_file(AT_FDCWD, job.input);
  } else {
    const int fd = open(job.input.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return false;
    // The descriptor is closed on each way out. Memory running out is passed on; another error
    // leaves `now` empty, which counts as not done.
    try {
      now = fingerprint(descriptor_reader(fd), job.slice->offset, job.slice->length);
    } catch (const std::bad_alloc&) {
      close(fd);
      throw;
    } catch (const std::exception&) {
    }
    close(fd);
  }
  // The size is compared again because the file may have changed since stat().
  return now && now->size == record.bytes.size && now->sha256 == record.bytes.sha256;
}

}  // namespace fcsview
