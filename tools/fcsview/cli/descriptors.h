// The standard descriptors: made valid before anything is opened, and
// standard output checked when a run that printed to it ends.
#pragma once

namespace fcsview {

// Opens descriptors 0, 1 and 2 on /dev/null when they are closed, so that
// no file this program opens takes one of their numbers (and receives
// messages or output meant for another). Call it first.
void make_standard_descriptors_valid();

// Whether standard output was closed when the program started: what is
// written to it then goes nowhere, which is a failure.
bool standard_output_was_closed();

// Ends a run that printed to standard output: `status`, unless what was
// printed could not be written (closed, full, a failing device), which is
// said on standard error and fails the run; a reader that has gone ends
// it by SIGPIPE, unless SIGPIPE was left ignored.
int finish_standard_output(int status);

}  // namespace fcsview
