#pragma once

namespace orvane {

// Gives the system back the pages that freed memory leaves inside the allocator's heaps. The allocator keeps them for
// later allocations, in a heap for each thread that ever allocated, so after a long job a process stays as large as
// at its busiest. It takes a few milliseconds for every hundred megabytes freed, and waits for any thread that frees
// meanwhile; any thread may call it.
void returnFreedMemory();

// The same on a thread of its own, for a caller that must not wait: the window's, at the end of a job. It comes back
// at once, and the memory goes back soon after.
void returnFreedMemoryInBackground();

} // namespace orvane
