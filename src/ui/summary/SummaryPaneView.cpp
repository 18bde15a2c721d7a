/*
 * Assembles the summary tab of a recording and adds the list of unfinished summaries to the
 * sidebar. A task banner stays above a scrolling column with the empty state, the stored summary,
 * the finished stages of an incomplete job and the source controls. The banner and the first three
 * of these each observe their models and work out their own visibility and content again, so none
 * calls another. The empty state and the stored summary exclude each other, as both test
 * `storedSummary`. `makeFactsView` serves complete and incomplete jobs and decides whether to-dos
 * can be ticked.
 */
#include "ui/summary/SummaryPaneView.h"

#include "app/playback/PlaybackController.h"
#include "app/providers/SettingsPage.h"
#include "app/speakers/SpeakerController.h"
#include "app/summary/StoredSummaries.h"
#include "ui/shell/RecordingDetail.h"
#include "ui/summary/SummaryFactsView.h"
#include "ui/summary/SummarySourceControls.h"
#include "ui/summary/UnfinishedSummaryList.h"

namespace orvane {
namespace {

constexpr int largeButtonHeight = 34;

// Being busy with a cancel that is not yet saved does not count as running, so the banner's
// spinner stops.
bool isRunning(const SummaryController& controller) {
    return controller.busy() && !controller.cancelUnsaved();
}

// A job names its own recording; without one the controller's owner stands in. With neither, the
// comparison is with an empty optional and gives false, so the task belongs to no recording.
bool ownsTask(const SummaryController& controller, const Uuid& recordingID) {
    const auto& job = controller.job();
    return (job ? job->manifest.recordingID : controller.ownerRecordingID()) == recordingID;
}

std::string_view emptyTitle(const SummaryController& controller, const Uuid& recordingID) {
    if (!ownsTask(controller, recordingID))
        return "暂无纪要";
    // The first match wins, so a cancel in progress hides that work is still running, and an
    // unsaved cancel is told before the more general unfinished state.
    return controller.cancelling()      ? "正在取消纪要"
           : isRunning(controller)      ? "正在生成纪要"
           : controller.cancelUnsaved() ? "取消尚未保存"
           : controller.pendingJobID()  ? "纪要未完成"
                                        : "暂无纪要";
}

// What the empty state says and offers below its title.
struct Advice {
    enum class Offer { nothing, configure, wait, generate };

