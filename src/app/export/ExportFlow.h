#pragma once

#include "app/AppContext.h"
#include "app/Observable.h"
#include "app/export/ExportRequest.h"
#include "app/library/LibraryItem.h"
#include "base/Job.h"
#include "core/speakers/SpeakerAnalysis.h"
#include "core/summary/SummaryExport.h"
#include "local/export/AudioExport.h"

#include <filesystem>

namespace orvane {

class ExportDelivery;
class ExportTarget;
class LibraryCaptures;
class SpeakerController;

// Writes the selected recording's audio or text to a file of the user's choice, one export at a time. An export keeps
// to the recording that it began with, and ends in a notice unless the user backs out.
class ExportFlow : public Observable {
public:
    // `preferredKind` gives the transcript that the user has chosen to see.
    ExportFlow(const AppContext& context, const LibraryCaptures& captures,
               std::function<SummarySourceKind()> preferredKind);

    // Both do nothing when the export is not possible now.
    void chooseExport(SummaryExportFormat format);
    void chooseSourceExport(CaptureSourceRole role);
    bool canExportSource() const;
    // The names of the selected recording's speakers, from the analysis on show, which must still be the published
    // one when the file is written.
    void chooseSpeakerExport(const SpeakerController& speaker);
    void cancel() { job_.cancel(); }

    struct Answer {
        std::filesystem::path file;
        std::size_t format = 0;
    };
    // Present while the save dialog is wanted. No answer ends the export silently.
    const std::optional<ExportRequest>& request() const { return request_; }
    void answer(std::optional<Answer> answer) { answer_.resolve(std::move(answer)); }

    // The name of a file that is in the way, and that the dialog has not asked about, because the name got its
    // extension afterwards.
    const std::optional<std::string>& fileToReplace() const { return fileToReplace_; }
    void answerReplace(bool replace) { replace_.resolve(replace); }

    // Present while the file is written.
    const std::optional<std::string>& exportProgress() const { return exportProgress_; }

private:
    // Blocks.
    using Write = std::function<AudioExportReport(std::size_t format, const ExportDelivery&)>;
    using FailureLabel = std::string (*)(const std::exception&);

    void start(Task<> body, FailureLabel failureLabel);
    // Shows `text` until another recording is selected.
    void tell(std::string text);
    Task<> run(Task<> body, FailureLabel failureLabel, ScopeExit exporting);
    Task<> exportText(LibraryItemPtr item, SummarySourceKind kind, bool markdown);
    Task<> exportRecordingAudio(LibraryItemPtr item);
    Task<> exportSpeakers(const SpeakerController& speaker, Uuid id, SpeakerAnalysisToken token);
    Task<> askAndWrite(ExportRequest request, Write write);
    // Offers `request` to the file dialog and waits for its answer; none when it was dismissed.
    Task<std::optional<Answer>> askForFile(const ExportRequest& request);
    // The file that `answer` names once it has its format's extension; none when that name is taken by a file that
    // the user would not replace.
    Task<std::optional<ExportTarget>> confirmTarget(const ExportRequest& request, const Answer& answer);
    Task<bool> askToReplace(std::string name);
    // Calls `write` with a delivery to `target` on a thread of its own, which a cancel leaves where the folder does
    // not answer.
    Task<AudioExportReport> deliver(ExportTarget target, std::function<AudioExportReport(const ExportDelivery&)> write);
    // Once a write that a cancel left waiting has ended, says so where it replaced its target after all.
    Task<> tellIfReplacedLate(Future<bool> replacedOnCancel);

    const AppContext context_;
    const LibraryCaptures& captures_;
    const std::function<SummarySourceKind()> preferredKind_;
    Job<> job_;
    Job<> lateWord_;
    std::optional<ExportRequest> request_;
    Future<std::optional<Answer>> answer_;
    std::optional<std::string> fileToReplace_;
    Future<bool> replace_;
    std::optional<std::string> exportProgress_;
    std::optional<std::string> told_; // The notice that the last export showed.
};

} // namespace orvane
