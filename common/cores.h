// How many CPUs this process may run on.
#pragma once

namespace tp {

// The CPUs in the process's affinity mask (which `taskset` narrows), not every CPU of the
// machine; at least 1.
int UsableCores();

}  // namespace tp
