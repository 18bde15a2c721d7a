// An audio file of any content, read through to its end and then from the middle.
#include "platform/audio/AudioReader.h"
#include "platform/files/FileDescriptor.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

using namespace orvane;

// Puts the input in an anonymous in-memory file, as the reader takes a descriptor, and counts any
// std::exception as an ordinary refusal.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const FileDescriptor file(memfd_create("fuzz-audio", MFD_CLOEXEC));
    // Writing leaves the offset at the end, hence the rewind.
    if (!file || write(file.get(), data, size) != ssize_t(size) || lseek(file.get(), 0, SEEK_SET) != 0)
        return 0;
    try {
        AudioReader reader(file);
        // A channel count of zero or less still gives 4096 samples; two channels give 8192.
        std::vector<float> samples(4096 * std::size_t(std::max(1, reader.format().channels)));
        std::int64_t frames = 0;
        // The cap ends a run whose few bytes decode to very long audio.
        for (std::size_t count; (count = reader.read(samples)) > 0 && frames < 10'000'000;)
            frames += std::int64_t(count);
        reader.seek(reader.frameCount() / 2);
        reader.read(samples);
    } catch (const std::exception&) {
    }
    return 0;
}
