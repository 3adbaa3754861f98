/*
 * Builds the texts that fcsview prints about files, formats and character sets; each function
 * returns a string and leaves the printing to its caller. The two identity functions render the
 * same Identity, one as a line for people, the other as JSON. The character set list is filtered
 * when it is made, so it depends on the iconv of the machine it runs on.
 */
#include "catalog.h"

#include "json_record.h"
#include "writers.h"

#include <fcswriters/encoding.h>
#include <iconv.h>

namespace fcsview {

namespace {

// The last index is zero-based and inclusive: 5 gives "columns 0-5", 0 gives "columns 0-0", and a
// negative one means there are none, "no columns".
std::string extent(const char* what, int32_t last) {
  return last < 0 ? fmt::format("no {}", what) : fmt::format("{} 0-{}", what, last);
}

// Character sets that DOS and early Windows machines wrote these files in,
// and the ISO sets near them.
constexpr const char* kSheetCharsets[] = {
    "CP437",      "CP850",      "CP852",       "CP857",     "CP860",  "CP861",
    "CP863",      "CP865",      "CP866",       "CP1250",    "CP1251", "CP1252",
    "ISO-8859-1", "ISO-8859-2", "ISO-8859-15", "MACINTOSH", "KOI8-R",
};
constexpr const char* kOutputEncodings[] = {
    "UTF-8",  "UTF-16",     "UTF-16LE",    "UTF-16BE", "CP1252",
    "CP1250", "ISO-8859-1", "ISO-8859-15", "ASCII",
};

bool iconv_reads(const char* name) {
  // iconv_open takes the target first, so this asks whether the set can be read from, not written
  // to.
  const iconv_t cd = iconv_open("UTF-8", name);
  // Failure is the value -1 cast to iconv_t, not null, and such a descriptor must not be closed.
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  iconv_close(cd);
  return true;
}

}  // namespace

// The name goes in as given; run_identify passes it through shown() first, but hands
// identity_record the plain name.
std::string identity_line(const std::string& name, const Identity& id) {
  // For a refused file the description holds the reason, and the other fields are not used.
  if (!id.accepted) return fmt::format("{}: {}", name, id.description);
  return fmt::format("{}: {}, version {}, {}, {}, {} bytes{}", name, id.description, id.version,
                     extent("columns", id.lastColumn), extent("rows", id.lastRow), id.size,
                     id.damaged ? ", damaged: " + id.damage : "");
}

std::string identity_record(const std::string& name, const Identity& id) {
  JsonRecord j;
  j.begin_object().key("file").string(name).key("accepted").boolean(id.accepted);
  if (id.accepted) {
    j.key("format").string(id.description).key("version").number(id.version);
    // Plain numbers here: a sheet without rows keeps its negative lastRow, where the line says "no
    // rows".
    j.key("lastColumn").number(id.lastColumn).key("lastRow").number(id.lastRow);
    j.key("size").number(id.size).key("damaged").boolean(id.damaged);
    if (id.damaged) j.key("damage").string(id.damage);
  } else {
    j.key("reason").string(id.description);
  }
  return j.end_object().text();
}

std::string format_list() {
  std::string out;
  for (Format f : all_formats())
    out += fmt::format("{:<6} {:<7} {}\n", name_of(f), extension_of(f), description_of(f));
  return out;
}

std::string charset_list() {
  std::string out = "Character sets of the texts (--charset; CP437 by default):\n";
  for (const char* name : kSheetCharsets)
    if (iconv_reads(name)) out += fmt::format("  {}\n", name);
  out += "Encodings of CSV and TSV output (--encoding; UTF-8 by default):\n";
  // These are written, not read, so the Encoder is asked instead of iconv_reads.
  for (const char* name : kOutputEncodings)
    if (Encoder::known(name)) out += fmt::format("  {}\n", name);
  out +=
      "Any other name that iconv knows works too (iconv -l lists them); an\n"
      "encoding followed by //TRANSLIT writes a likeness of a character it lacks.\n";
  return out;
}

}  // namespace fcsview
