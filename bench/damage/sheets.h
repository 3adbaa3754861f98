// The sheets of the damage study: realistic shapes written by the fixture
// builder (ledgers, lists, time sheets, wide reports, sparse plans, long
// notes, extension items, 12- and 14-byte records), with leftovers or
// without.
#pragma once

#include <fcsfixture/fixture.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace study {

struct StudySheet {
  std::string name;
  fcsfixture::File file;
  fcsfixture::Image image;  // file.build()
};

// The sheets as the fixture builder writes them, then each once more with
// leftovers in every byte the reader never reads (fcsfixture::add_leftovers),
// as other writers leave them ("ledger+junk").
std::vector<StudySheet> sheets();

}  // namespace study
