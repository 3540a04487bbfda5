// What the engine and the front-ends ask of the machine: usable cores, the
// free memory, and the restriction to performance cores.
#pragma once

#include <string>

#include "base/records.h"

namespace vorn {

// Restricts the process to the performance cores of a hybrid processor
// unless prefer is false (-allcores); returns "cores: " + what it did.
// Call once, early, before any thread starts.
std::string PreferFastCores(bool prefer);

// Hardware threads the process may use; at least 1.
int UsableCores();

// Available physical memory in bytes (cgroup limit honoured); 0 = unknown.
u64 AvailableMemory();

// All the physical memory of the machine in bytes, or the process's
// cgroup limit when that is lower; 0 = unknown. What one task could ever
// have, however busy the machine is now.
u64 PhysicalMemory();

}  // namespace vorn
