// Converting a sheet of N rows by 10 columns (numbers, dates, texts) into
// each format, in process, from a file in memory to a file in /tmp. Reports
// cells per second; the resident memory of a run does not grow with N.
#include "convert.h"

#include <benchmark/benchmark.h>
#include <fcsfixture/fixture.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "linked_filter.h"

namespace {

using namespace fcsview;

std::string sheet_file(int rows) {
  fcsfixture::Sheet s;
  s.version(7);
  for (int16_t c = 1; c <= 9; ++c) s.columnLabel(c, {"Column", std::to_string(c)});
  for (int16_t r = 1; r <= rows; ++r) {
    s.rowLabel(r, {"Row", std::to_string(r)});
    for (int16_t c = 1; c <= 7; ++c) s.number(r, c, r * 1.25 + c, 0x06, 2);
    s.number(r, 8, 34700 + r, 0, 0, 0x08);
    s.text(r, 9, "a note for row " + std::to_string(r));
  }
  const std::string path =
      "/tmp/fcsview_bench_" + std::to_string(getpid()) + "_" + std::to_string(rows) + ".fcs";
  s.build().save(path);
  return path;
}

void convert_to(benchmark::State& state, Format format) {
  const int rows = static_cast<int>(state.range(0));
  const std::string input = sheet_file(rows);
  const std::string output = input + std::string(extension_of(format));
  const Charset charset = Charset::cp437();
  ConvertSettings settings;
  settings.charset = &charset;
  const auto filter = fcstest::linked_filter();
  const Job job{input, {{format, output}}};
  for (auto _ : state) convert(filter, job, settings);
  state.SetItemsProcessed(state.iterations() * (rows + 1) * 10);
  std::remove(input.c_str());
  std::remove(output.c_str());
}

}  // namespace

BENCHMARK_CAPTURE(convert_to, table, Format::Table)
    ->Arg(1000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(convert_to, csv, Format::Csv)
    ->Arg(1000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(convert_to, json, Format::Json)
    ->Arg(1000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(convert_to, html, Format::Html)
    ->Arg(1000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(convert_to, xlsx, Format::Xlsx)
    ->Arg(1000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(convert_to, trace, Format::Trace)
    ->Arg(1000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
