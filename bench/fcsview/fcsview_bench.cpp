// Converting a sheet of N rows by 10 columns (numbers, dates, texts) into
// each format, in process, from a file in memory to a file in /tmp. Reports
// cells per second; the resident memory of a run does not grow with N.
#include "convert.h"

#include <benchmark/benchmark.h>
#include <fcsfixture/fixture.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "bench_sheet.h"
#include "linked_filter.h"

namespace {

using namespace fcsview;

std::string sheet_file(int rows) {
  const std::string path =
      "/tmp/fcsview_bench_" + std::to_string(getpid()) + "_" + std::to_string(rows) + ".fcs";
  bench::bench_sheet(rows).save(path);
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
