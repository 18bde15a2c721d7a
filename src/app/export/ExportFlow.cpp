/*
 * Exports the selected recording's audio, one of its captured sources or its text to a file. Each
 * choice builds a coroutine and hands it to start(), which wraps it in run(), where failures
 * become notices and the state on show is cleared. The common path is askAndWrite(): askForFile()
 * publishes a request and waits for the dialog's answer, confirmTarget() settles the final name
 * and any replacement, and deliver() writes on another thread. Answers come back through futures
 * that are renewed for each question, before the question is published.
 */
#include "app/export/ExportFlow.h"

#include "app/Activity.h"
#include "app/Admission.h"
#include "app/LibraryBrowser.h"
#include "app/LibrarySession.h"
#include "app/Notice.h"
#include "app/QuitGate.h"
#include "app/capture/LibraryCaptures.h"
#include "base/Log.h"
#include "base/Text.h"
#include "base/Worker.h"
#include "local/capture/CaptureLibrary.h"
#include "local/export/AudioExport.h"
#include "local/export/TextExport.h"
#include "local/live/RealtimeDocuments.h"
#include "local/post/PublishedTranscripts.h"

#include <algorithm>

namespace orvane {
namespace {

constexpr std::size_t nameCharacters = 128;
constexpr std::size_t sourceNameCharacters = 100;

constexpr std::array audioFormats{AudioExportFormat::original, AudioExportFormat::m4a, AudioExportFormat::wav,
                                  AudioExportFormat::flac};

ExportRequest::Format describe(AudioExportFormat format, const std::string& ownExtension) {
    const std::string title(exportFormatTitle(format));
    // A format without a fixed extension takes the recording's own: with opus the title is
    // followed by （.opus）, and with an empty one the title stands alone.
    if (const auto extension = fileExtension(format))
        return {title, std::string(*extension)};
    return {ownExtension.empty() ? title : fmt::format("{}（.{}）", title, ownExtension), ownExtension};
}

bool hasSource(const LibraryItem& item, CaptureSourceRole role) {
    return item.sourceCapture &&
           std::ranges::any_of(item.sourceCapture->sources, [&](const auto& source) { return source.role == role; });
}

} // namespace

ExportFlow::ExportFlow(const AppContext& context, const LibraryCaptures& captures,
                       std::function<SummarySourceKind()> preferredKind)
    : context_(context), captures_(captures), preferredKind_(std::move(preferredKind)) {
    context_.quitGate.setStop(QuitWork::exporting, [this] { cancel(); });
    // What an export said is of the recording that it began with, not of the next one.
    connect(&context_.browser, &LibraryBrowser::selectionChanged, this, [this] {
        // Only a notice that still shows this flow's own text is cleared; one that something else
        // has put up since stays.
        if (told_ && context_.notice.text() == told_)
            context_.notice.clear();
        told_.reset();
    });
}

void ExportFlow::tell(std::string text) {
    told_ = text;
    context_.notice.show(std::move(text));
}

void ExportFlow::chooseExport(SummaryExportFormat format) {
    const auto item = context_.browser.selectedItem();
    if (!item || !canExport(context_.activity.facts()))
        return;
    start(format == SummaryExportFormat::audio
              ? exportRecordingAudio(item)
              : exportText(item, preferredKind_(), format == SummaryExportFormat::markdown),
          exportFailureLabel);
}

bool ExportFlow::canExportSource() const {
    const ActivityFacts& facts = context_.activity.facts();
    return facts.storageAvailable && !facts.isExporting && !facts.isMutating && !facts.showDeleted;
}

void ExportFlow::chooseSourceExport(CaptureSourceRole role) {
    const auto item = context_.browser.selectedItem();
    if (!item || !canExportSource() || !hasSource(*item, role))
        return;
    const bool microphone = role == CaptureSourceRole::microphone;
    ExportRequest request(microphone ? "导出独立麦克风音频" : "导出独立系统音频",
                          {describe(AudioExportFormat::m4a, {})}, item->recording.title, sourceNameCharacters,
                          microphone ? "-麦克风" : "-系统音频");
    // The closure holds what it needs by value, as it runs on another thread that may outlast the
    // coroutine after a cancel. Only one format is offered, so the index is ignored.
    const Write write = [captures = captures_.library(), id = item->id(), role](auto, const ExportDelivery& delivery) {
        const auto input = captures->sourceExportInput(id, role);
        delivery.copyVerified(input.handle, input.fingerprint, input.byteCount);
        return AudioExportReport();
    };
    start(askAndWrite(std::move(request), write), sourceExportFailureLabel);
}

void ExportFlow::start(Task<> body, FailureLabel failureLabel) {
    // isExporting is held from here, before the job is spawned, so canExportSource() refuses a
    // second export at once.
    job_ = spawnLogged(context_.executor,
                       run(std::move(body), failureLabel, context_.activity.hold(&ActivityFacts::isExporting)));
}

Task<> ExportFlow::run(Task<> body, FailureLabel failureLabel, ScopeExit exporting) {
    try {
        co_await std::move(body);
    } catch (const std::exception& error) {
        // A cancel is not logged as a failure, but the user is still told how the export ended.
        if (!isCancelled(error))
            logWarning("export", "an export failed: {}", error.what());
        tell(failureLabel(error));
    }
    // A cancel can end the body while a question or the progress is still on show, so all three
    // are cleared here. The hold goes before the one notify(), so observers see the export
    // entirely over.
    request_.reset();
    fileToReplace_.reset();
    exportProgress_.reset();
    exporting.reset();
    notify();
}

Task<> ExportFlow::exportText(LibraryItemPtr item, SummarySourceKind kind, bool markdown) {
    const auto document = co_await context_.session.run([=](const LocalLibrary& library) {
        // The list may hold only the outline of the transcript, which is read whole here.
        Recording recording = item->recording;
        if (item->postOutline)
            recording.postTranscript = SharedChunks(postDocuments(library, recording.id));
        if (item->liveOutline)
            recording.realtimeTranscript = realtimeDocuments(library, recording.id);
        return TextExport::prepare(library, std::move(recording), kind);
    });
    if (!document) {
        tell("这条录音还没有可导出的转写文字");
        co_return;
    }
    const auto format = markdown ? ExportRequest::Format{"Markdown", "md"} : ExportRequest::Format{"TXT", "txt"};
    // std::function needs a copyable closure, and this one is copied again on its way to the
    // thread; the shared_ptr lets the copies use the one prepared document.
    co_await askAndWrite(ExportRequest("导出纪要与转写原文", {format}, item->recording.title, nameCharacters),
                         [document = std::make_shared<TextExport>(*std::move(document)), markdown,
                          library = context_.session.library()](auto, const ExportDelivery& delivery) {
                             document->write(*library, markdown, delivery);
                             return AudioExportReport();
                         });
}

Task<> ExportFlow::exportRecordingAudio(LibraryItemPtr item) {
    const auto ownExtension = co_await context_.session.run(
        [id = item->id()](const LocalLibrary& library) { return originalExtension(library, id); });
    // A form that cannot hold the recording's channels is not offered, rather than fail once it is chosen.
    std::vector<AudioExportFormat> offered;
    // Parallel to offered: the dialog answers with an index into formats, which is then looked up
    // in offered. Where only M4A is left out, index 1 means WAV, though it is M4A in audioFormats.
    std::vector<ExportRequest::Format> formats;
    // Without metadata the channels are unknown, and no format is held back.
    for (const auto format : audioFormats)
        if (!item->local.metadata || holdsChannels(format, *item->local.metadata)) {
            offered.push_back(format);
            formats.push_back(describe(format, ownExtension));
        }
    co_await askAndWrite(ExportRequest(item->sourceCapture ? "导出居中混音音频" : "导出原音频", std::move(formats),
                                       item->recording.title, nameCharacters),
                         [library = context_.session.library(), id = item->id(),
                          offered](std::size_t format, const ExportDelivery& delivery) {
                             return exportAudio(*library, id, offered.at(format), delivery);
                         });
}

Task<std::optional<ExportFlow::Answer>> ExportFlow::askForFile(const ExportRequest& request) {
    const auto choosing = context_.activity.hold(&ActivityFacts::choosingExportTarget);
    // A fresh future must be in place before observers hear of the request, or the dialog's answer
    // could go to the one that an earlier request has used up.
    answer_ = {};
    request_ = request;
    notify();
    auto answer = co_await answer_.cancellable();
    request_.reset();
    notify();
    co_return answer;
}

Task<> ExportFlow::askAndWrite(ExportRequest request, Write write) {
    const auto answer = co_await askForFile(request);
    if (!answer)
        co_return;
    const auto target = co_await confirmTarget(request, *answer);
    if (!target)
        co_return;

    const std::string name = target->path().filename();
    const auto report = co_await deliver(
        *target, [write, format = answer->format](const ExportDelivery& delivery) { return write(format, delivery); });
    tell(report.clippedSamples > 0
             ? fmt::format("已导出到“{}”；{} 个采样超出满刻度，已被削平，以“原始文件”导出可保留它们", name,
                           report.clippedSamples)
             : fmt::format("已导出到“{}”", name));
}

Task<std::optional<ExportTarget>> ExportFlow::confirmTarget(const ExportRequest& request, const Answer& answer) {
    const auto name = request.nameInFormat(answer.file.filename().string(), answer.format);
    const auto progress = fmt::format("正在导出“{}”…", name);
    // The folder chosen may be one that is slow to answer, as on a network mount: the export is under way, and can be
    // cancelled where it is shown, from the moment that it is looked at.
    set(exportProgress_, progress);
    auto target = co_await runUnlessHeld(
        [chosen = answer.file.parent_path() / name](std::stop_token) { return ExportTarget::confirm(chosen); });
    // The dialog asks about the name as it was chosen. If talk became talk.txt and a talk.txt
    // exists, nobody has agreed to replace it yet, so the user is asked here; an unchanged name is
    // left to the dialog's own question.
    const bool replacesUnasked = name != answer.file.filename() && !target.isStill(std::nullopt);
    if (replacesUnasked) {
        set(exportProgress_, std::nullopt);
        if (!co_await askToReplace(name))
            co_return std::nullopt;
        set(exportProgress_, progress);
    }
    co_return target;
}

Task<AudioExportReport> ExportFlow::deliver(ExportTarget target,
                                            std::function<AudioExportReport(const ExportDelivery&)> write) {
    // A folder that never answers, as on a network mount whose server is away, is left to the write's thread once the
    // user has cancelled; the write then sees its stop and removes what it staged whenever the folder answers. Where
    // it could not keep the file that it replaced by then, the window takes back what it said of the cancel.
    const Future<bool> replacedOnCancel;
    try {
        co_return co_await runUnlessHeld([target = std::move(target), write = std::move(write),
                                          library = context_.session.library()->paths(),
                                          replacedOnCancel](std::stop_token stop) {
            bool replaced = false;
            // Runs on return and on throw alike, once replaced has its final value, so
            // tellIfReplacedLate() gets its answer when the write ends. It must be declared after
            // replaced, which it reads while being destroyed.
            const ScopeExit ended([&] { replacedOnCancel.resolve(replaced); });
            try {
                return write(ExportDelivery(target, library, std::move(stop)));
            } catch (const std::exception& error) {
                // The error is noted and passed on: where the write is still awaited, it reaches
                // run() and its failure label in the ordinary way.
                replaced = isError(error, AudioExportError::replacedOnCancel);
                throw;
            }
        });
    } catch (const LeftWaiting&) {
        // A job of its own, since job_ ends with the exception thrown on below, while the write's
        // thread may go on long after.
        lateWord_ = spawnLogged(context_.executor, tellIfReplacedLate(replacedOnCancel));
        throw;
    }
}

Task<> ExportFlow::tellIfReplacedLate(Future<bool> replacedOnCancel) {
    // What run() told of the cancel is corrected if it is still the last word, or if a change of
    // selection has emptied told_. After a later export's word, this stays silent.
    if (!co_await replacedOnCancel.cancellable())
        co_return;
    // Unless a later export has told something since.
    if (!told_ || *told_ == exportFailureLabel(LeftWaiting()))
        tell(exportFailureLabel(Error(AudioExportError::replacedOnCancel)));
}

Task<bool> ExportFlow::askToReplace(std::string name) {
    const auto choosing = context_.activity.hold(&ActivityFacts::choosingExportTarget);
    replace_ = {};
    set(fileToReplace_, std::move(name));
    // If a cancel ends this wait with an exception, the name is still set, and run() clears it.
    const bool replace = co_await replace_.cancellable();
    set(fileToReplace_, std::nullopt);
    co_return replace;
}

} // namespace orvane
