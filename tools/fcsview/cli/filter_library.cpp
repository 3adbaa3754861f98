/*
 * Picks the filter library's path, loads it, and turns its information items and identity record
 * into text. Loading and description stay separate, so a caller can take just the stamp from a
 * filter it already holds. Only the version output catches a load failure; elsewhere the exception
 * reaches the caller.
 */
#include "filter_library.h"

#include "descriptors.h"
#include "status.h"

#include <fmt/format.h>

#include <cstring>
#include <string_view>

#ifndef FCSVIEW_VERSION
#define FCSVIEW_VERSION "0"
#endif

namespace fcsview {

namespace {

constexpr std::string_view kSonameFile = "libfcsfilter.so.1";

// The file type of the identity record and the build stamp of the
// information items 8 and 9.
std::string filter_description(const fcshost::Filter& filter) {
  // Sized for "Jan  5 2027" (11 characters) and "04:12:00" (8), each with its terminator; zeroed
  // so that an item left unfilled prints as empty.
  char date[12] = {}, time[9] = {};
  filter.get_info(date, VW_INFO_DATE);
  filter.get_info(time, VW_INFO_TIME);
  date[sizeof date - 1] = time[sizeof time - 1] = '\0';
  uint16_t typeId = 0;
  filter.get_info(&typeId, VW_INFO_TYPE_IDS);
  std::string typeName = "(no identity record)";
  if (const auto* record = static_cast<const char*>(filter.symbol("VwFcsOverlayId"))) {
    // The record's first two bytes replace the type id got above; the name starts at offset 3 and
    // is cut at 41 bytes if no NUL comes sooner.
    std::memcpy(&typeId, record, sizeof typeId);
    typeName = fmt::format("\"{}\"", std::string(record + 3, strnlen(record + 3, 41)));
  }
  return fmt::format("filter {} (reads {}, file type {}; build stamp {} {})", filter.path(),
                     typeName, typeId, date, time);
}

}  // namespace

const char* fcsview_version() { return FCSVIEW_VERSION; }

std::string filter_build_stamp(const fcshost::Filter& filter) {
  char date[12] = {}, time[9] = {};
  filter.get_info(date, VW_INFO_DATE);
  filter.get_info(time, VW_INFO_TIME);
  date[sizeof date - 1] = time[sizeof time - 1] = '\0';
  return fmt::format("{} {}", date, time);
}

std::shared_ptr<fcshost::Filter> load_filter(const std::string& named) {
  std::string path = named;
  if (path.empty()) path = fcshost::Filter::default_library_path();
  // A bare name without a slash, so the dynamic loader searches its own path.
  if (path.empty()) path = kSonameFile;
  return fcshost::Filter::load(path);
}

int show_version(const std::string& filterPath) {
  fmt::print("fcsview {}\nMIT License; copyright the fcsfilter authors\n", FCSVIEW_VERSION);
  try {
    fmt::print("{}\n", filter_description(*load_filter(filterPath)));
  } catch (const std::exception& e) {
    // A filter that does not load is only told here: the status stays kExitOk unless standard
    // output fails.
    fmt::print("filter not loaded: {}\n", e.what());
  }
  return finish_standard_output(kExitOk);
}

}  // namespace fcsview
