#include "../capture/CaptureJourney.h"
#include "agent_share/SharedDirectory.h"
#include "agent_share/store/AgentShareReader.h"
#include "app/speakers/MeetingSpeakers.h"
#include "base/Json.h"
#include "base/Text.h"
#include "core/library/TimeFormatting.h"
#include "platform/files/Files.h"
#include "support/agent_share/McpProgram.h"
#include "support/app/LanguageService.h"
#include "support/app/TestTranscription.h"
#include "support/local/DashScopeService.h"
#include "support/local/ToneSpeakerModels.h"
#include "support/local/TranscriptionService.h"
#include "support/platform/PrivateKeyring.h"
#include "ui/kit/FileChooser.h"
#include "ui/live/LiveTranscriptView.h"

#include <QLineEdit>

namespace orvane::test {
namespace {

using namespace testing;
using Say = DashScopeService::Say;
using Spoken = TranscriptionService::Spoken;

// The tones that the speaker models hear as two people.
constexpr double firstVoice = 300;
constexpr double secondVoice = 1200;

// Every file under `root` whose name or bytes hold one of the needles, with what it holds. `words` are looked for in
// every file, `ids` in all but the access log: the user's record of which agent read what keeps the ids that it
// names until the user clears it, and holds no text of theirs.
std::vector<std::string> tracesUnder(const Path& root, const std::vector<std::string>& words,
                                     const std::vector<std::string>& ids) {
    std::vector<std::string> found;
    if (!std::filesystem::exists(root))
        return found;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        const std::string name = entry.path().filename().string();
        auto needles = words;
        if (name != "access.jsonl")
            needles.insert(needles.end(), ids.begin(), ids.end());
        for (const auto& needle : needles)
            if (text::lowercased(name).contains(text::lowercased(needle)))
                found.push_back(entry.path().string() + " is named after " + needle);
        if (!entry.is_regular_file() || entry.is_symlink())
            continue;
        std::error_code unreadable;
        std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_read,
                                     std::filesystem::perm_options::add, unreadable);
        const std::string bytes = readFile(entry.path());
        for (const auto& needle : needles)
            if (bytes.contains(needle))
                found.push_back(entry.path().string() + " holds " + needle);
    }
    return found;
}

// Where a sentence in the voice of `frequency` begins and ends, in whole hundredths: a little inside the stretch in
// which that voice is heard, as a service's times fall inside the speaker's turn that the analysis found.
std::pair<double, double> sentenceDuring(const Sound& meeting, double frequency) {
    const auto heard = meeting.spanOf(frequency);
    EXPECT_TRUE(heard) << frequency << " Hz is not heard";
    constexpr double inside = 0.3;
    const auto [from, to] = heard.value_or(std::pair(0.0, 1.0));
    return {std::ceil((from + inside) * 100) / 100, std::floor((to - inside) * 100) / 100};
}

// The whole life of one meeting through the real window, the real orvane-mcp and the providers played on loopback:
// recorded from both sources with live text, its speakers found, transcribed again, summarised, shared, found and
// opened by an agent, exported, and erased without a trace.
class OneRoadJourney : public CaptureJourney {
protected:
    static void SetUpTestSuite() { models = std::make_unique<ToneSpeakerModels>(); }
    static void TearDownTestSuite() { models.reset(); }

    OneRoadJourney() {
        // One loopback server plays every provider: live recognition over WebSocket, the transcription service and
        // the language model over HTTPS.
        live.answerOtherRequests([this](Peer& peer) {
            if (peer.request().target.contains("/chat/completions"))
                LanguageService::answer(peer);
            else
                transcription.serve(peer);
        });
        app.services.network = live.route();
        beforeOpening = [this] {
            app->speakerRequests.setBundle([] {
                return SpeakerBundle{.manifest = models->manifest(), .files = models->bundle(), .threshold = 0.5F};
            });
        };
    }

    void configureProviders() {
        configureTranscription(app, ProviderFields(ProviderPurpose::realtime));
        configureTranscription(app, postFields(PostProvider::whisper));
        configureLanguageModel(app);
        const auto chosen = app->captureTranscription.select(CaptureTranscription::cloud, "zh-CN");
        ASSERT_TRUE(waitUntil([&] { return chosen.isSettled() && !app->providers.isBusy(); }));
    }

    // Both sources, the system's being the application `name`, after the consent to send the audio live.
    void recordBothWithLiveText(const char* name) {
        app->capture.setCaptureSourceMode(CaptureSourceMode::both);
        click(window(), "开始录音");
        pickSource(name);
        EXPECT_TRUE(shows(openSheet(), "wss://"));
        click(openSheet(), "确认开始");
        waitFor(CaptureStatus::recording);
    }
    bool liveTextReads(const UiText& text) {
        return waitUntil([&] {
            auto* view = findNow<LiveTranscriptView>(window(), "实时转写正文");
            return view && view->toPlainText().contains(text);
        });
    }
    bool speakersAtRest() { return !app.facts().speakerAskPending && !app.facts().speakerLocked; }

