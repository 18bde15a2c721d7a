/*
 * Turns the state of speaker work into a banner for one recording. The constructor builds the rows
 * once; refresh then fills them and shows or hides the running row and the long-recording row from
 * the controller and the activity facts. The observer calls refresh first and only then settles
 * the notice row and the widget itself, because both depend on which rows refresh has hidden.
 */
#include "ui/speakers/SpeakerTaskStatus.h"

#include "app/Activity.h"
#include "app/Admission.h"
#include "ui/kit/Kit.h"

namespace orvane {

// Cancelling is tested first, as it outranks any progress still reported. Work without progress is
// worded as a comparison or an enrolment.
SpeakerStep speakerStep(const SpeakerController& speaker) {
    using enum SpeakerAnalysisProgress::Step;
    if (speaker.cancelling())
        return {"正在取消", std::nullopt};
    const auto& progress = speaker.progress();
    if (!progress)
        return {speaker.comparing() ? "正在比对声纹" : "正在登记声纹", std::nullopt};
    switch (progress->step) {
    case preparing:
        return {"正在准备音频和模型", std::nullopt};
    case analyzing:
        return {speaker.activeEnhanced() == true ? "识别说话人" : "分析语音片段", progress->percent};
    case timeline:
        return {"整理发言时间线", progress->percent};
    case grouping:
        return {"正在区分说话人", std::nullopt};
    case saving:
        return {"正在保存说话人标注", std::nullopt};
    }
    // Reached only when the step matches none of the cases; the title is then empty.
    return {};
}

SpeakerTaskStatus::SpeakerTaskStatus(const SpeakerViewContext& context, Uuid recordingID, double scale)
    : context_(context), recordingID_(recordingID) {
    const TextStyle text{12.5 * scale};
    const auto label = [&](Tone tone = tone::ink) { return new Label({}, text, tone); };
    pendingText_ = label();
    pendingText_->setText("仍有本机任务待结束，已保留原有资料。");
    stepTitle_ = label();
    bar_ = new ProgressBar({});
    percent_ = label();
    // A fixed width keeps the bar's length steady as the text grows from 5% to 100%.
    percent_->setFixedWidth(int(44 * scale));
    percent_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    cancel_ = new Button("取消", Button::Role::link,
                         [this] { spawnLogged(context_.app.executor, context_.speaker.cancel()); });
    running_ = new StatusBanner({pendingText_, stepTitle_, grow(bar_), percent_, cancel_}, 12);

    longText_ = label();
    switch_ = new Button("切换到增强模型", Button::Role::link, [this] {
        if (context_.selectEnhanced)
            context_.selectEnhanced(true);
    });
    download_ = new Button("下载增强模型…", Button::Role::link, [this] {
        if (context_.openModelSettings)
            context_.openModelSettings();
    });
    longRecording_ =
        new StatusBanner({new SymbolView("person.2.wave.2", 12.5 * scale), grow(longText_), switch_, download_}, 12);

    notice_ = label(tone::secondaryInk);
    auto* noticeBanner = new StatusBanner({grow(notice_)});
    setLayout(column(0, {running_, longRecording_, noticeBanner}));
    observe(this, context_.sources(), [this, noticeBanner] {
        refresh();
        const bool idle = !context_.speaker.busy() && !context_.speaker.pending();
        // isHidden tells whether a row itself was hidden. isVisible would also be false while this
        // widget is hidden, and the banner could then never come back.
        setShown(noticeBanner, idle && longRecording_->isHidden() && context_.speaker.notice());
        setShown(this, !running_->isHidden() || !longRecording_->isHidden() || !noticeBanner->isHidden());
    });
}

void SpeakerTaskStatus::refresh() {
    SpeakerController& speaker = context_.speaker;
    const ActivityFacts& facts = context_.app.activity.facts();
    const bool working = speaker.busy() || speaker.pending();
    setShown(running_, working);
    if (working) {
        const SpeakerStep step = speakerStep(speaker);
        setShown(pendingText_, speaker.pending());
        setShown(stepTitle_, !speaker.pending());
        setShown(bar_, !speaker.pending());
        setShown(percent_, !speaker.pending() && step.percent);
        stepTitle_->setText(step.title);
        bar_->setAccessibleName(QString::fromStdString(step.title));
        // By Qt's convention a range of 0 to 0 marks progress of unknown extent; steps with a
        // percentage use 0 to 100.
        bar_->setRange(0, step.percent ? 100 : 0);
        if (step.percent) {
            bar_->setValue(*step.percent);
            percent_->setText(fmt::format("{}%", *step.percent));
        }
        cancel_->setText(speaker.pending() ? "重试取消" : "取消");
        cancel_->setEnabled(!speaker.cancelling());
    }

    const auto& snapshot = speaker.snapshot();
    // The controller's snapshot may be of another recording, so it counts only when its token
    // names this one.
    const bool analysed = snapshot && snapshot->token.source.recordingID == recordingID_;
    const bool offerLong = !working && needsLongSpeakerModel(facts) && !analysed;
    setShown(longRecording_, offerLong);
    if (offerLong) {
        // A context without this callback counts as not offering the model, so the text appears
        // with neither button.
        const bool offered = context_.enhancedOffered && context_.enhancedOffered();
        longText_->setText(offered ? "内置模型最多分析 60 分钟。这段录音可用 NVIDIA 增强模型区分最多 8 位说话人。"
                                   : "内置模型最多分析 60 分钟。当前无法使用适合长录音的 NVIDIA 增强模型。");
        // When the model is offered, one button shows: the switch if it is ready, the download if
        // not.
        const bool installed = offered && facts.enhancedSpeakerModel.ready;
        setShown(switch_, installed);
        switch_->setEnabled(canSwitchSpeakerModel(facts));
        setShown(download_, offered && !installed);
        download_->setText(facts.enhancedSpeakerModel.busy ? "查看下载进度" : "下载增强模型…");
    }
    notice_->setText(speaker.notice());
}

} // namespace orvane
