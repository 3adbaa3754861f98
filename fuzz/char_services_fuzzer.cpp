// libFuzzer target: the character services over the wrapper, driven by an
// arbitrary program of fetches, seeks, tells, refills, direct calls of the
// host file's adapters and sibling opens.
//
// Input: 5 bytes of host behaviour, the program, then the file (its last
// `file size` bytes).
//
//   byte 0  host faults: bit 0 short reads; bit 1 the nth read fails;
//           bit 2 the nth seek fails; bit 3 the nth tell fails; bit 4 the
//           nth open fails; bit 5 a failing operation keeps failing;
//           bit 6 a failed read reports 60000 bytes read
//   byte 1  short reads deliver at most n + 1 bytes
//   byte 2  n - 1 for "the nth call fails"
//   bytes 3, 4  file size, little-endian (at most what the input holds)
//
// Every operation keeps the wrapper's invariants (the fill within its 2048
// bytes, the next byte inside the fill). Without failing reads, seeks and
// tells the host also follows the logical position and the file's bytes:
// every fetch must give the byte of the file at that position, and
// VwCharTell must report it.
#include <fcshost/host.h>

#include "faulty_file.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr size_t kHeaderSize = 5;
constexpr uint32_t kCharBufSize = sizeof(VwCharFile::charBuf);
constexpr uint32_t kSeekLimit = 0x80000000u;  // the host takes offsets as signed 32 bits
const char kFilePath[] = "/fuzz/sheet.fcs";
const char kSiblingPath[] = "/fuzz/other.fcs";
const std::vector<uint8_t> kSiblingBytes = {'s', 'i', 'b', 'l', 'i', 'n', 'g'};

[[noreturn]] void violation(const char *what) {
  std::fprintf(stderr, "host check failed: %s\n", what);
  std::abort();
}

void require(bool ok, const char *what) {
  if (!ok) violation(what);
}

// Reads the program's operands; past the end of the program they are 0.
class Program {
 public:
  Program(const uint8_t *data, size_t size) : data_(data), size_(size) {}
  bool done() const { return at_ >= size_; }
  uint8_t u8() { return at_ < size_ ? data_[at_++] : 0; }
  uint16_t u16() { return static_cast<uint16_t>(u8() | (u8() << 8)); }
  uint32_t u32() { return u16() | (static_cast<uint32_t>(u16()) << 16); }

 private:
  const uint8_t *data_;
  size_t size_;
  size_t at_ = 0;
};

// The logical position as the host expects it; `known` is false once the
// host cannot tell (failing operations, a refill called with bytes left).
struct Model {
  bool known = true;
  uint32_t pos = 0;
};

class Session {
 public:
  Session(const std::vector<uint8_t> &file, uint8_t faultBits, uint8_t shortCap, uint8_t failAt)
      : bytes_(file), block_(std::make_unique<fcstest::FaultyFile>(file, kFilePath)) {
    uint32_t n = failAt + 1u;
    fcstest::FaultPlan plan;
    if (faultBits & 0x01) plan.maxReadBytes = shortCap + 1u;
    if (faultBits & 0x02) plan.failReadAt = n;
    if (faultBits & 0x04) plan.failSeekAt = n;
    if (faultBits & 0x08) plan.failTellAt = n;
    if (faultBits & 0x10) plan.failOpenAt = n;
    plan.failFromThenOn = faultBits & 0x20;
    plan.countOnFailedRead = (faultBits & 0x40) ? 60000u : 0u;
    block_->logging = false;
    block_->set_faults(plan);
    block_->add_memory_file(kSiblingPath, kSiblingBytes);
    faithful_ = (faultBits & 0x0E) == 0;
    model_.known = faithful_;

    wrapper_ = VwBlockToChar(block_->vw());
    require(wrapper_ != nullptr, "VwBlockToChar gives a wrapper");
    require(VwCharTell(wrapper_) == 0, "a new wrapper stands at 0");
  }

