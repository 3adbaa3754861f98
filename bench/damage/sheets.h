// The sheets of the damage study: realistic shapes written by the fixture
// builder (ledgers, lists, time sheets, wide reports, sparse plans, long
// notes, extension items, 12- and 14-byte records), each with the byte
// spans of every cell it shows, so that the study can tell a cell whose
// bytes a damage left intact from one it touched.
#pragma once

#include <fcsfixture/fixture.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace study {

struct Span {
  uint32_t begin = 0, end = 0;  // [begin, end)
};

struct StudySheet {
  std::string name;
  fcsfixture::File file;
  fcsfixture::Image image;  // file.build()
};

// The sheets as the fixture builder writes them, then each once more with
// leftovers in every byte the reader never reads (fcsfixture::add_leftovers),
// as other writers leave them ("ledger+junk").
std::vector<StudySheet> sheets();

// The bytes a cell's content is read from: a value's record; a text's
// directory record and pool entry (and its record in a block, if any); a
// label's length in its record and its entry.
std::vector<Span> cell_spans(const fcsfixture::Image& img, int32_t row, int32_t col);

}  // namespace study
