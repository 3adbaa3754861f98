// The damage of a sheet's file, and its sentences. Every front end words
// damage with these: fcsview's warnings and the "warnings" of its JSON, the
// Python package's DamagedSheetWarning, the browser's messages.
//
// A record is a list of entries in the order they were found. The host
// notes what it saw while the filter read (the file ends too soon, a read
// or a page load failed); a check of the file's structure can add what it
// finds. Each kind is worded once, in damage.cpp: what happened ("the sheet
// continues past the end of the file (1000 bytes)") and what it means for
// the cells ("cells from there on are empty").
#pragma once

#include <fcshost/host.h>

namespace fcscheck {
struct Fault;
}

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace fcssheet {

enum class DamageKind : uint8_t {
  PastEnd,         // a read started at or past the end of the file
  ReadFailed,      // a read of the file failed
  PageLoadFailed,  // the host could not give back a page of the position table
  Structure,       // the checker found the layout broken (a fcscheck::Fault)
  Rescued,         // the rebuilt sheet was converted instead of the damaged bytes
};

struct DamageEntry {
  DamageKind kind = DamageKind::PastEnd;
  std::string event;               // what happened
  std::string consequence;         // what it means for the cells
  std::optional<uint64_t> offset;  // the byte of the file it concerns, when known

  // "event; consequence", as warnings say it (without the file's name).
  std::string sentence() const { return event + "; " + consequence; }
};

// The entry for damage the host noted; nullopt for none.
std::optional<DamageEntry> damage_entry(const fcshost::Damage& damage);

struct Checked;

// The entry for a fault the checker found; `rescued` when the rebuilt
// sheet is converted instead.
DamageEntry fault_entry(const fcscheck::Fault& fault, bool rescued);
// The entry that says the rebuilt sheet was converted, and what it leaves
// out.
DamageEntry rescued_entry(const std::vector<std::string>& leftOut);

class DamageRecord {
 public:
  // What the host noted on `file` so far (the host keeps the first).
  static DamageRecord of(const fcshost::BlockFile& file);
  // The checker's faults (and the rescue) first, then what the host noted.
  static DamageRecord of(const fcshost::BlockFile& file, const Checked* check);

  void add(DamageEntry entry) { entries_.push_back(std::move(entry)); }
  bool empty() const { return entries_.empty(); }
  const std::vector<DamageEntry>& entries() const { return entries_; }
  // One sentence an entry, in order.
  std::vector<std::string> sentences() const;

 private:
  std::vector<DamageEntry> entries_;
};

}  // namespace fcssheet