    std::vector<std::string> traces(const std::vector<std::string>& words, const std::vector<std::string>& ids) {
        auto found = tracesUnder(app.services.libraryFolder, words, ids);
        std::ranges::move(tracesUnder(*sharedDirectory(), words, ids), std::back_inserter(found));
        return found;
    }

    // The files of both places. Lock files count too: those of the meeting's capture and jobs are named by ids that
    // nothing else knows.
    std::set<std::string> files() {
        std::set<std::string> found;
        for (const Path& root : {app.services.libraryFolder, *sharedDirectory()})
            for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
                if (entry.is_regular_file())
                    found.insert(entry.path().string());
        return found;
    }

    static inline std::unique_ptr<ToneSpeakerModels> models;
    const PrivateKeyring keyring;
    DashScopeService live;
    TranscriptionService transcription;
    const AgentShareReader reader{*sharedDirectory()};
    const TemporaryFolder exports;
};

TEST_F(OneRoadJourney, AMeetingIsRecordedUsedSharedExportedAndErasedWithoutATrace) {
    std::filesystem::remove_all(*sharedDirectory());
    launch();
    configureProviders();
    app->agentShare.update([](AgentShareSettings& settings) { settings = {.enabled = true, .shareAudio = true}; });
    ASSERT_TRUE(waitUntil([&] { return !app->agentShare.updating(); }));
    const Uuid other = app.addRecording("另一条", tone(440, 1));
    clickRow("另一条");
    ASSERT_TRUE(
        waitUntil([&] { return exists(app.services.libraryFolder / "Waveforms" / fmt::format("{}.json", other)); }));
    const auto beforeTheMeeting = files();

    // Recorded: one person at the microphone, then another in the call, each heard live.
    live.script({{.cues = {{1, Say{0, "紫藤项目预算已经批准。", true, 200, 5000}},
                           {8, Say{1, "琥珀港下周交付。", true, 7500, 12000}}}}});
    const auto call = sound.playAsApplication(silence(300), "Call");
    recordBothWithLiveText("Call");
    waitForEnd(*sound.playIntoMicrophone(tone(firstVoice, 7)));
    waitForEnd(*sound.playAsApplication(tone(secondVoice, 7), "Call"));
    ASSERT_TRUE(liveTextReads("琥珀港下周交付。")) << visibleText(window());
    screenshots("road-recording");
    const auto item = finish();
    ASSERT_TRUE(waitUntil([&] { return !app.facts().realtimeLocked; }));
    const Uuid id = item->id();
    EXPECT_EQ(item->local.captureKind, CaptureSaveKind::complete);
    EXPECT_GT(soundOf(*item, CaptureSourceRole::microphone).secondsOf(firstVoice), 5);
    EXPECT_GT(soundOf(*item, CaptureSourceRole::system).secondsOf(secondVoice), 5);
    EXPECT_EQ(app->realtime.job()->phase, RealtimePhase::complete);
    ASSERT_TRUE(waitUntil([&] { return app->browser.selectedItem()->recording.realtimeTranscript.size() == 1; }));

    // The speakers are found unasked once it is saved.
    ASSERT_TRUE(waitUntil([&] { return app->speaker.snapshot().has_value() && speakersAtRest(); }))
        << visibleText(window());
    const auto speakers = MeetingSpeakers::of(*app->speaker.snapshot(), id);
    ASSERT_TRUE(speakers);
    EXPECT_THAT(speakers->names(), ElementsAre("说话人 1", "说话人 2"));
    EXPECT_TRUE(shows(window(), "说话人 2"));
    screenshots("road-speakers");

    // Transcribed again after it ended, and its text takes the speakers that were found. Like a real service, the
    // loopback one times each sentence by where its voice is in the audio: a busy machine moves the second voice.
    const Sound meeting = soundOf(*item);
    const auto first = sentenceDuring(meeting, firstVoice);
    const auto second = sentenceDuring(meeting, secondVoice);
    transcription.setSpeech([=](const TranscriptionService::Heard&) {
        return std::vector<Spoken>{{"紫藤项目预算批准了。", first.first, first.second},
                                   {"琥珀港周五交付。", second.first, second.second}};
    });
    chooseCommand(window(), "录后转写…");
    click(openSheet(), "确认发送");
    EXPECT_TRUE(shows(window(), "琥珀港周五交付。"));
    ASSERT_TRUE(waitUntil([&] { return !app->browser.selectedItem()->recording.postTranscript.empty(); }));
    EXPECT_EQ(transcription.count(TranscriptionService::Step::transcribe), 1);
    EXPECT_GT(transcription.heard().at(0).frames, 14 * 16'000);
    const std::string secondLine = TimeFormatting::timestamp(second.first) + "\n琥珀港周五交付。";
    EXPECT_TRUE(shows(window(), "说话人 2\n" + secondLine));
    screenshots("road-transcribed-again");

    // Summarised from the text of the second transcription.
    click(window(), "纪要");
    click(window(), "展开纪要来源与范围");
    pick(window(), "来源", "录后全文");
    EXPECT_TRUE(shows(window(), "来源：录后全文"));
    click(window(), "生成纪要");
    click(openSheet(), "确认发送");
    EXPECT_TRUE(shows(window(), "周六举行读书会"));
    screenshots("road-summary");

    // Shared, found by an agent through the official client, and opened at the place it found.
    click(window(), "转写");
    click(window(), "Agent 不可检索");
    choose("始终共享");
    EXPECT_TRUE(shows(window(), "Agent 可检索"));
    ASSERT_TRUE(waitUntil([&] { return !app->agentShare.updating() && reader.search({.text = "琥珀港"}).total == 1; }));
    const Json calls = Json::array({{{"name", "search"}, {"arguments", {{"query", "琥珀港周五"}}}},
                                    {{"name", "get_transcript"}, {"arguments", {{"id", id.string()}}}}});
    const Json seen = callThroughClient(mcpProgram().string(), app.home.path(), calls);
    const Json found = payloadOf(seen["results"][0]);
    ASSERT_EQ(found["total"], 1) << found;
    const Json& hit = found["hits"][0];
    EXPECT_EQ(text::uppercased(field<std::string>(hit, "id")), id.string());
    EXPECT_THAT(writeJson(payloadOf(seen["results"][1])), HasSubstr("紫藤项目预算批准了。"));
    const auto link = field<std::string>(hit, "openURL");
    EXPECT_THAT(link, HasSubstr(fmt::format("&t={:.2f}", second.first)));

    clickRow("另一条");
    claimInstance();
    openFromDesktop(link);
    EXPECT_TRUE(waitUntil([&] {
        return app->browser.selectedID() == id && app->playback.available() &&
               std::abs(app->playback.snapshot().position - second.first) < 0.01;
    })) << visibleText(window());

    // Exported: the summary with the text that it was made from.
    click(window(), "分享与导出");
    choose("导出 Markdown…");
    auto& dialog = dynamic_cast<FileChooser&>(openSheet());
    dialog.findChild<QLineEdit*>("fileNameEdit")->setText(UiText((exports / "纪要.md").string()));
    click(dialog, "导出");
    ASSERT_TRUE(shows(window(), "已导出到“纪要.md”"));
    EXPECT_THAT(readFile(exports / "纪要.md"), AllOf(HasSubstr("周六举行读书会"), HasSubstr("琥珀港周五交付。")));

    // Before the erasure its traces are in both places, which shows that the search below can find them.
    const std::vector<std::string> words{"紫藤", "琥珀港", "周六举行读书会"};
    const std::vector<std::string> ids{id.string(), text::lowercased(id.string())};
    const auto before = traces(words, ids);
    EXPECT_THAT(before, Contains(HasSubstr(sharedDirectory()->string())));
    EXPECT_THAT(before, Contains(HasSubstr("library.sqlite")));
    EXPECT_THAT(before, Contains(HasSubstr("/AgentAudio/saved-" + id.string())));

    // Erased: nothing of it is left in the library or the shared directory, and agents find nothing.
    click(window(), "更多录音操作");
    choose("彻底删除…");
    click(window(), "彻底删除");
    ASSERT_TRUE(waitUntil([&] { return rows() == std::vector<std::string>{"另一条"}; }));
    app.waitUntilAtRest();
    EXPECT_TRUE(waitUntil([&] { return !app->agentShare.updating() && reader.search({.text = "琥珀港"}).total == 0; }));
    EXPECT_EQ(payloadOf(callMcpTool("search", {{"query", "琥珀港"}}))["total"], 0);
    std::vector<std::string> left;
    EXPECT_TRUE(waitUntil([&] { return (left = traces(words, ids)).empty(); })) << text::join(left, "\n");
    // Its source tracks and its jobs' lock files bear neither its id nor its words, so the files are compared as well:
    // of those that came with the meeting, only the access log and the locks of what outlives it stay (the three keys'
    // that it used and the speaker model's; the log's came with the library's opening, which read the log).
    std::vector<std::string> added;
    std::ranges::set_difference(files(), beforeTheMeeting, std::back_inserter(added));
    const auto keyLock = HasSubstr("/.provider-lease-");
    EXPECT_THAT(added, UnorderedElementsAre(EndsWith("/access.jsonl"), keyLock, keyLock, keyLock,
                                            EndsWith("/SpeakerModels/consumers.lock")));
}

} // namespace
} // namespace orvane::test
