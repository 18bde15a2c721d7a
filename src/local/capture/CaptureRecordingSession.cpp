/*
 * Titles a capture by its start to the minute, without the year.
 */
#include "local/capture/CaptureRecordingSession.h"

namespace orvane {

std::string captureTitle(Date start) {
    return "录音 " + formatDate(start, "M月d日 HH:mm");
}

} // namespace orvane
