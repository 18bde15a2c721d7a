#include "platform/process/Memory.h"

#include "base/Worker.h"

#include <malloc.h>

namespace orvane {

void returnFreedMemoryInBackground() {
    // Calls in a row queue there, and each after the first finds little left to do.
    static Worker trimmer("memory trim");
    trimmer.post([] { malloc_trim(0); });
}

} // namespace orvane
