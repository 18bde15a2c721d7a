/*
 * Reads the free space of a folder's file system, and turns it and the byte rate into the minutes
 * left above the reserve.
 */
#include "local/capture/CaptureSpace.h"

#include "platform/files/Files.h"

namespace orvane {

CaptureSpace CaptureSpace::volume(Path folder) {
    return {[folder = std::move(folder)]() -> std::optional<std::int64_t> {
        try {
            // Opened anew for each reading, so a folder that was away is read again once it is
            // back.
            return availableSpace(FileDescriptor::open(folder, O_RDONLY | O_DIRECTORY));
        } catch (const std::system_error&) {
            return std::nullopt;
        }
    }};
}

CaptureSpace::Status CaptureSpace::status(std::optional<std::int64_t> available, double bytesPerSecond) {
    constexpr double warningMinutes = 30;
    // Checked before the rate, so a reached reserve counts as exhausted even when the rate is
    // zero.
    if (available && *available <= reserve)
        return {.remainingMinutes = 0, .exhausted = true};
    if (!available || bytesPerSecond <= 0)
        return {};
    // At 192,000 bytes a second, 1,115,200,000 free bytes leave 115,200,000 above the reserve,
    // which is 10 minutes. With 2,000,000,000 free it is about 86, so no figure is given.
    const double minutes = static_cast<double>(*available - reserve) / bytesPerSecond / 60;
    return minutes < warningMinutes ? Status{static_cast<int>(minutes)} : Status{};
}

} // namespace orvane
