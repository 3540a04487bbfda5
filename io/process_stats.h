// What the process has used so far, for the command-line program's verbose
// lines: processor time and peak resident memory.
#pragma once

#include "base/records.h"

namespace vorn {

// User plus system processor time of the whole process, all threads, in
// seconds; 0 when it cannot be read.
double ProcessCpuSeconds();

// Peak resident set size of the process in bytes; 0 when it cannot be read.
u64 PeakResidentBytes();

}  // namespace vorn
