// A VwBlockFile test double over bytes in memory that writes every call the
// filter makes into a log ("read 2048 -> 952", "seek 0 1000", "tell -> 7",
// "open 9 \"sheet1\"", "close") and answers as the test scripts it.
#pragma once

#include <fcsfilter.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace fcstest {

struct ScriptedFile {
  explicit ScriptedFile(std::vector<uint8_t> data = {}) : bytes(std::move(data)) {}
  ScriptedFile(const ScriptedFile&) = delete;
  ScriptedFile& operator=(const ScriptedFile&) = delete;

  VwBlockFile* vw() { return &ops; }
  static ScriptedFile& of(VwBlockFile* f) { return *reinterpret_cast<ScriptedFile*>(f); }

  VwBlockFile ops{&close_op, &read_op, nullptr, &seek_op, &tell_op, nullptr, &open_op};
  std::vector<uint8_t> bytes;
  uint32_t pos = 0;
  std::vector<std::string> log;

  // Answers. Call numbers count from 1; 0 never.
  uint32_t maxRead = 0;                       // deliver at most this many (0: no cap)
  int failReadAt = 0;
  std::optional<uint32_t> countOnFailedRead;  // unset: a failing read stores nothing
  int failSeekAt = 0;
  int failTellAt = 0;
  int32_t closeAnswer = 0;
  // Answers of the open calls in turn (missing ones fail); a success stores
  // `opened` as the new file object.
  std::vector<int32_t> openAnswers;
  VwBlockFile* opened = nullptr;
  // What the open calls received.
  struct OpenCall {
    uint16_t kind;
    std::string name;        // kind 1: the name; kind 9: the base name
    VwBlockFile* specFile;   // kind 9: the record's file object
    int32_t one;
  };
  std::vector<OpenCall> opens;

  int reads = 0, seeks = 0, tells = 0;

  static int32_t close_op(VwBlockFile* f) {
    of(f).log.push_back("close");
    return of(f).closeAnswer;
  }
  static int32_t read_op(VwBlockFile* f, void* dest, uint16_t count, uint32_t* got) {
    ScriptedFile& m = of(f);
    if (++m.reads == m.failReadAt) {
      if (m.countOnFailedRead) *got = *m.countOnFailedRead;
      m.log.push_back("read " + std::to_string(count) + " fails");
      return 1;
    }
    size_t want = m.maxRead ? std::min<size_t>(count, m.maxRead) : count;
    size_t n = m.pos >= m.bytes.size() ? 0 : std::min(want, m.bytes.size() - m.pos);
    if (n > 0) std::memcpy(dest, m.bytes.data() + m.pos, n);
    m.pos += static_cast<uint32_t>(n);
    *got = static_cast<uint32_t>(n);
    m.log.push_back("read " + std::to_string(count) + " -> " + std::to_string(n));
    return 0;
  }
  static int32_t seek_op(VwBlockFile* f, uint16_t whence, int32_t offset) {
    ScriptedFile& m = of(f);
    std::string entry = "seek " + std::to_string(whence) + " " + std::to_string(offset);
    int64_t base = whence == 2 ? static_cast<int64_t>(m.bytes.size()) : whence == 1 ? m.pos : 0;
    if (++m.seeks == m.failSeekAt || base + offset < 0) {
      m.log.push_back(entry + " fails");
      return 1;
    }
    m.pos = static_cast<uint32_t>(base + offset);
    m.log.push_back(entry);
    return 0;
  }
  static int32_t tell_op(VwBlockFile* f, uint32_t* pos) {
    ScriptedFile& m = of(f);
    if (++m.tells == m.failTellAt) {
      m.log.push_back("tell fails");
      return 1;
    }
    *pos = m.pos;
    m.log.push_back("tell -> " + std::to_string(m.pos));
    return 0;
  }
  static int32_t open_op(VwBlockFile* f, VwBlockFile** made, uint16_t kind, const void* spec,
                         int32_t one) {
    ScriptedFile& m = of(f);
    OpenCall call{kind, {}, nullptr, one};
    if (kind == VW_SPEC_NAME) {
      call.name = static_cast<const char*>(spec);
    } else if (kind == VW_SPEC_SIBLING) {
      const auto* s = static_cast<const VwSiblingSpec*>(spec);
      call.name.assign(s->baseName, strnlen(s->baseName, sizeof s->baseName));
      call.specFile = s->file;
    }
    m.log.push_back("open " + std::to_string(kind) + " \"" + call.name + "\"");
    size_t index = m.opens.size();
    m.opens.push_back(call);
    int32_t answer = index < m.openAnswers.size() ? m.openAnswers[index] : 1;
    if (answer == 0) *made = m.opened;
    return answer;
  }
};

}  // namespace fcstest
