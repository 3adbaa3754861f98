#include <fcssheet/damage.h>

#include <fmt/format.h>

#include <cstring>

namespace fcssheet {

std::optional<DamageEntry> damage_entry(const fcshost::Damage& d) {
  switch (d.kind) {
    case fcshost::Damage::PastEnd:
      return DamageEntry{
          DamageKind::PastEnd,
          fmt::format("the sheet continues past the end of the file ({} bytes)", d.fileSize),
          "cells from there on are empty", d.offset};
    case fcshost::Damage::ReadFailed: {
      char buffer[128];  // strerror_r (GNU form): safe on several threads, unlike strerror
      return DamageEntry{DamageKind::ReadFailed,
                         fmt::format("read error ({}) at byte {}",
                                     strerror_r(d.error, buffer, sizeof buffer), d.offset),
                         "cells from there on may be empty or wrong", d.offset};
    }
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
