/*
 * Puts the damage met while reading a sheet into words: each finding becomes an entry with its
 * kind, what was found, what it means for the cells and, where one is known, a byte offset.
 * DamageRecord::of gathers these entries from the structure check and from the damage noted on the
 * file, and sentences() renders them in that same order.
 */
#include <fcssheet/damage.h>

#include <fcssheet/checked.h>

#include <fmt/format.h>

#include <cstring>
#include <system_error>

namespace fcssheet {

std::optional<DamageEntry> damage_entry(const fcshost::Damage& d) {
  switch (d.kind) {
    case fcshost::Damage::PastEnd:
      return DamageEntry{
          DamageKind::PastEnd,
          fmt::format("the sheet continues past the end of the file ({} bytes)", d.fileSize),
          "cells from there on are empty", d.offset};
    case fcshost::Damage::ReadFailed: {
      // The category's message: safe on several threads, unlike strerror,
      // and a text wherever strerror_r is the XSI one.
      return DamageEntry{DamageKind::ReadFailed,
                         fmt::format("read error ({}) at byte {}",
                                     std::generic_category().message(d.error), d.offset),
                         "cells from there on may be empty or wrong", d.offset};
    }
    // The offset stays empty here, since the damage is known by its page number.
    case fcshost::Damage::PageLoadFailed:
      return DamageEntry{DamageKind::PageLoadFailed,
                         fmt::format("position-table page {} could not be loaded", d.page),
                         "the cells it locates are empty",
                         {}};
    case fcshost::Damage::None:
      break;
  }
  return std::nullopt;
}

DamageEntry fault_entry(const fcscheck::Fault& fault, bool rescued) {
  // A fault that touches no cell gets the same wording whether or not the sheet was rescued.
  const bool cells = !fault.cells().empty();
  return DamageEntry{DamageKind::Structure, fault.text(),
                     !cells    ? "no cell depends on it"
                     : rescued ? "those cells are left out of the rescued sheet"
                               : "those cells may be shown empty or wrong",
                     fault.offset};
}

DamageEntry rescued_entry(const std::vector<std::string>& leftOut) {
  std::string what;
  // Joins with a separator only between items: "a" and "b" give "a; b".
  for (const std::string& s : leftOut) what += (what.empty() ? "" : "; ") + s;
  return DamageEntry{DamageKind::Rescued,
                     "converted from the sheet rebuilt of the file's sound parts",
                     leftOut.empty() ? std::string("nothing was left out") : what,
                     {}};
}

// The check may be null. When the bytes could not be read, check_file leaves the report unfilled
// and notes the error on the file, so it enters through file.damage() below.
DamageRecord DamageRecord::of(const fcshost::BlockFile& file, const Checked* check) {
  DamageRecord record;
  if (check && check->damaged()) {
    for (const fcscheck::Fault& f : check->report.faults)
      record.add(fault_entry(f, check->rescued));
    if (check->rescued) record.add(rescued_entry(check->leftOut));
  }
  // Takes the damage as noted at this moment; what a later read meets needs a new record.
  if (auto entry = damage_entry(file.damage())) record.add(std::move(*entry));
  return record;
}

DamageRecord DamageRecord::of(const fcshost::BlockFile& file) {
  DamageRecord record;
  if (auto entry = damage_entry(file.damage())) record.add(std::move(*entry));
  return record;
}

std::vector<std::string> DamageRecord::sentences() const {
  std::vector<std::string> all;
  all.reserve(entries_.size());
  for (const DamageEntry& e : entries_) all.push_back(e.sentence());
  return all;
}

}  // namespace fcssheet
