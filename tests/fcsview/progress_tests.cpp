// The progress of a run (counts of files and bytes, the time left; a bar
// on a terminal, a line now and then in a log) and the SHA-256 digests of
// the record.
#include "console.h"
#include "fingerprint.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace fcsview {
namespace {

using namespace std::chrono_literals;

TEST(Progress, BytesInDecimalUnits) {
  const std::pair<uint64_t, const char*> cases[] = {{0, "0 B"},
                                                    {999, "999 B"},
                                                    {1000, "1.0 kB"},
                                                    {12345, "12.3 kB"},
                                                    {999960, "1.0 MB"},
                                                    {27'100'000, "27.1 MB"},
                                                    {1'400'000'000, "1.4 GB"},
                                                    {UINT64_MAX, "18.4 EB"}};
  for (const auto& [bytes, text] : cases) EXPECT_EQ(bytes_text(bytes), text) << bytes;
}

TEST(Progress, CountsAndTheTimeLeft) {
  struct Case {
    size_t filesDone, files;
    uint64_t bytesDone, bytes;
    std::chrono::seconds elapsed;
    const char* text;
  };
  const Case cases[] = {
      // Too early to tell the time left.
      {3, 80, 12'300'000, 27'100'000, 1s, "3 of 80 files, 12.3 MB of 27.1 MB"},
      // At the rate of the bytes, not of the files.
      {1, 80, 10'000'000, 20'000'000, 60s, "1 of 80 files, 10.0 MB of 20.0 MB, 1 min left"},
      {1, 4, 0, 0, 10s, "1 of 4 files, 30 s left"},                        // streams: by the files
      {0, 0, 1'000, 10'000, 1200s, "1.0 kB of 10.0 kB, 3 h 00 min left"},  // one file
      {0, 0, 1'000, 100'000, 3600s, "1.0 kB of 100.0 kB, 99 h 00 min left"},
      {2, 2, 5'000, 5'000, 90s, "2 of 2 files, 5.0 kB of 5.0 kB"},  // done
      {0, 3, 0, 9'000, 30s, "0 of 3 files, 0 B of 9.0 kB"},         // nothing done yet
  };
  for (const Case& c : cases)
    EXPECT_EQ(progress_counts(c.filesDone, c.files, c.bytesDone, c.bytes, c.elapsed), c.text)
        << c.text;
}

TEST(Progress, WhatEachSettingShows) {
  EXPECT_EQ(progress_shown("auto", true), ProgressShown::Bar);
  EXPECT_EQ(progress_shown("auto", false), ProgressShown::Lines);
  EXPECT_EQ(progress_shown("lines", true), ProgressShown::Lines);
  EXPECT_EQ(progress_shown("bar", false), ProgressShown::Bar);
  EXPECT_EQ(progress_shown("none", true), ProgressShown::None);
}

// What a console wrote to its file.
std::string written(std::FILE* f) {
  std::fflush(f);
  std::rewind(f);
  std::string text;
  for (int c; (c = std::fgetc(f)) != EOF;) text.push_back(static_cast<char>(c));
  return text;
}

TEST(Progress, LinesForALogFile) {
  std::FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  {
    Console lines(ProgressShown::Lines, 0s, f);
    lines.progress_bar(0.5, "1 of 2 files");
    lines.message("fcsview: a message");
    lines.progress_bar(1, "2 of 2 files");
  }
  EXPECT_EQ(written(f),
            "fcsview: 50%: 1 of 2 files\nfcsview: a message\nfcsview: 100%: 2 of 2 files\n");
  std::fclose(f);

  // A minute apart: nothing in a short run; nothing at all when none is
  // asked for.
  for (ProgressShown shown : {ProgressShown::Lines, ProgressShown::None}) {
    std::FILE* g = std::tmpfile();
    {
      Console c(shown, 1min, g);
      EXPECT_FALSE(c.progress_due());
      c.progress_bar(0.5, "1 of 2 files");
      c.message("fcsview: done");
    }
    EXPECT_EQ(written(g), "fcsview: done\n");
    std::fclose(g);
  }
}

TEST(Fingerprint, Sha256OfKnownTexts) {
  const auto of = [](const char* text) {
    return sha256_hex({reinterpret_cast<const uint8_t*>(text), std::strlen(text)});
  };
  EXPECT_EQ(of(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(of("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");

  // Read in blocks, from an offset, for a length or to the end.
  std::vector<uint8_t> bytes(3 << 20);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7);
  const ReadAt read = [&](uint64_t offset, uint8_t* to, size_t n) -> size_t {
    if (offset >= bytes.size()) return 0;
    n = std::min<size_t>(n, bytes.size() - offset);
    std::memcpy(to, bytes.data() + offset, n);
    return n;
  };
  const Fingerprint whole = fingerprint(read);
  EXPECT_EQ(whole.size, bytes.size());
  EXPECT_EQ(whole.sha256, sha256_hex(bytes));
  const Fingerprint part = fingerprint(read, 1000, 5);
  EXPECT_EQ(part.size, 5u);
  EXPECT_EQ(part.sha256, sha256_hex({bytes.data() + 1000, 5}));
  const Fingerprint tail = fingerprint(read, bytes.size() - 10, 100);
  EXPECT_EQ(tail.size, 10u);
  EXPECT_EQ(tail.sha256, sha256_hex({bytes.data() + bytes.size() - 10, 10}));
}

}  // namespace
}  // namespace fcsview
