#include <fcssheet/checked.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string>
#include <system_error>

namespace fcssheet {

namespace {
// The 512-byte header and the framing of the column records.
constexpr uint64_t kSheetBegins = 514;
// The bytes of a file on disk read at a time.
constexpr size_t kFirstRead = 0x8000;

}  // namespace

FileBytes::FileBytes(fcshost::BlockFile& file) {
  if (std::span<const uint8_t> memory = file.memory(); memory.data() != nullptr) {
    bytes_ = memory;
    return;
  }
  // Read through the file object, the file the filter reads: a map would
  // turn the file cut short under it into SIGBUS, and its path may name
  // another file by now. Then put its position and damage back.
  const uint64_t fileSize = file.size();
  if (fileSize == 0 || fileSize > SIZE_MAX) return;
  const auto size = static_cast<size_t>(fileSize);
  VwBlockFile* vw = file.vw();
  const uint32_t position = file.position();
  const fcshost::Damage damage = file.damage();
  // The first read holds the header: a file that is no sheet is read no
  // further, and one larger than any sheet with its header not at all.
  copy_.resize(std::min<size_t>(size, kFirstRead));
  size_t have = 0;
  bool judged = false;
  file.clear_damage();
  if (vw->seek(vw, 0, 0) == 0) {
    while (have < size) {
      if (!judged && have >= std::min<size_t>(size, kHeadBytes)) {
        judged = true;
        const uint64_t room = sheet_room(std::span(copy_.data(), have));
        if (room == 0) break;
        if (fileSize > room) {
          vw->seek(vw, 0, static_cast<int32_t>(position));
          file.clear_damage();
          if (damage) file.note_damage(damage);
          refuse_beyond_room(fileSize, room);
        }
        copy_.resize(size);
      }
      if (have == copy_.size()) copy_.resize(size);  // a first read that fell short
      uint32_t got = 0;
      const auto want = static_cast<uint16_t>(std::min<size_t>(copy_.size() - have, kFirstRead));
      if (vw->read(vw, copy_.data() + have, want, &got) != 0) {
        // A read error, not the file's end: the bytes behind it are unknown.
        const fcshost::Damage& seen = file.damage();
        failure_ = {.kind = fcshost::Damage::ReadFailed,
                    .offset = have,
                    .fileSize = fileSize,
                    .error = seen.kind == fcshost::Damage::ReadFailed ? seen.error : EIO};
        break;
      }
      if (got == 0) break;
      have += got;
    }
  }
  copy_.resize(have);
  vw->seek(vw, 0, static_cast<int32_t>(position));
  file.clear_damage();
  if (damage) file.note_damage(damage);
  bytes_ = copy_;
}

fcscheck::Report check_bytes(fcshost::BlockFile& file) {
  const FileBytes bytes(file);
  if (const fcshost::Damage& f = bytes.failure()) {
    throw SourceError(
        "read", std::generic_category().message(f.error) + " at byte " + std::to_string(f.offset),
        f.error);
  }
  return fcscheck::check(bytes.bytes());
}

Checked check_file(std::unique_ptr<fcshost::BlockFile>& file, bool rescue) {
  Checked checked;
  std::vector<uint8_t> rebuilt;
  {
    const FileBytes bytes(*file);
    if (bytes.failure()) {
      // The filter reads the file as it is and meets the error itself, or
      // not; the host has it noted either way. No cell is checked against
      // bytes that could not be read.
      file->note_damage(bytes.failure());
      return checked;
    }
    checked.report = fcscheck::check(bytes.bytes());
    if (!rescue || !checked.damaged()) return checked;
    // A file that ends before the framing of its column records holds no
    // cell to rescue: the filter refuses it as cut short before the sheet
    // begins, and that refusal stands.
    if (std::any_of(checked.report.faults.begin(), checked.report.faults.end(),
                    [](const fcscheck::Fault& f) {
                      return f.kind == fcscheck::Kind::Cut && f.offset < kSheetBegins;
                    }))
      return checked;
    fcscheck::Rescue r = fcscheck::rescue(bytes.bytes(), checked.report);
    if (!r.rebuilt) return checked;
    rebuilt = std::move(r.bytes);
    checked.leftOut = std::move(r.leftOut);
  }
  const std::string path = file->path();
  file = fcshost::BlockFile::from_memory(std::move(rebuilt), path);
  checked.rescued = true;
  return checked;
}

CheckedSource open_checked(const std::string& input, const std::shared_ptr<fcshost::Filter>& filter,
                           const SourceOptions& options, bool rescue) {
  CheckedSource source;
  source.file = open_source(input, InputUse::Convert, filter, options);
  source.check = check_file(source.file, rescue);
  return source;
}

}  // namespace fcssheet
