#pragma once

namespace orvane {

// Gives the system back the pages that freed memory leaves inside the allocator's heaps. The allocator keeps them for
// later allocations, in a heap for each thread that ever allocated, so after a long job a process stays as large as
// at its busiest. It takes a few milliseconds for every hundred megabytes freed; any thread may call it.
void returnFreedMemory();

} // namespace orvane
