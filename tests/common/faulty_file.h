// The test double of a host file: a fcshost::BlockFile over bytes in memory
// whose operations fail, deliver short or answer as a test plans, and which
// writes every call the filter makes into one log:
//
//   read 2048 -> 952        count asked -> bytes delivered (before any
//                           overstatement the plan adds to the count)
//   read 512 fails
//   seek 0 1000             whence offset (" fails" appended on failure)
//   tell -> 7               or "tell fails"
//   open 9 "sheet1"         spec kind and the name (kind 9: the base name)
//   close
//
// Reads go through the host's own read operation, so a failure planned
// here is one the host sees (a read error, EIO), as it would see the disk's.
#pragma once

#include <fcshost/host.h>

#include <optional>
#include <string>
#include <vector>

namespace fcstest {

// What fails, by call number. Numbers count from 1 per operation kind
// (read, seek, tell, open); 0 means never.
struct FaultPlan {
  uint32_t maxReadBytes = 0;  // short reads: deliver at most this many (0: no cap)
  uint32_t failReadAt = 0;    // the Nth read answers failure
  uint32_t failSeekAt = 0;
  uint32_t failTellAt = 0;
  uint32_t failOpenAt = 0;
  bool failFromThenOn = false;  // a failing operation keeps failing from N on
  // The count a failing read stores; unset leaves the caller's count as it was.
  std::optional<uint32_t> countOnFailedRead = std::nullopt;
  // A successful read reports this many bytes more than it delivered.
  uint32_t overstateReadBy = 0;
};

class FaultyFile : public fcshost::BlockFile, public FaultPlan {
 public:
  explicit FaultyFile(std::vector<uint8_t> bytes = {}, std::string name = {});

  // Plans anew and starts the call counts again.
  void set_faults(const FaultPlan& plan);
  // Moves the position without an operation (and without a log line).
  void move_to(uint32_t pos) { set_position(pos); }

  bool logging = true;  // off: nothing is written to `log`
  std::vector<std::string> log;

  // The close operation answers this (the bytes stay readable).
  int32_t closeAnswer = 0;
  // Answers of the open calls in turn; a success stores `opened` as the new
  // file object. With no answers given, the host's own open answers
  // (sibling files registered with add_memory_file).
  std::vector<int32_t> openAnswers;
  VwBlockFile* opened = nullptr;
  // What the open calls received.
  struct OpenCall {
    uint16_t kind;
    std::string name;       // kind 1: the name; kind 9: the base name
    VwBlockFile* specFile;  // kind 9: the record's file object
    int32_t one;
  };
  std::vector<OpenCall> opens;

  uint32_t reads = 0, seeks = 0, tells = 0, openCalls = 0;

 protected:
  ssize_t read_at(void* dest, size_t n, uint64_t offset) override;

 private:
  static FaultyFile& of(VwBlockFile* f);
  static int32_t close_op(VwBlockFile* f);
  static int32_t read_op(VwBlockFile* f, void* dest, uint16_t count, uint32_t* got);
  static int32_t seek_op(VwBlockFile* f, uint16_t whence, int32_t offset);
  static int32_t tell_op(VwBlockFile* f, uint32_t* pos);
  static int32_t open_op(VwBlockFile* f, VwBlockFile** made, uint16_t kind, const void* spec,
                         int32_t one);
  bool fails(uint32_t& calls, uint32_t failAt) const;
  void write(std::string line) {
    if (logging) log.push_back(std::move(line));
  }

  bool failNextRead_ = false;
};

// Lines of a log that begin with `op` ("read", "seek", ...).
size_t count_ops(const std::vector<std::string>& log, const std::string& op);
// Bytes the reads of a log delivered.
size_t bytes_delivered(const std::vector<std::string>& log);
// Where each read of a log started, following its seeks.
std::vector<int64_t> read_offsets(const std::vector<std::string>& log);

}  // namespace fcstest