    std::string_view text;
    Offer offer = Offer::nothing;
};

// The first obstacle that holds gives the advice, so with neither a language model nor a
// transcript the user is first told to configure the model. An empty result leaves the title
// alone, and generating is offered once no obstacle is left.
Advice adviceFor(const RecordingDetail& detail, const SummaryRequests& requests) {
    const SummaryController& controller = requests.summary();
    if (!detail.canProcess())
        return {};
    if (!requests.hasLanguageModel())
        return {"配置语言模型后可生成纪要", Advice::Offer::configure};
    if (!requests.summaryPreview() && requests.summaryPreviewLoading())
        return {"正在读取转写…", Advice::Offer::wait};
    if (!requests.summaryPreview())
        return {detail.item()->hasTranscript() ? "所选来源没有完整转写，可在下方切换来源" : "转写完成后可生成纪要"};
    if (controller.sourceLocked())
        return {};
    // While another job holds the transcript the banner offers no retry, and says what it waits for.
    if (ownsTask(controller, detail.id()) && controller.pendingJobID())
        return {requests.retryWaitReason() ? "可先取消上方未完成的纪要，或等待后重试"
                                           : "请先重试或取消上方未完成的纪要"};
    return {{}, Advice::Offer::generate};
}

QWidget* taskBanner(const RecordingDetail& detail, SummaryRequests& requests) {
    SummaryController& controller = requests.summary();
    auto* spinner = new Spinner(14);
    auto* message = new Label({}, type::banner, tone::secondaryInk);
    auto* visit = new Button("前往查看", Button::Role::link, [&requests] { requests.returnToSummaryOwner(); });
    auto* retry = new Button("重试", Button::Role::link, [&requests] { requests.retrySummary(); });
    auto* cancel = new Button("取消", Button::Role::link, [&controller] { controller.cancel(); });
    retry->tip("确认后重试未完成阶段");
    cancel->tip("取消纪要，保留原文与已完成阶段");
    QWidget* banner =
        box(column(0, {readingColumn(new StatusBanner({spinner, grow(message), visit, retry, cancel}))}, {0, 0, 0, 6}));
    // The widget pointers are copied, since the locals are gone when the observer runs later;
    // `detail`, `requests` and `controller` stay references and must outlive the banner.
    observe(banner, detail.sources({&requests}), [=, &detail, &requests, &controller] {
        const Uuid id = detail.id();
        // A missing owner counts as this recording, so a task is foreign when another recording is
        // actually named. An open consent also keeps it from being called foreign.
        const bool foreign =
            controller.sourceLocked() && controller.ownerRecordingID().value_or(id) != id && !controller.consent();
        const bool own = ownsTask(controller, id) && (controller.busy() || controller.pendingJobID());
        // A notice that names no recording is shown whichever one is open; a notice about another
        // recording is dropped.
        const auto notice = controller.noticeRecordingID().value_or(id) == id ? controller.notice() : std::nullopt;
        const bool running = isRunning(controller);
        setShownKeepingFocus(banner, detail.canProcess() && (foreign || own || notice));
        spinner->setVisible(running);
        // A notice replaces the status text. Without one, a foreign task that is not running reads
        // "另一条录音的纪要未完成". For an own task the reason for waiting is then added to whichever text
        // was picked.
        std::string text = notice.value_or(foreign ? (running ? "正在处理另一条录音的纪要" : "另一条录音的纪要未完成")
                                                   : (running ? "正在生成纪要" : "纪要未完成"));
        if (const auto wait = own ? requests.retryWaitReason() : std::nullopt)
            text += "；" + *wait;
        message->setText(text);
        setShownKeepingFocus(visit, foreign);
        setShownKeepingFocus(retry, own && requests.canRetrySummary());
        setShownKeepingFocus(cancel, own);
        setEnabledKeepingFocus(cancel, !controller.cancelling());
    });
    return banner;
}

QWidget* emptyState(const Workbench& workbench, const RecordingDetail& detail, const SummaryRequests& requests,
                    Button* generate) {
    auto* title = (new Label({}, {16, QFont::Medium}))->centered();
    auto* spinner = new Spinner(14);
    auto* hint = (new Label({}, type::body, tone::secondaryInk))->lines(1);
    auto* configure = new Button("配置语言模型", Button::Role::prominent,
                                 [&workbench] { workbench.openSettingsAt(SettingsPage::summary); });
    for (Button* button : {configure, generate})
        button->setFixedSize(button->sizeHint().width() + 12, largeButtonHeight);
    QWidget* empty = box(column(14,
                                {centered(new SymbolView("doc.text", 30, tone::accent)), title,
                                 row(6, {stretch, spinner, hint, stretch}), centered(configure), centered(generate)},
                                padding(0, 56)));
    observe(empty, detail.sources({&requests}), [=, &detail, &requests] {
        const Advice advice = adviceFor(detail, requests);
        setShownKeepingFocus(empty, !detail.item()->storedSummary);
        title->setText(emptyTitle(requests.summary(), detail.id()));
        hint->showText(advice.text);
        spinner->setVisible(advice.offer == Advice::Offer::wait);
        setShownKeepingFocus(configure, advice.offer == Advice::Offer::configure);
        setShownKeepingFocus(generate, advice.offer == Advice::Offer::generate);
    });
    return empty;
}

// The manifest and the job's id are copied into the actions, so these do not depend on `job`
// staying alive. For an incomplete job `setDone` stays empty, and SummaryFactRow then shows to-dos
// as plain text without a box.
SummaryFactsView* makeFactsView(const SummaryJob& job, std::vector<SummaryFact> facts, StoredSummaries& stored) {
    SummaryReading::Actions actions{[&stored, manifest = job.manifest](const SummaryReference& reference) {
        stored.seekSummaryReference(reference, manifest);
    }};
    if (job.status == SummaryJobStatus::complete)
        actions.setDone = [&stored, id = job.id](const SummaryFact& fact, bool done) {
            stored.setDone(id, fact.id, done);
        };
    return new SummaryFactsView(job.manifest, std::move(facts), std::move(actions));
}

class StoredSummaryView : public QWidget {
public:
    StoredSummaryView(const RecordingDetail& detail, const SummaryModels& models) : detail_(detail), models_(models) {
        setLayout(column(28, {outdated_->symbol("clock.arrow.circlepath")}));
        observe(this, detail.sources({&models.playback}), [this] { refresh(); });
        // A separate observer, so that a speaker change drops the roster while the one above,
        // which also follows playback, keeps it.
        observe(this, {&models.speaker}, [this] {
            roster_.reset();
            refresh();
        });
    }

private:
    // Made again only when the analysis or the recording changes, so that following playback redraws no quote.
    const std::shared_ptr<const MeetingSpeakers>& roster() {
        const auto& analysis = models_.speaker.snapshot();
        // A null roster is not kept as an answer: it is looked up again at each call until an
        // analysis yields one.
        if (!roster_ || rosterOf_ != detail_.id()) {
            const auto made = analysis ? MeetingSpeakers::of(*analysis, detail_.id()) : std::nullopt;
            roster_ = made ? std::make_shared<const MeetingSpeakers>(*made) : nullptr;
            rosterOf_ = detail_.id();
        }
        return roster_;
    }

