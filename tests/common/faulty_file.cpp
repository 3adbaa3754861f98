/*
 * Puts planned failures between the filter and the host's in-memory file. The constructor points
 * the operation table at static functions, which find their object again through of(), count the
 * call, and then either fail it or pass it to the host's own operation. What happened goes into
 * the log as text, and the functions at the end parse those lines, so a change to their wording
 * must be made in both places.
 */
#include "faulty_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace fcstest {

FaultyFile::FaultyFile(std::vector<uint8_t> bytes, std::string name)
    : BlockFile(std::move(bytes), std::move(name)) {
  VwBlockFile::close = &close_op;
  VwBlockFile::read = &read_op;
  VwBlockFile::seek = &seek_op;
  VwBlockFile::tell = &tell_op;
  VwBlockFile::open = &open_op;
}

void FaultyFile::set_faults(const FaultPlan& plan) {
  // Assigns the plan's part of the object alone. The log and opens stay, so openAnswers continues
  // where it was while failOpenAt counts from 1 again.
  static_cast<FaultPlan&>(*this) = plan;
  reads = seeks = tells = openCalls = 0;
}

// The downcast is unchecked: f must belong to a FaultyFile.
FaultyFile& FaultyFile::of(VwBlockFile* f) { return static_cast<FaultyFile&>(*from_vw(f)); }

bool FaultyFile::fails(uint32_t& calls, uint32_t failAt) const {
  // Counts even when no failure is planned. With failAt 3, call 3 fails, and calls 4, 5 and so on
  // fail too if failFromThenOn is set.
  ++calls;
  if (failAt == 0) return false;
  return failFromThenOn ? calls >= failAt : calls == failAt;
}

ssize_t FaultyFile::read_at(void* dest, size_t n, uint64_t offset) {
  if (failNextRead_) {
    errno = EIO;
    return -1;
  }
  return BlockFile::read_at(dest, n, offset);
}

int32_t FaultyFile::close_op(VwBlockFile* f) {
  FaultyFile& m = of(f);
  m.write("close");
  return m.closeAnswer;
}

int32_t FaultyFile::read_op(VwBlockFile* f, void* dest, uint16_t count, uint32_t* got) {
  FaultyFile& m = of(f);
  if (m.fails(m.reads, m.failReadAt)) {
    // Saved first, because the host's read may store a count of its own before it returns.
    const uint32_t before = *got;
    m.failNextRead_ = true;
    op_read(f, dest, count, got);  // the host meets a read error
    m.failNextRead_ = false;
    *got = m.countOnFailedRead ? *m.countOnFailedRead : before;
    m.write("read " + std::to_string(count) + " fails");
    return 1;
  }
  // The cap applies only below count, so the cast cannot lose bits. Asked for 2048 with a cap of
  // 100, the host reads 100 and the log says "read 2048 -> 100".
  const uint16_t want =
      m.maxReadBytes != 0 && m.maxReadBytes < count ? static_cast<uint16_t>(m.maxReadBytes) : count;
  const int32_t answer = op_read(f, dest, want, got);
  m.write("read " + std::to_string(count) +
          (answer == 0 ? " -> " + std::to_string(*got) : std::string(" fails")));
  if (answer == 0) *got += m.overstateReadBy;
  return answer;
}

int32_t FaultyFile::seek_op(VwBlockFile* f, uint16_t whence, int32_t offset) {
  FaultyFile& m = of(f);
  std::string entry = "seek " + std::to_string(whence) + " " + std::to_string(offset);
  // A planned failure skips op_seek, so the position stays where it was.
  const int32_t answer = m.fails(m.seeks, m.failSeekAt) ? 1 : op_seek(f, whence, offset);
  m.write(answer == 0 ? std::move(entry) : entry + " fails");
  return answer;
}

int32_t FaultyFile::tell_op(VwBlockFile* f, uint32_t* pos) {
  FaultyFile& m = of(f);
  if (m.fails(m.tells, m.failTellAt)) {
    m.write("tell fails");
    return 1;
  }
  const int32_t answer = op_tell(f, pos);
  m.write("tell -> " + std::to_string(*pos));
  return answer;
}

int32_t FaultyFile::open_op(VwBlockFile* f, VwBlockFile** made, uint16_t kind, const void* spec,
                            int32_t one) {
  FaultyFile& m = of(f);
  OpenCall call{kind, {}, nullptr, one};
  if (kind == VW_SPEC_NAME && spec != nullptr) {
    call.name = static_cast<const char*>(spec);
  } else if (kind == VW_SPEC_SIBLING && spec != nullptr) {
    const auto* s = static_cast<const VwSiblingSpec*>(spec);
    // The length is bounded because the name may fill its array without a terminating zero.
    call.name.assign(s->baseName, strnlen(s->baseName, sizeof s->baseName));
    call.specFile = s->file;
  }
  m.write("open " + std::to_string(kind) + " \"" + call.name + "\"");
  // Taken before the push, so it is this call's place in openAnswers. A call failed by the plan
  // uses up its answer too.
  const size_t index = m.opens.size();
  m.opens.push_back(call);
  if (m.fails(m.openCalls, m.failOpenAt)) return 1;
  if (m.openAnswers.empty()) return op_open(f, made, kind, spec, one);
  // Calls past the end of the list fail.
  const int32_t answer = index < m.openAnswers.size() ? m.openAnswers[index] : 1;
  if (answer == 0) *made = m.opened;
  return answer;
}

size_t count_ops(const std::vector<std::string>& log, const std::string& op) {
  size_t n = 0;
  // The operation must be the whole first word; failed calls count as well.
  for (const std::string& line : log)
    if (line.compare(0, op.size(), op) == 0 && (line.size() == op.size() || line[op.size()] == ' '))
      ++n;
  return n;
}

size_t bytes_delivered(const std::vector<std::string>& log) {
  size_t n = 0;
  // A failed read has no arrow and adds nothing; the "read " prefix keeps out "tell -> 7".
  for (const std::string& line : log)
    if (size_t arrow = line.find(" -> ");
        line.compare(0, 5, "read ") == 0 && arrow != std::string::npos)
      n += std::stoul(line.substr(arrow + 4));
  return n;
}

std::vector<int64_t> read_offsets(const std::vector<std::string>& log) {
  std::vector<int64_t> at;
  long pos = 0;
  for (const std::string& line : log) {
    long a = 0, b = 0;
    // Expects seeks from the start (whence 0). "seek 0 1000", "read 2048 -> 952", "read 512 -> 0"
    // give 1000 and 1952.
    if (std::sscanf(line.c_str(), "seek %ld %ld", &a, &b) == 2) pos = b;
    if (std::sscanf(line.c_str(), "read %ld -> %ld", &a, &b) == 2) {
      at.push_back(pos);
      pos += b;
    }
  }
  return at;
}

}  // namespace fcstest
