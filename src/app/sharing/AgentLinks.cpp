/*
 * Takes an agent's link to its recording and, if the link has a time, to that point in playback.
 * open() parses it and either starts follow() or holds it for install(). follow() checks sharing
 * before it reveals anything, then leaves the seek to seekOnceLoaded().
 */
#include "app/sharing/AgentLinks.h"

#include "app/Activity.h"
#include "app/Admission.h"
#include "app/LibraryBrowser.h"
#include "app/LibrarySession.h"
#include "app/Notice.h"
#include "app/playback/PlaybackController.h"
#include "app/sharing/AgentShareController.h"

namespace orvane {
namespace {

// Counted from 0 through 60, so 61 sleeps of 50 ms: about three seconds before the seek is given
// up silently.
constexpr int playerWaits = 60;
constexpr auto playerWait = 50ms;

} // namespace

AgentLinks::AgentLinks(const AppContext& context, AgentShareController& sharing, PlaybackController& playback)
    : context_(context), sharing_(sharing), playback_(playback) {
    context.session.addStep(InstallStep::selectionJobs, [this] { return install(); });
}

Task<> AgentLinks::install() {
    installed_ = true;
    if (waiting_)
        spawnLogged(context_.executor, follow(*waiting_));
    co_return;
}

void AgentLinks::open(std::string_view url) {
    const auto link = AgentLink::parse(url);
    if (!link)
        return;
    // Only one link is held: a later one replaces it.
    if (installed_ || context_.session.settled())
        spawnLogged(context_.executor, follow(*link));
    else
        waiting_ = link;
}

Task<> AgentLinks::follow(AgentLink link) {
    const auto& facts = context_.activity.facts();
    if (!facts.storageAvailable || compositionLocked(facts) || facts.isMutating)
        co_return context_.notice.show("Orvane 正忙，请稍后再打开链接");
    // isShared() answers from the copy last read, so that is refreshed first.
    co_await sharing_.reload();
    if (!sharing_.isShared(link.id) || !co_await context_.browser.reveal(link.id, DetailTab::transcript))
        co_return context_.notice.show("该链接对应的录音不可用，或已不在 Agent 共享范围");
    const auto item = context_.browser.selectedItem();
    if (!link.time || !item)
        co_return;
    // The times of a live transcript are not on the recording's clock.
    if (item->recording.postTranscript.empty())
        co_return context_.notice.show("已打开录音；实时转写请点击对应句子定位");
    co_await seekOnceLoaded(link.id, *link.time);
}

Task<> AgentLinks::seekOnceLoaded(Uuid id, double time) {
    // Selecting another recording ends the wait.
    for (int waits = 0; waits <= playerWaits && context_.browser.selectedID() == id; ++waits) {
        // The player may still hold the previous recording.
        if (playback_.available() && playback_.snapshot().recordingID == id)
            co_return playback_.seek(time);
        co_await sleepFor(playerWait);
    }
}

} // namespace orvane