    void refresh() {
        const LibraryItemPtr& item = detail_.item();
        const auto& job = item->storedSummary;
        setShown(this, bool(job));
        if (!job)
            return;
        // `exchange` stores the new id and yields the old one, so the view is made once for as
        // long as the job stays the same. It keeps its own manifest and facts, which is why
        // another job needs another view. The first time the old id is empty and `delete` gets a
        // null pointer, which does nothing.
        if (std::exchange(shownJob_, job->id) != job->id) {
            delete facts_;
            facts_ = makeFactsView(*job, job->facts(), models_.stored);
            layout()->addWidget(facts_);
        }
        outdated_->setVisible(item->summaryIsStale && detail_.canProcess());
        facts_->present(
            {item, item->summaryIsStale, job->done, detail_.canProcess(), models_.playback.available(), roster()},
            models_.playback.snapshot());
    }

    const RecordingDetail& detail_;
    const SummaryModels models_;
    std::optional<Uuid> shownJob_;
    Label* outdated_ = new Label("转写已更新，这份纪要基于旧内容", type::body, tone::secondaryInk);
    SummaryFactsView* facts_ = nullptr;
    std::shared_ptr<const MeetingSpeakers> roster_;
    Uuid rosterOf_;
};

// The stages that an unfinished job already has. They count as stale until the library has said otherwise.
class PartialStagesView : public QWidget {
public:
    PartialStagesView(const RecordingDetail& detail, const SummaryModels& models) : detail_(detail), models_(models) {
        toggle_->tone(tone::secondaryInk);
        setLayout(column(12, {leading(toggle_), stagesBox_}));
        observe(this, detail.sources({&models.requests, &models.playback}), [this] { refresh(); });
    }

private:
    void refresh() {
        const auto& job = models_.requests.summary().job();
        // A stage with an empty list of facts does not count, so a job whose results are all empty
        // keeps this view hidden.
        const bool partial =
            job && job->manifest.recordingID == detail_.id() && job->status != SummaryJobStatus::complete &&
            std::ranges::any_of(job->results, [](const auto& result) { return !result.second.empty(); });
        setShown(this, partial);
        if (!partial)
            return;
        // Another job starts folded and without stage views. Its source is checked when it is
        // unfolded, as `checked_` is empty again.
        if (std::exchange(shownJob_, job->id) != job->id)
            reset();
        toggle_->symbol(expanded_ ? "chevron.down" : "chevron.right");
        stagesBox_->setVisible(expanded_);
        if (expanded_)
            showStages(*job);
    }

