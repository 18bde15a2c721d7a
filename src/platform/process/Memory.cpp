#include "platform/process/Memory.h"

#include "base/Worker.h"

#include <malloc.h>

namespace orvane {

void returnFreedMemoryInBackground() {
    // Calls in a row queue there, and each after the first finds little left to do. It is never destroyed: work that
    // other workers still run while the program ends may call this after every static object has gone.
    static Worker& trimmer = *new Worker("memory trim");
    trimmer.post([] { malloc_trim(0); });
}

} // namespace orvane
