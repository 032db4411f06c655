#pragma once

namespace s3d {

// The processors this process may run on (its affinity, as taskset or a container sets it); at least 1.
unsigned usableCores();

}  // namespace s3d