    void reset() {
        for (const auto& [id, view] : std::exchange(stages_, {}))
            delete view;
        expanded_ = false;
        checked_.reset();
    }

    void showStages(const SummaryJob& job) {
        // A new item asks for one check of the source, and not before the stages are unfolded. The
        // answer's own `refresh` comes back here with `checked_` unchanged, so it does not start
        // another check.
        if (std::exchange(checked_, detail_.item()) != detail_.item())
            checkSource(job);
        for (const SummaryStage& stage : job.graph) {
            const auto facts = job.results.find(stage.id);
            if (facts == job.results.end() || facts->second.empty())
                continue;
            // `operator[]` inserts a null pointer for a stage not seen before, so its view is made
            // once and later passes just present new state to it.
            SummaryFactsView*& view = stages_[stage.id];
            if (!view)
                stagesBox_->layout()->addWidget(view = makeFactsView(job, facts->second, models_.stored));
            // The fields left out concern ticking and speakers; the job is not complete, so its
            // to-dos have no boxes to fill.
            view->present({.item = checked_, .stale = !current_, .playerAvailable = models_.playback.available()},
                          models_.playback.snapshot());
        }
    }

    void checkSource(const SummaryJob& job) {
        // Cleared before the call, so that the stages count as stale until the answer comes and an
        // immediate answer is not overwritten.
        current_ = false;
        models_.stored.checkSource(job.manifest, this, [this, id = job.id, item = checked_](bool current) {
            // By the time an answer comes the job or the item may have changed; it is then about
            // something else and is dropped.
            if (shownJob_ == id && checked_ == item) {
                current_ = current;
                refresh();
            }
        });
    }

    const RecordingDetail& detail_;
    const SummaryModels models_;
    std::optional<Uuid> shownJob_;
    bool expanded_ = false;
    // The item that `current_` is about.
    LibraryItemPtr checked_;
    bool current_ = false;
    std::map<std::string, SummaryFactsView*> stages_;
    QWidget* stagesBox_ = box(column(24));
    Button* toggle_ = new Button("已完成阶段 · 尚未形成完整纪要", Button::Role::plain, [this] {
        expanded_ = !expanded_;
        refresh();
    });
};

QWidget* summaryPane(const Workbench& workbench, const RecordingDetail& detail, const SummaryModels& models) {
    // The controls stand last in the column but are made first, as they make the generate button
    // that the empty state shows.
    auto* controls = new SummarySourceControls(detail, models.requests);
    Button* generate = controls->makeGenerateButton("生成纪要", Button::Role::prominent);
    QWidget* content =
        box(column(28,
                   {emptyState(workbench, detail, models.requests, generate), new StoredSummaryView(detail, models),
                    new PartialStagesView(detail, models), controls},
                   {0, 8, 0, 24}));
    QScrollArea* area = scrolled(column(0, {readingColumn(content), stretch}));
    area->setAccessibleName("纪要正文");
    return box(column(0, {taskBanner(detail, models.requests), grow(area)}));
}

} // namespace

void installSummaryPane(Workbench& workbench, const SummaryModels& models) {
    // `models` is copied because the parameter may be gone when a tab is made; the copy holds
    // references to the same objects.
    workbench.tabs[DetailTab::summary] = [&workbench, models](RecordingDetail& detail) {
        return summaryPane(workbench, detail, models);
    };
    workbench.sidebarWork->add(SidebarWork::unfinishedSummaries,
                               new UnfinishedSummaryList(workbench.context.browser, models.requests));
}

} // namespace orvane
