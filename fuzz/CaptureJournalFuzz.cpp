// The journals that a recording in progress leaves in the library, as the next launch reads them back.
#include "core/capture/CaptureManifest.h"
#include "core/capture/SourceArchiveManifest.h"

using namespace orvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The id of the seeds, so that the fuzzer starts from journals that are read whole.
    static const Uuid id = *Uuid::parse("6F3C2A10-8B1D-4E2F-9A3B-0C1D2E3F4A5B");
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    try {
        CaptureManifest::decode(bytes, id);
    } catch (const std::exception&) {
    }
    try {
        SourceArchiveManifest::decode(bytes);
    } catch (const std::exception&) {
    }
    return 0;
}
