// What checking a sheet costs beside converting it: check() on the bytes
// in memory, rescue() of the same sheet with one sector garbled, and the
// CSV conversion of fcsview (the filter through the reference host, into a
// file in /tmp). Sheets of N rows by 10 columns: numbers, dates, texts.
//
//   check_bench --benchmark_counters_tabular=true
//
// check/N against csv/N is the checker's share of a conversion.
#include <benchmark/benchmark.h>
#include <fcscheck/check.h>
#include <fcscheck/rescue.h>
#include <fcsfixture/fixture.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <string>

#include "convert.h"
#include "bench_sheet.h"
#include "linked_filter.h"

namespace {

const fcsfixture::Image& sheet(int rows) {
  static std::map<int, fcsfixture::Image> made;
  auto it = made.find(rows);
  if (it != made.end()) return it->second;
  return made.emplace(rows, bench::bench_sheet(rows)).first->second;
}

void check(benchmark::State& state) {
  const auto& bytes = sheet(static_cast<int>(state.range(0))).bytes;
  for (auto _ : state) {
    fcscheck::Report r = fcscheck::check(bytes);
    if (!r.ok()) state.SkipWithError("the sheet does not pass");
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}

void check_and_rescue_damaged(benchmark::State& state) {
  fcsfixture::Image img = sheet(static_cast<int>(state.range(0)));
  img.randomSector(img.bytes.size() / 2 / 512, 7);
  for (auto _ : state) {
    fcscheck::Report r = fcscheck::check(img.bytes);
    fcscheck::Rescue rescued = fcscheck::rescue(img.bytes, r);
    if (!rescued.rebuilt) state.SkipWithError("not rebuilt");
    benchmark::DoNotOptimize(rescued);
  }
}

void csv(benchmark::State& state) {
  const int rows = static_cast<int>(state.range(0));
  const std::string input =
      "/tmp/check_bench_" + std::to_string(getpid()) + "_" + std::to_string(rows) + ".fcs";
  sheet(rows).save(input);
  const std::string output = input + ".csv";
  const fcsview::Charset charset = fcsview::Charset::cp437();
  fcsview::ConvertSettings settings;
  settings.charset = &charset;
  const auto filter = fcstest::linked_filter();
  const fcsview::Job job{input, {{fcsview::Format::Csv, output}}};
  for (auto _ : state) fcsview::convert(filter, job, settings);
  std::remove(input.c_str());
  std::remove(output.c_str());
}

}  // namespace

BENCHMARK(check)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(check_and_rescue_damaged)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(csv)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
