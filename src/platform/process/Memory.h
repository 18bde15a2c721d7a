#pragma once

namespace orvane {

// Gives the system back the pages that freed memory leaves inside the allocator's heaps. The allocator keeps them for
// later allocations, in a heap for each thread that ever allocated, so after a long job a process stays as large as
// at its busiest. It takes a few milliseconds for every hundred megabytes freed, so it runs on a thread of its own:
// this comes back at once, and the memory goes back soon after. Any thread may call it.
//
// Every call runs on that one thread. The allocator's trim is not safe to run on two threads at once before its heaps
// are set up, which is how a build whose allocator is a sanitizer's always finds them.
void returnFreedMemoryInBackground();

} // namespace orvane
