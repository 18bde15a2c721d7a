/*
 * Turns the state of consents and jobs into the words that the views show. The functions keep no
 * state; those for a consent choose by its route: a local model, the managed service, or another
 * service from the configuration. Positions come in as frames and pass through secondsOf() before
 * they are formatted as times.
 */
#include "ui/post/PostTexts.h"

#include "app/library/LibraryItem.h"
#include "core/library/TimeFormatting.h"
#include "core/live/SystemSpeechLocale.h"
#include "core/post/GeminiPostProtocol.h"

namespace orvane {
namespace {

double secondsOf(std::int64_t frames) {
    return static_cast<double>(frames) / PCM16WAV::sampleRate;
}

} // namespace

std::string_view localPostEngineName(const LocalPostModel& model) {
    return model.model ? displayName(*model.model) : systemRecognizerName;
}

std::string localPostModelName(const LocalPostModel& model) {
    if (model.model)
        return std::string(displayName(*model.model));
    return fmt::format("{} · {}", systemRecognizerName, SystemSpeechLocale::displayName(model.locale));
}

std::string_view consentTitle(const PostConsent& consent) {
    if (!consent.localModel())
        return "发送音频进行录后转写？";
    return consent.canChooseModel() ? "选择本次转写模型" : "本机转写模型不可用";
}

std::string consentModelName(const PostConsent& consent) {
    if (consent.managedIdentity)
        return "Orvane 托管 · Gemini";
    return consent.localModel() ? localPostModelName(*consent.localModel()) : consent.configuration.fields().model;
}

std::string consentRangeText(const PostConsent& consent) {
    // A missing start counts as 0, the whole audio. With a start at 180 s and a duration of 400 s,
    // the text names 03:00 and the 220 s left; a start past the end leaves 0, not a negative time.
    const double start = secondsOf(consent.confirmedStart.value_or(0));
    if (start <= 0)
        return TimeFormatting::duration(consent.duration) + (consent.earlierJob() ? " · 从头重新发送" : " · 全部音频");
    return fmt::format("从 {} 至结尾 · 仅未完成区间（{}）", TimeFormatting::timestamp(start),
                       TimeFormatting::duration(std::max(consent.duration - start, 0.0)));
}

std::string consentDisclosure(const PostConsent& consent) {
    // A local model is not looked at here, so the text fits only consents that send audio.
    if (!consent.configuration.fields().usesGeminiChunks())
        return "音频将发送到上述地址，可能产生供应商费用。分段边界可能损失上下文。";
    if (consent.managedIdentity)
        return fmt::format("确认后，音频和填写的名单将由上述 Orvane 托管服务中转至 Gemini。"
                           "整段 M4A 可能包含文件元数据。临时音频用完即删，删除失败由服务端重试。"
                           "转写正文仅返回本机保存。每段最多 30 分钟，成功后扣除账号时长。"
                           "达到输出上限的片段不扣时长，最多自动缩片重试 {} 次。",
                           GeminiPostProtocol::maximumReductions);
    return fmt::format("音频和填写的名单将发送至上述服务，可能产生费用。整段 M4A 可能包含文件元数据。"
                       "大文件会临时上传，结束后尝试删除，失败时在下次使用同一凭据和服务转写时重试删除。"
                       "每段最多 30 分钟，说话人编号可能跨段变化。"
                       "达到输出上限时，本任务最多自动缩短分段重试 {} 次，可能重复计费。",
                       GeminiPostProtocol::maximumReductions);
}

std::string postPositionText(std::int64_t frames, std::int64_t totalFrames) {
    return TimeFormatting::timestamp(secondsOf(frames)) + " / " + TimeFormatting::timestamp(secondsOf(totalFrames));
}

std::optional<std::string> postSavedText(const LibraryItem& item, const PostJobSnapshot& job) {
    const auto fromJob = [&job](const PostChunkText& chunk) { return chunk.origin.jobID == job.id; };
    // A failed job with completed frames is reported without a look at the transcript; only a
    // cancelled one needs a chunk of its own there, and a single chunk is enough.
    if (job.recordingID != item.id() || job.completedFrames <= 0 ||
        (job.status == PostJobStatus::cancelled && !std::ranges::any_of(item.recording.postTranscript, fromJob)))
        return std::nullopt;
    return "已保存 " + postPositionText(job.completedFrames, job.totalFrames);
}

std::string_view postRetryLabel(const std::optional<PostJobSnapshot>& job, std::optional<ManagedFailure> failure) {
    // Tested before the failure, so a cancelled job reads as one to continue, whatever failure is
    // on record.
    if (job && job->status == PostJobStatus::cancelled)
        return "继续转写";
    return !failure || isRetryable(*failure) ? "重试转写" : "重新确认";
}

std::string postHeading(const LibraryItem& item, const std::optional<PostJobSnapshot>& job) {
    const auto& shown = item.providerSpeakerPresentation;
    // The engine is named only if this very job published what is shown and is complete; a
    // transcript from another job gets the plain heading.
    if (!job || !shown || shown->publication.scope().publishedJobID != job->id ||
        job->status != PostJobStatus::complete)
        return "录后转写";
    const auto& local = job->configuration.fields().localPost;
    return fmt::format("录后转写 · {}", local ? localPostEngineName(*local) : "云端");
}

} // namespace orvane