  ~Session() {
    VwBlockFile *back = VwCharToBlock(wrapper_);
    if (back != block_->vw()) violation("VwCharToBlock gives back the wrapped file");
  }

  void run(Program &program) {
    while (!program.done()) {
      step(program);
      check_invariants();
    }
  }

 private:
  // The byte fetch over a wrapper that a caller outside the filter makes.
  static int fetch(VwCharFile *c) {
    if (c->charLeft > 0) {
      --c->charLeft;
      return *c->charNext++;
    }
    return vxfilbuf(c);
  }

  int expected_byte(uint32_t pos) const { return pos < bytes_.size() ? bytes_[pos] : -1; }

  void fetch_and_check() {
    int got = fetch(wrapper_);
    require(got >= -1 && got <= 255, "a fetch gives a byte or -1");
    if (!model_.known) return;
    if (model_.pos >= kSeekLimit) {
      model_.known = false;  // the host cannot seek there; the refill reads elsewhere
      return;
    }
    require(got == expected_byte(model_.pos), "a fetch gives the file's byte at the position");
    if (got >= 0) ++model_.pos;
  }

  void seek_and_check(uint32_t offset, int16_t whence) {
    const VwCharFile before = *wrapper_;
    int32_t result = VwCharSeek(wrapper_, offset, whence);
    require(result == 0 || result == -1, "VwCharSeek answers 0 or -1");
    if (!faithful_) return;

    // The target, as the wrapper computes it.
    uint32_t target = offset;
    if (whence == 1) {
      if (!model_.known) return;
      target = model_.pos + offset;
    } else if (whence == 2) {
      int64_t fromEnd = static_cast<int64_t>(bytes_.size()) + static_cast<int32_t>(offset);
      if (fromEnd < 0) {
        require(result == -1, "a seek before the start of the file fails");
        require(std::memcmp(&before, wrapper_, sizeof before) == 0,
                "a failed seek from the end changes nothing");
        return;
      }
      target = static_cast<uint32_t>(fromEnd);
    }
    bool inFill = before.charPos <= target && target < before.charPos + before.charFill;
    if (target < kSeekLimit || inFill) require(result == 0, "a seek the host can follow succeeds");
    model_.known = true;
    model_.pos = target;
  }

