/*
 * Pins down which actions the app admits in a given state, and which sentence it shows while
 * something blocks them. idle() builds a state that refuses nothing; the table test changes it by
 * one small edit per row, puts the result through refusedRules and compares the whole set of
 * refusals. The two ladder tests use the same kind of edits differently: they pile them onto one
 * state, so the order of their rows is the precedence of the messages. A new rule needs an entry
 * in refusedRules and then its label in each table row that refuses it.
 */
#include "app/Admission.h"

#include "support/base/Testing.h"

#include <map>
#include <set>

namespace orvane {
namespace {

using Facts = ActivityFacts;
using Edit = std::function<void(Facts&)>;
using Names = std::set<std::string>;

// Takes pointers to bool members and returns an edit that sets each of them. The pointers are
// captured by value because the edit is stored in a table and runs after this call has returned.
template <class... Flags>
Edit on(Flags... flags) {
    // The comma fold assigns from left to right, so two flags a and b expand to facts.*a = true,
    // facts.*b = true.
    return [=](Facts& facts) { ((facts.*flags = true), ...); };
}

Edit off(bool Facts::* flag) {
    return [=](Facts& facts) { facts.*flag = false; };
}

// Everything is ready, a recording is selected and nothing runs: every rule below holds.
Facts idle() {
    Facts facts;
    // The edit is built and applied in one statement. Facts not named in this function keep the
    // defaults of ActivityFacts, so a new fact whose default refuses something has to be set here
    // too, or the idle row fails.
    on(&Facts::storageAvailable, &Facts::selectionVisible, &Facts::selectedAudioUsable, &Facts::settingsReady,
       &Facts::realtimeReady, &Facts::liveCredentialAllowed, &Facts::speakerReady)(facts);
    // One random identifier goes into both fields, so the analysed recording is the selected one.
    // Clearing analysedRecordingID alone is then enough to refuse exportSpeakers.
    facts.selectedID = facts.analysedRecordingID = Uuid::random();
    // This sits on the edge of a limit: analyse is admitted at 3600 and refused at 3600.5, while
    // 9000 is admitted once the enhanced model is ready and in use.
    facts.selectedDuration = 3600;
    facts.savedLiveEngine = LiveEngine::cloud;
    // Only the standard model is marked ready, so turning on usesEnhancedModel by itself selects a
    // model that is not ready and refuses analyse.
    facts.standardSpeakerModel.ready = true;
    return facts;
}

// Asks each listed predicate about one state and returns the labels of those that answer no.
// compositionLocked is negated because it reports a lock where the others report permission.
Names refusedRules(const Facts& facts) {
    // canRecord is asked twice, the second time on a copy with liveChosen set, so a fact that
    // stops only live transcription shows up as recordLive without record.
    auto live = facts;
    live.liveChosen = true;
    const std::map<std::string, bool> answers{
        {"import", canImport(facts)},
        {"export", canExport(facts)},
        {"exportSpeakers", canExportSpeakers(facts)},
        {"rename", canMutateSelection(facts)},
        {"change", canChangeLibrary(facts)},
        {"manage", canManageRecordings(facts)},
        {"edit", canEditAudio(facts)},
        {"source", canChooseCaptureSource(facts)},
        {"record", canRecord(facts)},
        {"recordLive", canRecord(live)},
        {"settings", !compositionLocked(facts)},
        {"post", canConfirm(facts, OutboundJob::transcription)},
        {"live", canConfirm(facts, OutboundJob::realtime)},
        {"summary", canConfirm(facts, OutboundJob::summary)},
        {"title", canConfirm(facts, OutboundJob::title)},
        {"postTest", canConfirm(facts, OutboundJob::postTest)},
        {"liveTest", canConfirm(facts, OutboundJob::realtimeTest)},
        {"summaryTest", canConfirm(facts, OutboundJob::summaryTest)},
        {"analyse", canAnalyzeSpeakers(facts)},
        {"switchModel", canSwitchSpeakerModel(facts)},
        {"standardModel", canManageSpeakerModel(facts, false)},
        {"enhancedModel", canManageSpeakerModel(facts, true)},
        {"name", canNameProviderSpeakers(facts)},
    };
    Names refused;
    for (const auto& [name, allowed] : answers)
        if (!allowed)
            refused.insert(name);
    return refused;
}

// Union of two sets. Both come by value, so merge can move nodes out of the second without
// touching the caller's set; a label present in both stays behind in that copy and is dropped.
Names operator+(Names names, Names more) {
    names.merge(more);
    return names;
}

// Takes out a single label, and leaves the set as it was if the label is not in it. It chains from
// left to right with the union above, as in byOutbound - "live" + Names{"source"}.
Names operator-(Names names, const char* name) {
    names.erase(name);
    return names;
}

TEST(Admission, EachFactRefusesExactlyItsRules) {
    const Names changes{"change", "manage", "edit"};
    const Names exports{"export", "exportSpeakers"};
    const Names additions{"import", "record", "recordLive"};
    const Names ofAudio = exports + Names{"edit", "post", "analyse"};
    const Names byImport = changes + additions + Names{"rename", "post"};
    // The parts overlap on edit and post, which count once: 8 labels from byImport, 3 new ones
    // from ofAudio and 2 more here make 13.
    const Names byCapture = byImport + ofAudio + Names{"source", "settings"};
    // Holds the labels of all outbound jobs. A row for a running job subtracts its own label,
    // since a job does not refuse its own confirmation, only that of the others.
    const Names byOutbound = changes + Names{"recordLive", "settings", "post",     "live",       "summary",
                                             "title",      "postTest", "liveTest", "summaryTest"};
    const Names bySpeakers = changes + Names{"settings", "analyse", "switchModel"};

    // Each row gives the full set of refusals, so a rule that refuses too much fails the test just
    // as one that refuses too little. An empty set means that the edit must change nothing.
    const std::vector<std::tuple<const char*, Edit, Names>> cases{
        {"idle", [](Facts&) {}, {}},
        {"no storage", off(&Facts::storageAvailable), changes + exports + additions + Names{"rename", "name"}},
        {"opening", on(&Facts::libraryOpening), exports},
        {"installing", on(&Facts::speakerBindingPending),
         byOutbound + Names{"switchModel", "standardModel", "enhancedModel", "name"}},
        {"trash shown", on(&Facts::showDeleted), ofAudio + Names{"name"}},
        {"audio missing", off(&Facts::selectedAudioUsable), ofAudio},
        {"selection hidden", off(&Facts::selectionVisible), {"rename"}},
        {"mutating", on(&Facts::isMutating), byImport + ofAudio + Names{"name"}},
        {"importing", on(&Facts::isImporting), byImport},
        {"drop sheet", on(&Facts::importingMemos), {"manage"}},
        {"sharing edit", on(&Facts::agentShareBusy), {"manage"}},
        {"exporting", on(&Facts::isExporting), changes + exports + Names{"settings", "name"}},
        {"editing", on(&Facts::editingAudio), changes + additions + Names{"settings", "analyse"}},
        {"capture", on(&Facts::captureBusy), byCapture},
        {"capture starting", on(&Facts::captureStartPending), byCapture},
        {"capture saving", on(&Facts::savingCapture), byCapture},
        {"no settings", off(&Facts::settingsReady), {"record", "recordLive"}},
        {"settings loading", on(&Facts::settingsLoading), byOutbound},
        {"settings saving", on(&Facts::settingsSaving), byOutbound},
        {"post", on(&Facts::transcriptionLocked), byOutbound - "post"},
        {"live", on(&Facts::realtimeLocked), byOutbound - "live" + Names{"source"}},
        {"summary", on(&Facts::summaryLocked), byOutbound - "summary"},
        {"title", on(&Facts::titleLocked), byOutbound - "title"},
        {"post test", on(&Facts::postTestBusy), byOutbound - "postTest"},
        {"live test", on(&Facts::realtimeTestBusy), byOutbound - "liveTest"},
        {"summary test", on(&Facts::summaryTestBusy), byOutbound - "summaryTest"},
        {"live not ready", off(&Facts::realtimeReady), {"recordLive"}},
        {"no live key", off(&Facts::liveCredentialAllowed), {"recordLive"}},
        {"no live engine", [](Facts& f) { f.savedLiveEngine = LiveEngine::none; }, {"recordLive"}},
        {"a blocked engine only records",
         [](Facts& f) { f.savedLiveEngine = LiveEngine::onDevice, f.realtimeReady = false; },
         {}},
        // As at a launch, a turn before the speech facts are read for the settings: the engine may yet run.
        {"an engine not yet read for the settings",
         [](Facts& f) {
             // Differs from the row before only in liveSettingsGeneration, and that alone turns an
             // admitted recordLive into a refused one.
             f.savedLiveEngine = LiveEngine::onDevice, f.realtimeReady = false, f.liveSettingsGeneration = 1;
         },
         {"recordLive"}},
        {"no speakers", off(&Facts::speakerReady), {"analyse", "switchModel"}},
        {"speakers", on(&Facts::speakerLocked), bySpeakers + Names{"exportSpeakers", "name"}},
        {"naming", on(&Facts::providerSpeakerNamesLocked), bySpeakers},
        {"speakers asked", on(&Facts::speakerAskPending), bySpeakers + Names{"standardModel"}},
        {"enhanced analysis", [](Facts& f) { f.activeEnhanced = true; }, {"enhancedModel"}},
        {"chosen model busy",
         [](Facts& f) { f.standardSpeakerModel.busy = true; },
         {"settings", "analyse", "standardModel"}},
        {"other model busy",
         [](Facts& f) { f.enhancedSpeakerModel.busy = true; },
         {"settings", "switchModel", "enhancedModel"}},
        {"chosen model missing", on(&Facts::usesEnhancedModel), {"analyse"}},
        {"over an hour", [](Facts& f) { f.selectedDuration = 3600.5; }, {"analyse"}},
        {"over an hour, enhanced",
         [](Facts& f) { f.selectedDuration = 9000, f.usesEnhancedModel = f.enhancedSpeakerModel.ready = true; },
         {}},
        {"another analysis", [](Facts& f) { f.analysedRecordingID.reset(); }, {"exportSpeakers"}},
    };
    for (const auto& [name, edit, refused] : cases) {
        // Each row starts from a fresh idle state, so rows do not affect one another and can be
        // reordered, unlike those of the ladders.
        auto facts = idle();
        edit(facts);
        EXPECT_EQ(refusedRules(facts), refused) << name;
    }
}

// Each row is applied on top of those before it, so it must also win over them.
void expectLadder(const std::vector<std::pair<Edit, std::string>>& rows,
                  const std::function<std::string(Facts)>& text) {
    // One state lives through the whole loop and nothing resets it between rows, so a new message
    // must be inserted at its place in the precedence.
    auto facts = idle();
    for (const auto& [edit, expected] : rows) {
        edit(facts);
        EXPECT_EQ(text(facts), expected);
    }
}

// Runs from the weakest reason to the strongest. A capture alone gives no external reason, hence
// "none", and transcriptionBusy comes last because it replaces the milder text of
// transcriptionLocked.
TEST(Admission, NamesTheWorkThatLocks) {
    expectLadder({{on(&Facts::captureBusy), "none"},
                  {on(&Facts::settingsLoading), "正在读取设置"},
                  {on(&Facts::summaryLocked, &Facts::summaryBusy), "纪要生成中"},
                  {on(&Facts::summaryCancelUnsaved), "纪要任务状态尚未保存"},
                  {on(&Facts::summaryAsking), "纪要生成中"},
                  {on(&Facts::titleLocked), "正在生成智能标题"},
                  {on(&Facts::summaryTestBusy), "连接测试进行中"},
                  {on(&Facts::realtimeLocked), "实时转写尚未结束"},
                  {on(&Facts::transcriptionLocked), "录后转写任务尚未结束"},
                  {on(&Facts::transcriptionBusy), "录后转写进行中"}},
                 [](const Facts& facts) { return externalLockReason(facts).value_or("none"); });
}

// liveChosen stays set from the second row on, so the later texts are those for a live recording.
// The 83 unheard seconds are shown as 1 minute 23 seconds, 60 + 23.
TEST(Admission, ExplainsTheRecordButton) {
    expectLadder(
        {{[](Facts&) {}, "开始麦克风录音"},
         {on(&Facts::liveChosen), "确认后开始录音并持续发送音频"},
         {[](Facts& f) { f.savedLiveEngine = LiveEngine::onDevice, f.systemSpeechAvailable = true; },
          "开始录音并在本机实时转写，音频不发送"},
         {on(&Facts::systemSpeechAssetsMissing), "本机语言模型未就绪，本次仅录音；请在“管理本机模型”中检查语言包"},
         {[](Facts& f) { f.liveModelName = "R-IDI 离线版"; }, "R-IDI 离线版 未安装，本次仅录音"},
         {on(&Facts::liveModelInstalled), "使用 R-IDI 离线版 在本机转写"},
         {on(&Facts::summaryLocked, &Facts::summaryAsking), "纪要生成中，结束或取消后可开始实时转写"},
         {[](Facts& f) { f.realtimeLocked = true, f.realtimeUnheardSeconds = 83; },
          "实时转写尚未结束，还有 1 分 23 秒录音未转写，结束或取消后可开始实时转写"},
         {on(&Facts::transcriptionLocked), "录后转写任务尚未结束，结束或取消后可开始实时转写"},
         {off(&Facts::realtimeReady), "实时转写未就绪"},
         {on(&Facts::speakerBindingPending), "正在准备实时转写…"},
         {on(&Facts::isMutating), "正在更新资料库，请稍候"},
         {on(&Facts::isImporting), "正在导入音频，完成后可录音"},
         {on(&Facts::editingAudio), "正在编辑音频，完成后可录音"},
         {off(&Facts::settingsReady), "设置未就绪"},
         {on(&Facts::settingsLoading), "正在读取设置…"},
         {off(&Facts::storageAvailable), "资料库未就绪"}},
        [](const Facts& facts) { return captureAvailabilityHelp(facts, "麦克风"); });
}

} // namespace
} // namespace orvane
