#include "platform/process/Memory.h"

#include <malloc.h>

namespace orvane {

void returnFreedMemory() {
    malloc_trim(0);
}

} // namespace orvane