  void step(Program &program) {
    switch (program.u8() % 12) {
      case 0:
        fetch_and_check();
        break;
      case 1:
        for (int n = program.u8(); n > 0; --n) fetch_and_check();
        break;
      case 2:
        seek_and_check(program.u16(), 0);
        break;
      case 3:  // relative, backward or forward
        seek_and_check(
            static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(program.u16()))), 1);
        break;
      case 4:
        seek_and_check(
            static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(program.u16()))), 2);
        break;
      case 5: {  // any offset, any whence
        uint32_t offset = program.u32();
        seek_and_check(offset, static_cast<int16_t>(program.u16()));
        break;
      }
      case 6: {
        uint32_t told = VwCharTell(wrapper_);
        if (model_.known) require(told == model_.pos, "VwCharTell reports the logical position");
        break;
      }
      case 7:
        refill_directly();
        break;
      case 8:
        adapter_read(program.u16());
        break;
      case 9: {
        int32_t offset = static_cast<int16_t>(program.u16());
        int32_t result = VwBlockSeek(block_->vw(), offset, program.u8() % 4);
        require(result == 0 || result == -1, "VwBlockSeek answers 0 or -1");
        break;
      }
      case 10: {
        uint32_t hostPos = block_->position();
        int32_t told = VwBlockTell(block_->vw());
        if (faithful_)
          require(static_cast<uint32_t>(told) == hostPos, "VwBlockTell reports the host position");
        break;
      }
      case 11:
        open_sibling(program);
        break;
    }
  }

  // vxfilbuf called directly: the new fill starts behind the old one, even
  // with bytes of the old fill left.
  void refill_directly() {
    uint32_t next = wrapper_->charPos + wrapper_->charFill;
    bool bytesLeft = wrapper_->charLeft > 0;
    int got = vxfilbuf(wrapper_);
    require(got >= -1 && got <= 255, "vxfilbuf gives a byte or -1");
    if (!model_.known) return;
    if (next >= kSeekLimit) {
      model_.known = false;
      return;
    }
    require(got == expected_byte(next), "vxfilbuf gives the byte behind the old fill");
    if (got >= 0) {
      model_.pos = next + 1;
    } else if (bytesLeft) {
      model_.known = false;  // the wrapper keeps handing out what is left of the old fill
    } else {
      model_.pos = next;
    }
  }

  void adapter_read(uint16_t count) {
    std::vector<uint8_t> dest(count);
    uint16_t got = 0xBEEF;
    uint64_t hostPos = block_->position();
    int32_t result = VwBlockRead(block_->vw(), dest.data(), count, &got);
    require(result == 0 || result == -1, "VwBlockRead answers 0 or -1");
    if (!faithful_ || result != 0) return;
    require(got <= count, "VwBlockRead delivers at most the count asked for");
    uint64_t left = hostPos < bytes_.size() ? bytes_.size() - hostPos : 0;
    require(got <= left, "VwBlockRead delivers no byte beyond the end of the file");
    if (got > 0)
      require(std::memcmp(dest.data(), bytes_.data() + hostPos, got) == 0,
              "VwBlockRead delivers the file's bytes");
  }

  // A name from the program: a length and that many bytes, or a name
  // longer than the 255 characters a base name may have.
  static std::string name_from(Program &program) {
    uint8_t length = program.u8();
    std::string name;
    if (length & 0x80) name.assign(250, 'n');
    for (int i = length & 0x7F; i > 0; --i) name.push_back(static_cast<char>(program.u8()));
    return name.substr(0, name.find('\0'));
  }

  void open_sibling(Program &program) {
    bool charLevel = program.u8() & 1;
    std::string name = name_from(program);
    if (charLevel) {
      VwCharFile *sibling = VwCharBlockOpen(wrapper_, name.c_str(), 0);
      require(sibling != nullptr, "VwCharBlockOpen answers -1, not null");
      if (VW_OPEN_FAILED(sibling)) return;
      for (uint8_t expected : kSiblingBytes) {
        int got = fetch(sibling);
        require(got == expected, "a sibling reads its own bytes");
      }
      require(fetch(sibling) == -1, "a sibling ends where its bytes end");
      require(VwCharBlockClose(sibling) == 0, "VwCharBlockClose answers 0");
    } else {
      VwBlockFile *sibling = VwBlockOpen(block_->vw(), name.c_str(), 0);
      require(sibling != nullptr, "VwBlockOpen answers -1, not null");
      if (VW_OPEN_FAILED(sibling)) return;
      require(fcshost::BlockFile::from_vw(sibling)->size() == kSiblingBytes.size(),
              "the sibling opened is the registered file");
      require(VwBlockClose(sibling) == 0, "VwBlockClose answers 0");
    }
  }

  void check_invariants() const {
    const VwCharFile &c = *wrapper_;
    require(c.charFill <= kCharBufSize, "the fill fits the buffer");
    require(c.charLeft >= 0, "charLeft never negative");
    require(c.blockFile == block_->vw(), "the wrapper keeps its file");
    if (c.charLeft > 0) {
      require(c.charNext >= c.charBuf && c.charNext + c.charLeft <= c.charBuf + kCharBufSize,
              "the bytes left lie inside the buffer");
    }
  }

  std::vector<uint8_t> bytes_;
  std::unique_ptr<fcstest::FaultyFile> block_;
  VwCharFile *wrapper_ = nullptr;
  bool faithful_ = true;  // no read, seek or tell fails
  Model model_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < kHeaderSize) return 0;
  size_t fileSize = std::min<size_t>(data[3] | (data[4] << 8), size - kHeaderSize);
  std::vector<uint8_t> file(data + size - fileSize, data + size);
  Program program(data + kHeaderSize, size - kHeaderSize - fileSize);
  Session session(file, data[0], data[1], data[2]);
  session.run(program);
  return 0;
}
