// What the tests of the checker share: the bytes of sample files, a
// generated set of well-formed sheets of many shapes, and what the filter
// shows of some bytes.
#pragma once

#include <fcscheck/check.h>
#include <fcsfixture/fixture.h>

#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "sheet_cells.h"

namespace checktest {

using Bytes = std::vector<uint8_t>;

Bytes example(const std::string& name);  // a file of examples/

// Well-formed sheets as the fixture builder writes them, of shapes drawn
// from a seed: 12- and 14-byte records; dense, sparse and empty columns;
// numbers, dates, times, values that are not finite, texts short and long,
// texts marked in their records, extension items of every size, labels of
// several parts, widths and extents.
fcsfixture::File generated_file(uint32_t seed);
fcsfixture::Image generated_sheet(uint32_t seed);
// The same sheet with junk in every byte the reader never reads, padded
// entries and text records no lookup reaches (fcsfixture::add_leftovers).
fcsfixture::Image leftover_sheet(uint32_t seed);

// The cells the filter shows, through the reference host.
fcstest::SheetCells cells_of(const Bytes& bytes);

std::set<fcscheck::Kind> kinds_of(const fcscheck::Report& report);

// Every cell named by a set of cells' boxes.
std::set<std::pair<int32_t, int32_t>> named(const fcscheck::Cells& cells);

// Whether `damaged` changed a byte that the cell's content is read from in
// `intact` (false without a layout). Such a cell shows what its bytes now
// say where nothing the reader reads disagrees.
bool touched(const fcsfixture::Image* intact, const Bytes& damaged,
             std::pair<int32_t, int32_t> cell);

}  // namespace checktest
