#include "platform/process/Memory.h"

#include "base/Worker.h"

#include <malloc.h>

namespace orvane {

void returnFreedMemory() {
    malloc_trim(0);
}

void returnFreedMemoryInBackground() {
    // One thread for every caller: calls in a row queue there, and each after the first finds little left to do.
    static Worker trimmer("memory trim");
    trimmer.post([] { returnFreedMemory(); });
}

} // namespace orvane
