#include "support/agent_share/McpProgram.h"

#include "agent_share/AgentShareAccessLog.h"
#include "agent_share/ShareFixture.h"
#include "agent_share/SharedDirectory.h"
#include "agent_share/SharedRoom.h"
#include "agent_share/audio/AudioStore.h"
#include "agent_share/live/LiveAudioFeed.h"
#include "agent_share/live/LiveTranscriptHost.h"
#include "base/Json.h"
#include "base/Text.h"
#include "platform/database/SQLiteDatabase.h"
#include "platform/files/Places.h"
#include "platform/process/ChildProcess.h"
#include "support/platform/SmallDisk.h"
#include "support/platform/TestAudio.h"

#include <fcntl.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cmath>
#include <csignal>
#include <regex>

namespace orvane::test {
namespace {

using testing::AnyOf;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::StartsWith;

struct Mcp : ShareFixture {
    void serveTranscript(const Path& in) {
        transcriptHost.emplace(in, LiveSocket::transcriptName, mcpProgram(), executor, [this] {
            const std::scoped_lock lock(mutex);
            return encodeJson(window.snapshot(session, session, sentences, cut));
        });
    }

    void say(std::string text) {
        const std::scoped_lock lock(mutex);
        sentences.push_back({std::ssize(sentences), 1.0 * sentences.size(), std::move(text)});
    }

    // As the application does, which agents' servers then know to be there.
    void serveAudio() {
        presence = holdApplicationPresence(directory);
        feed.start(session, directory);
        audioHost.emplace(directory, LiveSocket::audioName, mcpProgram(), executor, [this] { return feed.bytes(); });
    }

    void seal(std::int64_t start, const Sound& sound) {
        const auto path = writeSound(scratch / fmt::format("{}.caf", start), sound, AudioEncoding::cafFloat);
        feed.submit({session, "本场", 48000, 1, start, sound.frames(), sourceOf(path)});
        ASSERT_TRUE(waitUntil(
            [&] { return decodeJson<AudioWindow>(*feed.bytes()).lastMS() == (start + sound.frames()) / 48; }));
    }

    static Sound clipOf(const Json& result) { return readSound(field<std::string>(payloadOf(result), "file_path")); }

