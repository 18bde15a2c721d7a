#pragma once

#include "app/post/PostConsent.h"
#include "core/hosted/ManagedFailure.h"
#include "core/post/PostJobSnapshot.h"

// The wording of the transcription of finished recordings.
namespace orvane {

struct LibraryItem;

std::string_view localPostEngineName(const LocalPostModel& model);
// The same, with the language of the system's recognizer.
std::string localPostModelName(const LocalPostModel& model);

std::string_view consentTitle(const PostConsent& consent);
std::string consentModelName(const PostConsent& consent);
// The part of the audio that will be processed.
std::string consentRangeText(const PostConsent& consent);
// What becomes of the audio that is sent, and what it may cost.
std::string consentDisclosure(const PostConsent& consent);

// Two counts of frames, as "03:00 / 06:40".
std::string postPositionText(std::int64_t frames, std::int64_t totalFrames);
// What of `job` the item's transcript keeps, as "已保存 03:00 / 06:40". Nothing where the job kept no text, or where it
// was cancelled and the transcript shown is that of an earlier job, which then is all that stays.
std::optional<std::string> postSavedText(const LibraryItem& item, const PostJobSnapshot& job);
std::string_view postRetryLabel(const std::optional<PostJobSnapshot>& job, std::optional<ManagedFailure> failure);
// Where the item's transcript came from, as far as `job` tells.
std::string postHeading(const LibraryItem& item, const std::optional<PostJobSnapshot>& job);

} // namespace orvane
