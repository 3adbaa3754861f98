// How a run of fcsview ends: its exit statuses, and the error that ends it
// as wrong usage. Which status a run that got going ends with is chosen by
// exit_status() (batch.h).
#pragma once

#include <stdexcept>

namespace fcsview {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;    // some input failed, or is not of this format (--identify)
constexpr int kExitUsage = 2;     // the command line is wrong
constexpr int kExitNoFilter = 3;  // the filter library cannot be loaded
constexpr int kExitDamaged = 4;   // converted, but an input is damaged (none failed)

// The command line is wrong: the message, without "fcsview: ", is shown with
// the hint of --help, and the run ends with kExitUsage before it writes
// anything.
struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

}  // namespace fcsview
