/*
 * Holds a quit until the work that Activity reports has ended, or the user has agreed to lose it.
 * A request either raises a prompt or goes to closeAndApprove(), which passes the erase, the
 * vetoes and the closers before it emits approved(). Agreeing to stop a capture or live text
 * starts a wait, which is checked at each change of Activity and ends in a new request, in a
 * notice that calls the quit off, or at the time limit. A quit without asking takes the same path
 * but passes over prompts and vetoes.
 */
#include "app/QuitGate.h"

#include "app/Activity.h"
#include "app/Admission.h"
#include "app/Notice.h"

#include <algorithm>

namespace orvane {

namespace {

constexpr Duration savingTimeLimit = 120s;
constexpr auto captureUnsaved = "录音未能保存，已取消退出；录音文件保留，可再次停止后重试";
constexpr auto liveStateUnsaved = "实时转写状态尚未保存，已取消退出；请先处理实时转写提示再退出";

// The first match wins, so the order ranks the work. A capture that is already being saved comes
// before the general test for an active one, or the user would be asked to stop what has stopped.
std::optional<QuitPrompt> promptFor(const ActivityFacts& facts) {
    if (facts.savingCapture)
        return QuitPrompt{QuitWork::capture, "正在保存录音", "保存完成后 Orvane 会自动退出。", "保存后退出", "不退出"};
    if (captureActive(facts))
        return QuitPrompt{QuitWork::capture, "正在录音", "先停止并保存这段录音，保存完成后 Orvane 会自动退出。",
                          "停止并退出", "继续录音"};
    if (facts.realtimeBusy)
        return QuitPrompt{QuitWork::live, "正在保存实时转写", "写完最后的正文后 Orvane 会自动退出。", "写完后退出",
                          "不退出"};
    if (facts.isImporting)
        return QuitPrompt{QuitWork::import, "正在导入音频", "现在退出会取消这次导入，已经导入的录音不受影响。",
                          "取消导入并退出", "继续导入"};
    if (facts.isExporting && !facts.choosingExportTarget)
        return QuitPrompt{QuitWork::exporting, "正在导出", "现在退出会取消这次导出，原文件与资料保留。",
                          "取消导出并退出", "继续导出"};
    // The store keeps what was done, and the next launch sends nothing unasked.
    if (facts.summaryBusy && !facts.summaryCancelUnsaved)
        return QuitPrompt{
            QuitWork::request, "正在生成纪要",
            "现在退出会中断纪要：已发出的请求可能已计费，其回答不会保存。已完成的阶段保留，下次打开后可重试，"
            "不会自动重发。",
            "中断并退出", "继续生成"};
    if (facts.transcriptionSending)
        return QuitPrompt{QuitWork::request, "正在云端转写",
                          "现在退出会中断转写：正在发送的音频可能已计费，其结果不会保存。已完成的正文保留，下次打开后可"
                          "继续，不会自动重发。",
                          "中断并退出", "继续转写"};
    // Only a running program tries again to take it out of their reach.
    if (facts.withdrawnShareReadable)
        return QuitPrompt{QuitWork::agentShare, "Agent 仍可读取已撤回的内容",
                          "共享目录无法更新。退出后，已撤回、删除的录音在下次打开 Orvane 之前仍可被 Agent 读取。",
                          "仍然退出", "不退出"};
    return std::nullopt;
}

bool needsClosing(const ActivityFacts& facts) {
    const auto speakers = speakerAdmission(facts);
    return speakers.sourceHeld || speakers.modelBusy || facts.titleLocked;
}

} // namespace

QuitGate::QuitGate(ExecutorPtr executor, Activity& activity, Notice& notice)
    : executor_(std::move(executor)), activity_(activity), notice_(notice) {
    activity_.onChange(this, [this] {
        checkWait();
        if (awaitingErase_ && !activity_.facts().erasingRecordings) {
            // Cleared before the call, because closeAndApprove() sets it again if it meets another
            // erase.
            awaitingErase_ = false;
            unconditional_ ? closeAndApprove() : requestQuit();
        }
        withdrawUnsavedOnceSettled();
        followWork();
    });
}

// Once the recording is saved or let go, the notice that it was not saved is no longer so.
void QuitGate::withdrawUnsavedOnceSettled() {
    if (!saidUnsaved_ || captureActive(activity_.facts()))
        return;
    saidUnsaved_ = false;
    notice_.withdraw(captureUnsaved);
}

void QuitGate::setStop(QuitWork work, std::function<void()> stop) {
    stops_[work] = std::move(stop);
}

void QuitGate::addVeto(std::function<bool()> allowsQuit) {
    vetoes_.push_back(std::move(allowsQuit));
}

void QuitGate::addCloser(std::function<Task<>()> close) {
    closers_.push_back(std::move(close));
}

void QuitGate::requestQuit() {
    set(prompt_, unconditional_ ? std::nullopt : promptFor(activity_.facts()));
    // While a wait runs, nothing is closed here: checkWait() makes its own request once the
    // recording and the live text are done.
    if (!prompt_ && !wait_)
        closeAndApprove();
}

void QuitGate::quitWithoutAsking() {
    if (std::exchange(unconditional_, true))
        return;
    set(prompt_, std::nullopt);
    // The wait stops only a capture and live text, so an import is stopped here. With nothing to
    // save, beginWait() goes through checkWait() and requestQuit() to the closing at once.
    stop(QuitWork::import);
    beginWait();
}

void QuitGate::answerPrompt(bool quit) {
    if (!prompt_)
        return;
    const auto work = prompt_->work;
    set(prompt_, std::nullopt);
    // A request made during a wait can raise a prompt over it. Either answer ends that wait, so
    // choosing to stay also calls off the quit that was waiting.
    endWait();
    if (!quit)
        return;
    if (work != QuitWork::capture && captureActive(activity_.facts()))
        return requestQuit(); // The user has not agreed to stop a recording that began under the question.
    if (work == QuitWork::capture || work == QuitWork::live)
        return beginWait();
    stop(work);
    closeAndApprove();
}

bool QuitGate::outlivesWindows() const {
    return captureActive(activity_.facts()) || activity_.facts().realtimeBusy;
}

std::optional<std::string> QuitGate::strandedReason() const {
    const auto& facts = activity_.facts();
    // A live job whose end could not be stored waits for the user to cancel it again.
    if (!captureActive(facts) && facts.realtimeBusy && facts.realtimeUnresolvedOwner)
        return liveStateUnsaved;
    return std::nullopt;
}

void QuitGate::stop(QuitWork work) {
    if (const auto found = stops_.find(work); found != stops_.end())
        found->second();
}

// A question asks about the work that runs now; once none is left, the quit that it held goes on.
void QuitGate::followWork() {
    if (!prompt_ || unconditional_)
        return;
    set(prompt_, promptFor(activity_.facts()));
    if (!prompt_ && !wait_)
        closeAndApprove();
}

// An earlier wait goes first, so that its time limit cannot end the new one. Whatever the stop
// changes before wait_ is set passes checkWait() unseen, which is why it is called once by hand at
// the end.
void QuitGate::beginWait() {
    endWait();
    if (captureActive(activity_.facts()) && !activity_.facts().savingCapture)
        stop(QuitWork::capture);
    wait_ = Wait{.timeLimit = spawnLogged(executor_, abandonWaitWhenLate())};
    checkWait();
}

void QuitGate::checkWait() {
    if (!wait_)
        return;
    const auto& facts = activity_.facts();
    if (facts.savingCapture) {
        wait_->sawSaving = true;
        return;
    }
    // An active capture that is not being saved can mean three things. After sawStopped it is a
    // new recording; after sawSaving, with no start pending, the save has failed; before either,
    // the stop has not yet led to a save and the wait goes on.
    if (captureActive(facts)) {
        if (wait_->sawStopped)
            abandonWait("已开始新的录音，退出已取消");
        else if (wait_->sawSaving && !facts.captureStartPending)
            saidUnsaved_ = abandonWait(captureUnsaved);
        return;
    }
    wait_->sawStopped = true;
    if (!facts.realtimeBusy) {
        // The wait has to end first, since requestQuit() closes nothing while wait_ is set.
        endWait();
        requestQuit();
    } else if (facts.realtimeUnresolvedOwner) {
        abandonWait(liveStateUnsaved);
    } else if (!std::exchange(wait_->askedLiveToEnd, true)) {
        stop(QuitWork::live);
    }
}

void QuitGate::endWait() {
    if (const auto wait = std::exchange(wait_, std::nullopt))
        wait->timeLimit.cancel();
}

// An unconditional quit goes on even though the wait failed. It returns false, so saidUnsaved_
// stays unset and no notice is withdrawn later that was never shown.
bool QuitGate::abandonWait(std::string reason) {
    endWait();
    if (unconditional_) {
        closeAndApprove(); // What was recorded is recovered at the next start.
        return false;
    }
    notice_.show(std::move(reason));
    return true;
}

Task<> QuitGate::abandonWaitWhenLate() {
    co_await sleepFor(savingTimeLimit);
    // Without this check, a job whose wait has ended could wake late and abandon the wait that
    // followed it.
    co_await checkCancelled();
    abandonWait("保存时间过长，已取消退出；录音与正文保留，可稍后再退出");
}

void QuitGate::closeAndApprove() {
    if (closing_.isRunning())
        return;
    // Work may have begun since the last question. Whatever outlivesWindows() reports also gives a
    // prompt in promptFor(), so this request stops at a question and does not come straight back
    // here.
    if (!unconditional_ && outlivesWindows())
        return requestQuit();
    // The user has confirmed the erase, and cut short it would come back at the next launch.
    if (activity_.facts().erasingRecordings) {
        awaitingErase_ = true;
        return;
    }
    if (vetoed())
        return;
    if (needsClosing(activity_.facts()))
        closing_ = spawnLogged(executor_, runClosers());
    else
        Q_EMIT approved();
}

Task<> QuitGate::runClosers() {
    // attempt() holds a closer's failure, so the closers after it still run.
    for (const auto& close : closers_)
        co_await attempt(close());
    co_await checkCancelled();
    if (wait_)
        co_return; // It asks again when the recording is saved.
    // The awaits gave other work time to begin, so the facts and the vetoes are judged again.
    // Where speaker or title work still needs closing, a quit that may be refused ends here
    // without a signal.
    if (!unconditional_ && outlivesWindows())
        requestQuit();
    else if (unconditional_ || (!needsClosing(activity_.facts()) && !vetoed()))
        Q_EMIT approved();
}

bool QuitGate::vetoed() const {
    // The first refusal ends the round, so features added after it are not asked. With no vetoes
    // at all the quit passes.
    return !unconditional_ && !std::ranges::all_of(vetoes_, [](const auto& allowsQuit) { return allowsQuit(); });
}

} // namespace orvane