    const Uuid session = Uuid::random();
    std::mutex mutex;
    std::vector<LiveTranscriptWindow::Sentence> sentences;
    bool cut = false;
    LiveTranscriptWindow window;
    LiveAudioFeed feed;
    const ExecutorPtr executor = makeSerialExecutor("host");
    std::optional<LiveTranscriptHost> transcriptHost;
    std::optional<LiveTranscriptHost> audioHost;
    std::optional<FileDescriptor> presence;
};

TEST_F(Mcp, TheOfficialClientIsAskedForRootsAndCallsEveryTool) {
    const auto root = scratch / "我的 项目/src";
    makeFolders(root);
    snapshot.projects = {{"P", "项目", {root.parent_path()}}};
    const auto id = addAudio(writeSound(scratch / "a.wav", tone(440, 1))).string();
    snapshot.recordings.back().projectID = "P";
    snapshot.recordings.back().segments = {{1, 2, "小林", "预算评审"}};
    add("项目之外", {"预算评审"});
    publish();
    serveTranscript(directory);
    say("大家好");
    serveAudio();
    seal(0, tone(440, 1));

    auto calls = Json::array();
    for (const auto& [name, arguments] : std::vector<std::pair<std::string, Json>>{
             {"list_projects", Json::object()},
             {"search", {{"query", "预算"}, {"from", "2026-01-01"}, {"to", "2026-01-02T08:00:00.5+08:00"}}},
             {"get_recording", {{"id", id}}},
             {"get_transcript", {{"id", id}}},
             {"get_live_transcript", Json::object()},
             {"get_audio_info", {{"recording_id", id}}},
             {"get_audio_clip",
              {{"recording_id", id}, {"start_ms", 0}, {"end_ms", 10}, {"include_inline_audio", true}}},
             {"get_live_audio", Json::object()}})
        calls.push_back({{"name", name}, {"arguments", arguments}});
    ChildProcess client(
        {"node", ORVANE_SOURCE_DIR "/tests/agent_share/client.mjs", mcpProgram(), root, writeJson(calls)},
        {.pipeOutput = true});
    const auto seen = parseJson(client.readOutput());

    std::vector<Json> payloads;
    for (std::size_t index = 0; index < calls.size(); ++index) {
        EXPECT_EQ(seen["tools"][index], calls[index]["name"]);
        payloads.push_back(payloadOf(seen["results"][index]));
    }
    EXPECT_EQ(seen["tools"].size(), 8u);
    EXPECT_EQ(payloads[0]["defaultScopeSource"], "roots");
    EXPECT_EQ(payloads[1]["total"], 1);
    EXPECT_EQ(payloads[2]["recordedAt"], "2026-01-01T08:00:00+08:00");
    EXPECT_EQ(payloads[3]["segments"][0]["openURL"], "orvane://open?id=" + text::lowercased(id) + "&t=1.00");
    EXPECT_EQ(payloads[4]["segments"][0]["text"], "大家好");
    EXPECT_EQ(payloads[5]["duration_ms"], 1000);
    EXPECT_THAT(field<std::string>(payloads[5], "file_notice"),
                HasSubstr("取消共享或关闭「允许共享音频」后文件会立即删除"));
    EXPECT_EQ(payloads[6]["size_bytes"], 44 + 960);
    EXPECT_EQ(seen["results"][6]["content"][1]["type"], "audio");
    EXPECT_EQ(payloads[7]["next_cursor_ms"], 1000);

    const auto log = AgentShareAccessLog::entries(directory);
    ASSERT_EQ(log.size(), 7u) << "every tool but list_projects";
    EXPECT_EQ(log[0].client, "official-client");
    EXPECT_EQ(log[0].query, std::nullopt);
    EXPECT_EQ(log[5].outcome, "allowed");
}

TEST_F(Mcp, AClipHoldsAClickOnItsOwnFrameAlsoAtTheEnd) {
    const auto sound = clicks(144'000, {60'000, 143'500});
    const std::vector ids{addAudio(writeSound(scratch / "a.wav", sound)),
                          addAudio(writeSound(scratch / "a.m4a", sound, AudioEncoding::m4aAac)),
                          addAudio(encodeSound(scratch / "a.mp3", sound))};
    publish();
    const auto clip = [](const Uuid& id, int start, int end) {
        return callMcpTool("get_audio_clip", {{"recording_id", id.string()}, {"start_ms", start}, {"end_ms", end}});
    };
    for (const auto& id : ids) {
        EXPECT_EQ(clipOf(clip(id, 1000, 2000)).peakFrame(), 12'000);
        const auto tail = clipOf(clip(id, 2500, 3000));
        EXPECT_EQ(tail.frames(), 24'000);
        EXPECT_EQ(tail.peakFrame(), 23'500);
    }
    EXPECT_EQ(refusalOf(clip(ids[0], 2500, 3001)), "invalid_range");
    EXPECT_EQ(refusalOf(clip(ids[0], -1, 5)), "invalid_arguments");
    EXPECT_EQ(refusalOf(clip(Uuid::random(), 0, 5)), "not_authorized");
}

TEST_F(Mcp, AudioIsRefusedWhenItIsOffOrCannotBeLogged) {
    const Json arguments{{"recording_id", addAudio(writeSound(scratch / "a.wav", tone(440, 1))).string()}};
    snapshot.shareAudio = false;
    publish();
    EXPECT_EQ(refusalOf(callMcpTool("get_audio_info", arguments)), "audio_disabled");
    EXPECT_EQ(AgentShareAccessLog::entries(directory).at(0).outcome, "audio_disabled");

    snapshot.shareAudio = true;
    publish();
    AgentShareAccessLog::clear(directory);
    makeFolders(directory / AgentShareFormat::accessLogName);
    EXPECT_EQ(refusalOf(callMcpTool("get_audio_info", arguments)), "audit_unavailable");
    EXPECT_EQ(payloadOf(callMcpTool("search", Json::object()))["total"], 1);
}

// With audio sharing off on a full disk, whether a call's line still finds a page in the log or not, every call gets
// the one answer that audio is off, with invalid arguments too, and no figure of room that would not serve it.
TEST_F(Mcp, AudioOffOnAFullDiskIsSaidToBeOffEveryTime) {
    const SmallDisk disk(directory, "8m");
    const auto id = addAudio(writeSound(scratch / "a.wav", tone(440, 1))).string();
    snapshot.shareAudio = false;
    publish();
    disk.fill();
    const std::pair<std::string, Json> calls[] = {
        {"get_audio_info", {{"recording_id", id}}},
        {"get_audio_clip", {{"recording_id", id}, {"start_ms", 0}, {"end_ms", 5}}},
        {"get_audio_clip", {{"recording_id", id}, {"start_ms", -1}}},
        {"get_live_audio", Json::object()},
    };
    std::set<std::string> told;
    for (int round = 0; round < 24; ++round)
        for (const auto& [tool, arguments] : calls) {
            const auto answer = callMcpTool(tool, arguments);
            told.insert(refusalOf(answer) + " " + field<std::string>(answer["structuredContent"], "message"));
        }
    EXPECT_THAT(told, ElementsAre("audio_disabled 请在 Orvane 中开启 Agent 接入和「允许共享音频」。"));
}

// Before sharing is first turned on there is neither a store nor a folder to log into: audio is refused for the cause
// that text is, and nothing is made.
TEST_F(Mcp, AudioBeforeSharingIsTurnedOnIsRefusedAsTextIs) {
    ASSERT_FALSE(std::filesystem::exists(directory));
    const auto id = Uuid::random().string();
    const auto text = refusalOf(callMcpTool("get_recording", {{"id", id}}));
    EXPECT_THAT(text, StartsWith("尚未开启 Agent 接入。"));
    for (const auto* tool : {"get_audio_info", "get_audio_clip", "get_live_audio"}) {
        const auto answer = callMcpTool(tool, {{"recording_id", id}, {"start_ms", 0}, {"end_ms", 5}});
        EXPECT_EQ(refusalOf(answer), "audit_unavailable") << tool;
        EXPECT_EQ(field<std::string>(answer["structuredContent"], "message"), text) << tool;
    }
    EXPECT_FALSE(std::filesystem::exists(directory));
}

// On a small shared disk, clips take only what is left beyond the room for the access log and the next publication:
// older clips go to make some, every call is logged, and a call refused for want of room says so.
TEST_F(Mcp, ClipsKeepTheRoomOfTheAccessLogAndAWantOfRoomIsSaid) {
    const SmallDisk disk(directory, "8m");
    const auto id = addAudio(writeSound(scratch / "a.wav", tone(440, 10, {48000, 2})));
    publish();
    const Json whole{{"recording_id", id.string()}, {"start_ms", 0}, {"end_ms", 10'000}};
    constexpr int clips = 8;
    for (int index = 0; index < clips; ++index) {
        const auto answer = callMcpTool("get_audio_clip", whole);
        ASSERT_FALSE(answer.value("isError", false)) << writeJson(answer);
        EXPECT_EQ(clipOf(answer).frames(), 480'000);
        EXPECT_FALSE(sharedRoom::isShort(directory));
    }
    EXPECT_EQ(AgentShareAccessLog::entries(directory).size(), clips);

    const auto refusal = [](const Json& answer) {
        const auto* payload = findMember(answer, "structuredContent");
        return std::pair(refusalOf(answer), payload ? field<std::string>(*payload, "message") : writeJson(answer));
    };
    // With how much more to free; freeing as much is enough.
    const std::regex told("共享目录所在的磁盘空间不足，无法记录或提供音频。请让用户再释放该磁盘的 ([0-9.]+) MB "
                          "空间后再试。");
    const auto roomAsked = [&](const Json& answer, const std::string& code) {
        const auto [refused, message] = refusal(answer);
        std::smatch amount;
        EXPECT_EQ(refused, code);
        EXPECT_TRUE(std::regex_match(message, amount, told)) << message;
        return amount.empty() ? 0 : std::int64_t(std::ceil(std::stod(amount[1]) * (1 << 20)));
    };
    const Json info{{"recording_id", id.string()}};
    AudioStore(directory).removeIf([](const std::string& name) { return name.starts_with("clip-"); });
    disk.leave(sharedRoom::keptFree(directory) + (512 << 10));
    const auto clipWants = roomAsked(callMcpTool("get_audio_clip", whole), "audio_unavailable");
    EXPECT_EQ(AgentShareAccessLog::entries(directory).back().outcome, "audio_unavailable");
    EXPECT_FALSE(callMcpTool("get_audio_info", info).value("isError", false));
    // And the page that the refusal's own line may have taken in the log.
    disk.grow(clipWants + 4096);
    EXPECT_FALSE(callMcpTool("get_audio_clip", whole).value("isError", false));

    // The log's last page may still take a few lines.
    disk.fill();
    auto answer = callMcpTool("get_audio_info", info);
    for (int call = 0; call < 64 && !answer.value("isError", false); ++call)
        answer = callMcpTool("get_audio_info", info);
    disk.grow(roomAsked(answer, "audit_unavailable"));
    EXPECT_FALSE(sharedRoom::isShort(directory));
    EXPECT_FALSE(callMcpTool("get_audio_info", info).value("isError", false));
}

// A clip that no room the user could free would hold is not met with a figure to free: the agent is told to ask for a
// shorter one, which then comes.
TEST_F(Mcp, AClipLargerThanTheDiskCouldHoldIsToldToBeShorter) {
    const SmallDisk disk(directory, "8m");
    const auto id = addAudio(writeSound(scratch / "a.m4a", tone(440, 60, {48000, 2}), AudioEncoding::m4aAac));
    publish();
    const auto clip = [&](int milliseconds) {
        return callMcpTool("get_audio_clip",
                           {{"recording_id", id.string()}, {"start_ms", 0}, {"end_ms", milliseconds}});
    };
    const auto whole = clip(60'000);
    ASSERT_TRUE(whole.value("isError", false)) << writeJson(whole);
    EXPECT_EQ(refusalOf(whole), "audio_unavailable");
    EXPECT_EQ(field<std::string>(whole["structuredContent"], "message"),
              "共享目录所在的磁盘放不下这段音频：片段需要 11.0 MB，而该磁盘即使只留下共享库和已共享的音频也腾不出"
              "这么多空间。请截取更短的片段后再试。");
    EXPECT_EQ(AgentShareAccessLog::entries(directory).back().outcome, "audio_unavailable");

    const auto shorter = clip(10'000);
    ASSERT_FALSE(shorter.value("isError", false)) << writeJson(shorter);
    EXPECT_EQ(clipOf(shorter).frames(), 480'000);
}

TEST_F(Mcp, LiveCursorsSurviveAShrinkingFirstLineButNotAnEdit) {
    publish();
    serveTranscript(directory);
    const auto after = [](const Json& cursor) { return callMcpTool("get_live_transcript", {{"cursor", cursor}}); };
    const auto waiting = payloadOf(callMcpTool("get_live_transcript", Json::object()));
    EXPECT_EQ(waiting["status"], "waiting");
    say("很长的第一句");
    say("第二句");
    const auto cursor = payloadOf(after(waiting["nextCursor"]))["nextCursor"];
    EXPECT_EQ(payloadOf(after(cursor))["status"], "unchanged");

    say("第三句");
    std::unique_lock lock(mutex);
    cut = true;
    sentences[0].text = "第一句";
    lock.unlock();
    const auto next = payloadOf(after(cursor));
    EXPECT_EQ(next["segments"].size(), 1u);
    EXPECT_EQ(next["segments"][0]["text"], "第三句");

    lock.lock();
    sentences[1].text = "改过的第二句";
    lock.unlock();
    EXPECT_THAT(refusalOf(after(next["nextCursor"])), StartsWith("实时游标已失效"));
    EXPECT_THAT(refusalOf(callMcpTool("get_live_transcript", {{"limit", 2.5}})), StartsWith("只接受 limit"));
}

TEST_F(Mcp, AnotherProgramReadsNothingAndASecondHostIsRefused) {
    const auto deep = scratch / std::string(200, 'd');
    AgentShareWriter::write(snapshot, {}, {deep, 1});
    serveTranscript(deep);
    say("秘密");
    const auto folder = openSharedDirectory(deep);
    EXPECT_EQ(LocalSocket::connect(folder, ".live", 1min).receiveAll(1000, 1min), "");
    EXPECT_THROW(LiveTranscriptHost(deep, ".live", mcpProgram(), executor, {}), std::system_error);
    EXPECT_EQ(statusAt(folder, ".live")->st_mode & 0777, 0600u);
    transcriptHost.reset();
    EXPECT_THAT(listFolder(folder), ElementsAre(".live.lock", "agent-share.enabled", "agent-share.sqlite",
                                                "agent-share.sqlite-shm", "agent-share.sqlite-wal"));
}

TEST_F(Mcp, LiveAudioJoinsItsPartsAndAGapExpiresTheCursor) {
    snapshot.shareAudio = snapshot.liveAllowed = true;
    publish();
    const auto since = [&](int milliseconds) {
        return callMcpTool("get_live_audio", {{"recording_id", session.string()}, {"since_ms", milliseconds}});
    };
    EXPECT_EQ(refusalOf(since(0)), "no_live_audio");
    serveAudio();
    EXPECT_EQ(payloadOf(since(0))["status"], "waiting");
    seal(0, silence(2));
    seal(96'000, clicks(96'000, {1000}));
    EXPECT_EQ(clipOf(since(1500)).peakFrame(), 25'000);
    EXPECT_EQ(payloadOf(since(4000))["status"], "unchanged");
    EXPECT_EQ(refusalOf(callMcpTool("get_live_audio", {{"since_ms", 0}})), "cursor_session_required");

    seal(288'000, silence(2));
    EXPECT_EQ(refusalOf(since(4000)), "cursor_expired");
    feed.stop();
    EXPECT_THAT(files("AgentAudio"), IsEmpty());
    EXPECT_EQ(refusalOf(since(6000)), "no_live_audio");
}

// A kill during live sharing leaves its parts and the clips cut from them: a server that an agent keeps running removes
// them as soon as the application is gone, and one that starts later at once.
TEST_F(Mcp, LiveAudioThatAKillLeftIsRemovedOnceNoApplicationRuns) {
    snapshot.shareAudio = snapshot.liveAllowed = true;
    publish();
    serveAudio();
    seal(0, silence(2));
    const auto live = [&] {
        return std::ranges::count_if(files("AgentAudio"),
                                     [](const std::string& name) { return audioNames::isLive(name); });
    };
    EXPECT_EQ(payloadOf(callMcpTool("get_live_audio", Json::object()))["status"], "ready");
    ASSERT_EQ(live(), 2);
    ChildProcess server({mcpProgram()}, {.environment = {{"HOME", places::home()}},
                                         .inheritEnvironment = false,
                                         .pipeInput = true,
                                         .pipeOutput = true});
    server.input().write(R"({"id":1,"method":"ping"})"
                         "\n");
    std::array<char, 256> reply{};
    EXPECT_THAT(std::string_view(reply.data(), server.output().readSome(reply)), HasSubstr(R"("id":1)"));
    EXPECT_EQ(live(), 2);

    // What a kill leaves: the parts, and nothing that serves them.
    audioHost.reset();
    presence.reset();
    EXPECT_EQ(refusalOf(callMcpTool("get_live_audio", Json::object())), "no_live_audio");
    EXPECT_TRUE(waitUntil([&] { return live() == 0; }));
    server.input().close();
    EXPECT_EQ(server.wait(), 0);
}

// A server that ends at once still ends the removal that it began, and removes nothing while an application may run,
// as when a tidying tool has removed the application's lock file, or put an unlocked one in its place.
TEST_F(Mcp, OneShortServerRemovesAllTheLiveAudioThatAKillLeftAndNoneThatIsServed) {
    snapshot.shareAudio = snapshot.liveAllowed = true;
    publish();
    serveAudio();
    for (std::int64_t start = 0; start < 16 * 4800; start += 4800)
        seal(start, silence(0.1));
    const auto live = [&] {
        return std::ranges::count_if(files("AgentAudio"),
                                     [](const std::string& name) { return audioNames::isLive(name); });
    };
    ASSERT_EQ(live(), 16);

    std::filesystem::remove(directory / AgentShareFormat::presenceLockName);
    EXPECT_EQ(runMcp({}).status, 0);
    EXPECT_EQ(live(), 16);
    EXPECT_EQ(payloadOf(callMcpTool("get_live_audio", Json::object()))["status"], "ready");
    const auto served = live();
    replaceFile(directory / AgentShareFormat::presenceLockName, "");
    EXPECT_EQ(runMcp({}).status, 0);
    EXPECT_EQ(live(), served);
    EXPECT_EQ(payloadOf(callMcpTool("get_live_audio", Json::object()))["status"], "ready");
    std::filesystem::remove(directory / AgentShareFormat::presenceLockName);

    presence = holdApplicationPresence(directory);
    audioHost.reset();
    presence.reset();
    EXPECT_EQ(runMcp({}).status, 0);
    EXPECT_EQ(live(), 0);
}

// With the application closed, every text read is served from a disk that something else keeps full, also one of a
// generation that is still in the store's log, and one that the disk has no room to read says so.
TEST_F(Mcp, TextIsReadOnADiskThatIsKeptFull) {
    const SmallDisk disk(directory, "8m");
    const auto id = add("周会", {"预算评审"}).id;
    snapshot.logQueries = true;
    publish();
    {
        // Another reader keeps the writer from emptying the log into the store as it closes.
        SQLiteDatabase other(directory / AgentShareFormat::databaseName, SQLiteDatabase::Access::readOnly);
        other.execute("SELECT count(*) FROM meta");
        snapshot.recordings.back().title = "周会（改）";
        AgentShareWriter::write(
            snapshot, audio,
            {.directory = directory, .generation = ++generation, .afterwards = [](const std::function<void()>&) {}});
    }
    ASSERT_GT(std::filesystem::file_size(directory / (AgentShareFormat::databaseName + std::string("-wal"))), 0u);

    {
        const KeptFull full(disk);
        const auto reads = [&] {
            std::vector<std::string> failures;
            std::mutex mutex;
            std::vector<std::jthread> agents;
            for (int agent = 0; agent < 4; ++agent)
                agents.emplace_back([&] {
                    for (int call = 0; call < 12; ++call) {
                        const auto run = call % 3 == 0   ? runMcp({"get", id})
                                         : call % 3 == 1 ? runMcp({"search", "预算"})
                                                         : runMcp({"projects"});
                        const std::scoped_lock lock(mutex);
                        if (run.status != 0)
                            failures.push_back(run.errors);
                        else if (call % 3 == 0 && parseJson(run.output)["title"] != "周会（改）")
                            failures.push_back(run.output);
                    }
                });
            agents.clear();
            return failures;
        };
        EXPECT_THAT(reads(), IsEmpty());
    }

    // Where the log is gone and the disk has no room even for an empty file, nothing can be read.
    for (const auto* suffix : {"-wal", "-shm"})
        std::filesystem::remove(directory / (AgentShareFormat::databaseName + std::string(suffix)));
    disk.fill();
    disk.fillFiles();
    const auto refused = runMcp({"get", id});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.errors, "共享库暂不可用：共享目录所在的磁盘已满，请让用户释放该磁盘的空间后再试。\n");
}

// The bytes of the index of a log that SQLite locks, in its layout of the -shm file: the one that whoever sets the
// index up again holds, and the one that every connection that uses the index holds shared.
constexpr off_t logIndexWriterByte = 120;
constexpr off_t logIndexUsersByte = 128;

// A shared lock on one byte of the index of the store's log, as another process's connection holds it.
FileDescriptor lockedLogIndex(const Path& directory, off_t byte) {
    auto index = FileDescriptor::open(directory / (AgentShareFormat::databaseName + std::string("-shm")), O_RDONLY);
    struct flock lock{.l_type = F_RDLCK, .l_whence = SEEK_SET, .l_start = byte, .l_len = 1, .l_pid = 0};
    if (fcntl(index.get(), F_SETLK, &lock) != 0)
        throw std::system_error(errno, std::generic_category(), "fcntl");
    return index;
}

// Each new orvane-mcp that is the first to open the store at rest, on a disk that something else keeps full, leaves
// the index of the store's log in its -shm file as it is: setting it up again would give its room to the disk, which
// has none to build it anew. Something that holds the lock that building it takes keeps a reader that set out to build
// it inside that step, as a busy machine does for a while: agents read all the same, and the index is whole for
// whatever comes next.
TEST_F(Mcp, AgentsOfADiskThatIsKeptFullLeaveTheIndexOfTheStoresLogAsItIs) {
    const SmallDisk disk(directory, "8m");
    const auto id = add("周会", {"预算评审"}).id;
    publish();
    const auto index = directory / (AgentShareFormat::databaseName + std::string("-shm"));
    const auto indexBytes = std::filesystem::file_size(index);
    const auto locked = lockedLogIndex(directory, logIndexWriterByte);

    const KeptFull full(disk);
    std::vector<std::string> failures;
    std::mutex mutex;
    std::vector<std::jthread> agents;
    for (int agent = 0; agent < 4; ++agent)
        agents.emplace_back([&] {
            std::string failure;
            try {
                const auto run = runMcp({"get", id});
                if (run.status != 0 || parseJson(run.output)["title"] != "周会")
                    failure = run.errors + run.output;
            } catch (const std::exception& error) {
                failure = error.what();
            }
            const std::scoped_lock lock(mutex);
            if (!failure.empty())
                failures.push_back(failure);
        });
    agents.clear();
    EXPECT_THAT(failures, IsEmpty());
    EXPECT_EQ(std::filesystem::file_size(index), indexBytes);
}

// Another reader that found no room to set up the index of the store's log holds the index, not set up, until it goes
// on to read the log itself; a busy machine may keep it there for a while. An orvane-mcp that comes meanwhile waits for
// it, and reads once it has gone, however many times it looked in between.
TEST_F(Mcp, AnAgentWaitsForAReaderThatHoldsTheIndexOfTheLogNotSetUp) {
    const SmallDisk disk(directory, "8m");
    const auto id = add("周会", {"预算评审"}).id;
    publish();
    const auto index = directory / (AgentShareFormat::databaseName + std::string("-shm"));
    // As the first connection to a store leaves the index while it sets it up again.
    std::filesystem::resize_file(index, 3);
    std::optional<FileDescriptor> holder(lockedLogIndex(directory, logIndexUsersByte));
    const KeptFull full(disk);

    const FileDescriptor watch(inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    ASSERT_GE(inotify_add_watch(watch.get(), index.c_str(), IN_OPEN), 0);
    int looks = 0;
    const auto countLooks = [&] {
        alignas(inotify_event) char events[4096];
        for (ssize_t bytes = 0; (bytes = ::read(watch.get(), events, sizeof events)) > 0;)
            for (ssize_t at = 0; at < bytes;
                 at += sizeof(inotify_event) + reinterpret_cast<inotify_event*>(events + at)->len)
                ++looks;
        return looks;
    };
    std::atomic<bool> ended = false;
    ProgramResult run;
    std::jthread agent([&] {
        run = runMcp({"get", id});
        ended = true;
    });
    // More looks than an agent that gave up after a few tries would have taken.
    ASSERT_TRUE(waitUntil([&] { return ended || countLooks() >= 12; }));
    holder.reset();
    agent.join();
    EXPECT_EQ(run.status, 0) << run.errors;
    EXPECT_EQ(parseJson(run.output)["title"], "周会");
}

// Another program that writes the store at `path`: it commits `committed`, begins a transaction that spills pages into
// the log, and is killed inside it, leaving the log hot and its index in the -shm file with no connection to either.
void killWriterInside(const Path& path, std::string_view committed) {
    ChildProcess writer({"sqlite3", path.string()}, {.pipeInput = true, .pipeOutput = true});
    writer.input().write(fmt::format("PRAGMA cache_size=2;\n{}\nBEGIN;\n"
                                     "INSERT INTO meta WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n "
                                     "WHERE i<300) SELECT 'padding'||i, hex(randomblob(1000)) FROM n;\n"
                                     "SELECT 'written';\n",
                                     committed));
    std::string answer;
    char byte = 0;
    while (!answer.ends_with("written\n") && ::read(writer.output().get(), &byte, 1) == 1)
        answer += byte;
    ASSERT_EQ(answer, "written\n");
    writer.signal(SIGKILL);
    writer.wait();
}

// A writer of the store killed inside its transaction, or once it had begun its log and written no page to it: a new
// orvane-mcp reads what was committed, on a disk with room and on one that something else keeps full, or says at once
// that the disk is full where it has no room to set up the index of a log without pages.
TEST_F(Mcp, AgentsAreAnsweredBesideAStoreWhoseWriterWasKilled) {
    const SmallDisk disk(directory, "8m");
    const auto id = add("周会", {"预算评审"}).id;
    publish();
    const auto store = directory / AgentShareFormat::databaseName;
    const auto log = store.native() + "-wal";
    ASSERT_EQ(std::filesystem::file_size(log), 0u);
    // What orvane-mcp answers, well within the ten seconds after which SQLite's reader gives up a wait for a writer.
    const auto served = [&](bool full) {
        std::optional<KeptFull> keptFull;
        if (full)
            keptFull.emplace(disk);
        const auto started = std::chrono::steady_clock::now();
        const auto run = runMcp({"get", id});
        EXPECT_LT(std::chrono::steady_clock::now() - started, 8s) << full;
        keptFull.reset();
        disk.free();
        return run.status == 0 ? field<std::string>(parseJson(run.output), "title") : run.errors;
    };

    // The header of a log that a writer begins, as SQLite writes it before the first page.
    const auto other = scratch / "other.sqlite";
    std::filesystem::copy_file(store, other);
    killWriterInside(other, "UPDATE meta SET value=value;");
    std::filesystem::resize_file(other.native() + "-wal", 32);
    std::filesystem::copy_file(other.native() + "-wal", log, std::filesystem::copy_options::overwrite_existing);
    EXPECT_EQ(served(false), "周会");
    // Served where the index was set up again before something took its room.
    EXPECT_THAT(served(true),
                AnyOf("周会", "共享库暂不可用：共享目录所在的磁盘已满，请让用户释放该磁盘的空间后再试。\n"));

    killWriterInside(store, "UPDATE recordings SET title='周会（改）';");
    ASSERT_GT(std::filesystem::file_size(log), 300u * 2000);
    EXPECT_EQ(served(false), "周会（改）");
    EXPECT_EQ(served(true), "周会（改）");
}

// Audio is refused with the cause that text is refused with, or that keeps the call from being logged.
TEST_F(Mcp, AudioIsRefusedForTheCauseThatTextIs) {
    const SmallDisk disk(directory, "24m");
    const auto id = addAudio(writeSound(scratch / "a.wav", tone(440, 1))).string();
    publish();
    using Refusal = std::pair<std::string, std::string>;
    const auto audioRefusal = [&] {
        const auto answer = callMcpTool("get_audio_info", {{"recording_id", id}});
        return Refusal(refusalOf(answer), field<std::string>(answer["structuredContent"], "message"));
    };

    disk.setReadOnly(true);
    EXPECT_FALSE(callMcpTool("get_recording", {{"id", id}}).value("isError", false));
    EXPECT_EQ(audioRefusal(), Refusal("audit_unavailable", "共享目录只读，无法记录或提供音频。"));
    disk.setReadOnly(false);

    const auto store = directory / AgentShareFormat::databaseName;
    const std::function<void()> unreadable[] = {
        [&] {
            std::filesystem::remove(store.native() + "-wal");
            makeFolders(store.native() + "-wal");
        },
        [&] {
            std::filesystem::remove(store.native() + "-shm");
            std::filesystem::create_symlink("elsewhere", store.native() + "-shm");
        },
    };
    for (const auto& spoil : unreadable) {
        publish();
        spoil();
        const auto text = refusalOf(callMcpTool("get_recording", {{"id", id}}));
        EXPECT_EQ(text, "共享库暂不可用：共享库无法读取或已损坏。重新打开 Orvane 会按当前授权重建。");
        EXPECT_EQ(audioRefusal(), Refusal("audio_unavailable", text));
        for (const auto* suffix : {"-wal", "-shm"})
            std::filesystem::remove_all(store.native() + suffix);
    }
}

TEST_F(Mcp, TheCommandLineGivesItsTextsAndStatuses) {
    const auto help = runMcp({"status", "--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_THAT(help.output, StartsWith("用法："));
    const auto misuse = runMcp({"get"});
    EXPECT_EQ(std::tie(misuse.status, misuse.output, misuse.errors), std::make_tuple(2, "", help.output));
    const auto unconfigured = runMcp({"status"});
    EXPECT_EQ(unconfigured.status, 1);
    EXPECT_EQ(parseJson(unconfigured.output)["status"], "notConfigured");

    add("周会", {"预算评审"});
    snapshot.logQueries = true;
    publish();
    EXPECT_EQ(runMcp({"status"}).status, 0);
    EXPECT_EQ(parseJson(runMcp({"search", "预算", "评审", "--limit", "x", "--all"}).output)["total"], 1);
    EXPECT_EQ(AgentShareAccessLog::entries(directory).at(0).query, "预算 评审");
    const auto missing = runMcp({"transcript", "\xFF"});
    EXPECT_EQ(std::tie(missing.status, missing.errors), std::make_tuple(1, "找不到该录音，或它已不在授权范围内。\n"));
    EXPECT_THAT(runMcp({"search", "--project", "\xFF"}).errors, HasSubstr("的已授权项目"));
}

TEST_F(Mcp, NoLineEndsTheServer) {
    publish();
    const auto search = [](std::string_view arguments) {
        return fmt::format(R"({{"id":1,"method":"tools/call","params":{{"name":"search","arguments":{}}}}})",
                           arguments);
    };
    const std::pair<std::string, std::string> cases[] = {
        {"17", "-32700"},
        {"{\"id\":", "-32700"},
        {"\xFF\xFE", "-32700"},
        {std::string(200'000, '['), "-32700"},
        {"[1]", "-32600"},
        {R"({"id":[],"method":"nope"})", "-32601"},
        {R"({"id":1,"method":"tools/call","params":7})", "-32602"},
        {search(R"({"limit":1e300,"cursor":-1e300,"query":"x"})"), "\"isError\":false"},
        {search(R"({"from":"2025-13-45"})"), "参数错误：无法识别的日期：2025-13-45"},
        {"  \n[]\n{\"method\":\"ping\"}\n{\"id\":\"x\",\"method\":\"ping\"}\r",
         R"({"id":"x","jsonrpc":"2.0","result":{}})"},
    };
    std::string input;
    for (const auto& [line, answer] : cases)
        input += line + "\n";
    const auto run = runMcp({}, input);
    EXPECT_EQ(run.status, 0);
    const auto answers = text::split(text::trim(run.output), "\n");
    ASSERT_EQ(answers.size(), std::size(cases));
    for (std::size_t index = 0; index < answers.size(); ++index)
        EXPECT_THAT(std::string(answers[index]), HasSubstr(cases[index].second));
}

} // namespace
} // namespace orvane::test
