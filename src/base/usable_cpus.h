#pragma once
// The CPUs this process may run on (its affinity: a pinned process, a
// container's share), at least one.

namespace ox {

int usableCpus();

}  // namespace ox
