/*
 * Checks that an exception is traced to the right cause and that each feature words that cause
 * properly for the user. Faults are kept as functions that produce an exception when called; some
 * build it directly, others provoke it with a full disk, a locked database or a local socket. The
 * first test passes them to causeOf, the second to the text functions of each feature. Faults
 * bundles them per domain, and a test row picks one by pointer to member, so the same row layout
 * serves summaries, downloads, sockets and the hosted service.
 */
#include "app/FailureCause.h"

#include "app/LibrarySession.h"
#include "app/Preferences.h"
#include "app/capture/CaptureTexts.h"
#include "app/export/ExportRequest.h"
#include "app/library/AudioImport.h"
#include "app/library/RecordingActions.h"
#include "app/live/RealtimeTexts.h"
#include "app/post/PostFailure.h"
#include "app/providers/CaptureTranscriptionChoice.h"
#include "app/providers/SettingsNotice.h"
#include "app/sharing/AgentShareController.h"
#include "app/speakers/SpeakerModelController.h"
#include "app/speech/XASRModelController.h"
#include "app/summary/StoredSummaries.h"
#include "app/summary/SummaryFailure.h"
#include "app/updates/SoftwareUpdater.h"
#include "base/ContentMismatch.h"
#include "base/Json.h"
#include "base/Worker.h"
#include "core/live/RealtimeError.h"
#include "core/post/PostTranscriptionError.h"
#include "core/providers/CredentialBackendTarget.h"
#include "core/speakers/SpeakerError.h"
#include "core/speech/SpeechCatalogue.h"
#include "core/speech/SystemSpeechEngineError.h"
#include "core/summary/ChatCompletion.h"
#include "core/summary/SummaryError.h"
#include "core/summary/TranscriptQuestion.h"
#include "local/capture/ArchivingRecorder.h"
#include "local/hosted/ManagedClient.h"
#include "local/hosted/NativeManagedVault.h"
#include "local/providers/CredentialStore.h"
#include "local/providers/ProviderExchange.h"
#include "local/providers/ProviderStoreError.h"
#include "platform/database/SQLiteDatabase.h"
#include "platform/files/Files.h"
#include "platform/network/HttpClient.h"
#include "platform/network/LocalSocket.h"
#include "platform/sound/SoundServer.h"
#include "support/base/ManualClock.h"
#include "support/base/Testing.h"
#include "support/platform/LoopbackServer.h"
#include "support/platform/SmallDisk.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <system_error>

namespace orvane::test {
namespace {

using Made = std::function<std::exception_ptr()>;

// Wraps a ready exception as a fault that can be raised any number of times. The parameter keeps
// the concrete type, which make_exception_ptr needs: it copies by static type, so passing a
// reference to a base class here would slice off the code and status that causeOf looks at.
template <class Exception>
Made made(Exception exception) {
    return [exception] { return std::make_exception_ptr(exception); };
}

// A write that meets the database held by another connection in a write transaction, as a second sqlite3 holds it.
std::exception_ptr writeToLockedDatabase() {
    const TemporaryFolder folder;
    SQLiteDatabase holder(folder / "library.sqlite", SQLiteDatabase::Access::readWrite);
    // The table is created before BEGIN EXCLUSIVE, so it is already committed when the lock is
    // taken. The transaction is left open on purpose: the lock lasts as long as holder lives,
    // which is until this function returns, after the second write has been tried.
    holder.execute("CREATE TABLE t(x); BEGIN EXCLUSIVE; INSERT INTO t VALUES(1);");
    SQLiteDatabase writer(folder / "library.sqlite", SQLiteDatabase::Access::readWrite, std::chrono::milliseconds(0));
    try {
        writer.execute("INSERT INTO t VALUES(2)");
    } catch (const std::exception&) {
        // current_exception keeps the exception alive beyond the handler and beyond both
        // connections, which are closed when the function returns.
        return std::current_exception();
    }
    // Stands outside the try block, so it is not caught and returned as the expected failure. It
    // leaves the fault itself and stops the test, instead of letting a wrong exception be compared
    // with a cause.
    throw std::logic_error("the write went through the lock");
}

// A file written on a disk that has run full, and one written under a read-only bind, as a home can be.
std::exception_ptr failedWrite(const std::function<void(const Path&)>& prepare) {
    // Shared by the two disk faults below: prepare changes the empty folder first, then a file is
    // written into it and the exception of that write is returned. Whatever prepare sets up must
    // still be in force when the write runs, so its owner has to live in the caller.
    const TemporaryFolder folder;
    prepare(folder.path());
    try {
        // Writes 64 * 1024 = 65536 bytes, so that the write needs real space on the disk and is
        // not just the creation of an empty file.
        replaceFile(folder / "written", std::string(64 * 1024, 'x'));
    } catch (const std::exception&) {
        return std::current_exception();
    }
    throw std::logic_error("the write went through");
}
std::exception_ptr writeToFullDisk() {
    // Declared outside the lambda because the folder's path is known only inside it, while the
    // disk must outlast it. As a local of the lambda it would be gone before replaceFile runs, and
    // the write would meet an ordinary folder.
    std::optional<SmallDisk> disk;
    return failedWrite([&](const Path& folder) { disk.emplace(folder, "1m").fill(); });
}
std::exception_ptr writeToReadOnlyBind() {
    // Kept out here for the same reason as the disk above: the bind has to stay in place after
    // prepare returns, until the write has been refused.
    std::optional<ReadOnlyBind> bind;
    return failedWrite([&](const Path& folder) { bind.emplace(folder); });
}

// A listening socket that never accepts: a connection to it is taken by the system and then hears nothing, so a TLS
// exchange times out before any of its request went out. Without `listening` it is a closed port, which refuses every
// connection and which no other server can take meanwhile.
class MuteAddress {
public:
    // Port 0 lets the system choose a free port, so tests running side by side do not collide. The
    // object must stay alive while its route is in use, since closing the socket gives the port
    // back.
    explicit MuteAddress(bool listening = true) : socket_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{.sin_family = AF_INET, .sin_port = 0, .sin_addr = {htonl(INADDR_LOOPBACK)}};
        socklen_t length = sizeof address;
        // The calls run in this order and stop at the first failure, so errno still belongs to the
        // call that failed. The last one overwrites address with the port the system chose; length
        // goes in as the size of the buffer and comes back as the size written.
        if (bind(socket_.get(), reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            (listening && listen(socket_.get(), 1) != 0) ||
            getsockname(socket_.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::system_error(errno, std::generic_category(), "mute socket");
        // The port arrives in network byte order and has to be turned round before it is printed
        // in the route.
        port_ = ntohs(address.sin_port);
    }
    NetworkRoute route() const { return {fmt::format("127.0.0.1:{}", port_)}; }

private:
    FileDescriptor socket_;
    int port_ = 0;
};

// Turns an action that is expected to throw into a fault. The action is copied in and runs anew on
// each call, so it must set up whatever it needs itself. It catches everything, not just
// std::exception, and an action that succeeds ends in a logic_error raised outside the try block.
template <class Send>
Made failureOf(Send send) {
    return [send] {
        try {
            send();
        } catch (...) {
            return std::current_exception();
        }
        throw std::logic_error("the exchange went through");
    };
}

// A provider's exchange that times out while connecting, as its feature meets it.
template <NamedEnum Code>
Made connectingTimeOut() {
    // The code of the domain is a template argument because exchangeWithProvider reports in that
    // domain's terms. The cause expected from this is unanswered, not silent: the time ran out
    // before the request was sent, so the user can be told that nothing went out and no bill is
    // mentioned.
    return failureOf([] {
        // Created inside the action, so each call has its own port, and the socket stays open
        // until the exchange has failed.
        const MuteAddress mute;
        // One millisecond of real time is enough, as nobody will ever answer the handshake. A
        // longer limit would only slow the test down.
        const HttpRequest request{.url = "https://api.example.com/v1", .idleTimeout = 1ms};
        exchangeWithProvider(HttpClient(mute.route()), request, AcceptedStatus::success, Code::unavailable, {});
    });
}

// A download from a server that takes the request and never answers it, given up once its idle limit has passed.
std::exception_ptr silentDownload() {
    const LoopbackServer server(&Peer::stall);
    // The client reads its idle time from this clock, so the 30 second limit passes without the
    // test waiting for it.
    const auto clock = std::make_shared<ManualClock>();
    const HttpClient client(server.route(), clock);
    // The send blocks until it fails, so it runs on a thread of its own while this one moves the
    // clock. The lambda holds client by reference, which is sound only because the task is awaited
    // before the function returns.
    const auto sent = spawn(makeSerialExecutor("test"), runOnOwnThread([&client](std::stop_token stop) {
                                return client.send({.url = "https://models.test/m.bin", .idleTimeout = 30s}, stop);
                            }));
    // The clock must not move before the server has the request. Otherwise the limit could run out
    // during connecting, which is a different fault with a different text.
    EXPECT_TRUE(waitUntil([&] { return !server.requests().empty(); }));
    // The clock moves on every poll, not just once, because the client may begin to measure its
    // silence only after the first step. Each step of 31 seconds is longer than the limit of 30,
    // so a single one after that point is enough.
    EXPECT_TRUE(waitUntil([&] {
        clock->advance(31s);
        return !sent.isRunning();
    }));
    // The outcome holds either the response or the exception. A response means that the stalled
    // server did answer, and the test cannot go on from there.
    const auto outcome = outcomeOf([&] { return await(sent); });
    if (outcome)
        throw std::logic_error("the silent server answered");
    return outcome.error();
}

// The faults that reach every kind of work, and those of a link, in the words of the domain that meets them.
struct Faults {
    // The members with an initialiser are the same for all domains. They are recipes: a full disk
    // or a locked database is set up when the fault is called, not when a Faults object is made or
    // copied.
    Made keyringLocked = made(Error(NativeCredentialError::denied));
    Made keyringAbsent = made(Error(CredentialBackendError::unavailable));
    Made diskFull = writeToFullDisk;
    Made readOnly = writeToReadOnlyBind;
    Made libraryBusy = writeToLockedDatabase;
    // Left empty until one of the factories below sets them, and none sets them all. Calling an
    // empty std::function throws std::bad_function_call, so a row may name only those that its
    // factory provides.
    Made unanswered, reset, httpStatus, timedOut, timedOutConnecting;
    Made wrongShape = made(Error(JsonError::malformed));
    // The wrapper is what makes this a mismatch: a plain Error with the same
    // SpeakerError::invalidModel has no cause in the first test.
    Made mismatch = made(ContentMismatch(SpeakerError::invalidModel));
    Made loginEnded = made(Error(ManagedFailure::loginRequired));
    // An answer that says nothing, where the work reads one.
    Made silentAnswer;
    // A name that another program already serves.
    Made taken;
    // What the work itself refuses, which no cause of this computer or a link explains.
    Made refusedMode = made(Error(ProviderStoreError::invalidCredential));
    // A reply with no choice at all, as the codec reads it.
    Made noChoice = [] {
        try {
            // The JSON is well formed but its choices are empty. The error that comes out is
            // expected to count as wrongShape, whereas a bare SummaryError::invalidResponse has no
            // cause.
            ChatCompletion::plainContent(R"({"choices":[]})", SummaryError::outputTruncated);
        } catch (...) {
            return std::current_exception();
        }
        return std::exception_ptr();
    };

    // Builds the link faults from the code of one domain. The first three carry the same
    // Code::unavailable and are told apart by what comes with it: the kind of break, or a status
    // of 502. With neither, Code::unavailable has no cause.
    template <NamedEnum Code>
    static Faults of() {
        Faults faults;
        faults.unanswered = made(LinkFailure(Code::unavailable, 0, {}, LinkBreak::unanswered));
        // The break decides here, not the 200 beside it: the expected cause is reset, without a
        // number.
        faults.reset = made(LinkFailure(Code::unavailable, 200, {}, LinkBreak::reset));
        faults.httpStatus = made(Error(Code::unavailable, 502));
        // A timeout in the domain's own code has no general cause either. Its text comes from the
        // feature, which may have sent the request by then and so warns of a second bill.
        faults.timedOut = made(Error(Code::timedOut));
        return faults;
    }
    // Adds the one fault that needs a real exchange through exchangeWithProvider. Live
    // transcription uses of() directly, so its rows cannot name timedOutConnecting.
    template <NamedEnum Code>
    static Faults ofProvider() {
        auto faults = of<Code>();
        faults.timedOutConnecting = connectingTimeOut<Code>();
        return faults;
    }

    // The hosted service's, as its client meets them: a port where nothing listens, and a server that hangs up on
    // the request without an answer.
    static Faults ofHosted() {
        Faults faults;
        // Passed by value into the faults below, because they are called long after this function
        // has returned. Each call builds a new client and vault, so no state carries over from one
        // fault to the next.
        const auto sendTo = [](const NetworkRoute& route) {
            ManagedClient(ManagedEndpoint("https://hosted.example.com"), std::make_shared<NativeManagedVault>(), route)
                .sendOTP("lin@example.com", {});
        };
        // The temporary MuteAddress lives until the end of the full expression, so its port stays
        // reserved, and refuses connections, for the whole of sendTo.
        faults.unanswered = failureOf([sendTo] { sendTo(MuteAddress(false).route()); });
        faults.reset = failureOf([sendTo] {
            const LoopbackServer server([](Peer&) {});
            sendTo(server.route());
        });
        // Carries no status, unlike the httpStatus of the other domains. The expected hosted text
        // therefore has no HTTP number and no added cause.
        faults.httpStatus = made(Error(ManagedFailure::unavailable));
        return faults;
    }

    // A second listener on a socket of the shared directory, as another program serving it meets it.
    static Faults ofSockets() {
        // Only taken is set here. The other faults used with sockets are the common ones, such as
        // a full disk or a read-only place.
        Faults faults;
        faults.taken = failureOf([] {
            const TemporaryFolder folder;
            const auto opened = FileDescriptor::open(folder.path(), O_RDONLY | O_DIRECTORY);
            // The first listener must still be alive when the second is constructed with the same
            // directory and name, as it is what makes that construction fail.
            const LocalListener first(opened, "live.sock", [](LocalSocket) {});
            const LocalListener second(opened, "live.sock", [](LocalSocket) {});
        });
        return faults;
    }

    // A download's, whose link breaks in the network's own words.
    static Faults ofDownloads() {
        // Downloads report breaks as NetworkError and refusals as ModelDownloadError, so the
        // faults are built from those instead of from a domain code with a LinkBreak. The two
        // timeouts are real ones, as their causes differ: silent after the request has arrived,
        // unanswered before that.
        Faults faults;
        faults.unanswered = made(Error(NetworkError::cannotConnect));
        faults.reset = made(Error(NetworkError::connectionLost));
        faults.httpStatus = made(Error(ModelDownloadError::response, 404));
        faults.timedOut = silentDownload;
        faults.timedOutConnecting = failureOf([] {
            const MuteAddress mute;
            HttpClient(mute.route()).send({.url = "https://models.test/m.bin", .idleTimeout = 1ms});
        });
        return faults;
    }
};

TEST(FailureCause, EachFaultIsTakenForItsCause) {
    // The summary domain also supplies the faults that are the same everywhere. Rows with other
    // codes check that the cause does not depend on the domain, for example that a status of 500
    // or 503 is read from transcription errors too.
    const auto summary = Faults::of<SummaryError>();
    // nullopt means that causeOf has nothing to add and the feature must explain the error alone.
    // The number belongs to httpStatus only, and just for statuses that are failures: a download
    // response of 416 gives a cause, one of 200 does not. An exhausted quota, EDQUOT, counts as a
    // full disk even though the code beside it is SummaryError::busy.
    const std::pair<Made, std::optional<FailureCause>> cases[] = {
        {summary.keyringLocked, FailureCause{Cause::keyringLocked}},
        {made(Error(CredentialBackendError::locked)), FailureCause{Cause::keyringLocked}},
        {summary.keyringAbsent, FailureCause{Cause::keyringAbsent}},
        {made(Error(NativeCredentialError::unavailable)), FailureCause{Cause::keyringAbsent}},
        {summary.diskFull, FailureCause{Cause::diskFull}},
        {made(SystemFailure(SummaryError::busy, EDQUOT)), FailureCause{Cause::diskFull}},
        {summary.readOnly, FailureCause{Cause::readOnly}},
        {summary.libraryBusy, FailureCause{Cause::libraryBusy}},
        {made(Error(SoundError::unavailable)), FailureCause{Cause::noSoundServer}},
        {summary.unanswered, FailureCause{Cause::unanswered}},
        {summary.reset, FailureCause{Cause::reset}},
        {summary.httpStatus, FailureCause{Cause::httpStatus, 502}},
        {made(Error(PostTranscriptionError::unavailable, 500)), FailureCause{Cause::httpStatus, 500}},
        {made(Error(RealtimeError::unavailable, 503)), FailureCause{Cause::httpStatus, 503}},
        {summary.wrongShape, FailureCause{Cause::wrongShape}},
        {summary.noChoice, FailureCause{Cause::wrongShape}},
        {made(Error(SummaryError::invalidResponse)), std::nullopt},
        {made(Error(SystemSpeechEngineError::modelNotInstalled)), FailureCause{Cause::missingModel}},
        {made(Error(SummaryError::unavailable)), std::nullopt},
        {made(Error(SummaryError::unauthorized)), std::nullopt},
        {made(Error(NetworkError::cannotConnect)), FailureCause{Cause::unanswered}},
        {made(Error(NetworkError::secureConnectionFailed)), FailureCause{Cause::unanswered}},
        {made(Error(NetworkError::connectionLost)), FailureCause{Cause::reset}},
        {made(Error(NetworkError::timedOut)), FailureCause{Cause::silent}},
        {made(Error(SummaryError::timedOut)), std::nullopt},
        {connectingTimeOut<SummaryError>(), FailureCause{Cause::unanswered}},
        {made(Error(ModelDownloadError::response, 416)), FailureCause{Cause::httpStatus, 416}},
        {made(Error(ModelDownloadError::response, 200)), std::nullopt},
        {summary.mismatch, FailureCause{Cause::mismatch}},
        {made(Error(SpeakerError::invalidModel)), std::nullopt},
        {summary.loginEnded, FailureCause{Cause::loginEnded}},
        {made(Error(ManagedFailure::quotaExceeded)), std::nullopt},
        {made(std::runtime_error("other")), std::nullopt},
    };
    for (const auto& [fault, cause] : cases) {
        // Keeps the exception alive while it is examined and while its text is read for the
        // failure message.
        const auto error = fault();
        EXPECT_EQ(causeOf(exceptionOf(error)), cause) << exceptionOf(error).what();
    }
}

// Each kind of work against each cause that can reach it. A bill is warned of only where the request may have gone
// out: each is asked as one that sent it.
TEST(FailureCause, EveryKindOfWorkNamesTheCauseAndWhatWasKept) {
    // One feature under test. The lambda in text brings functions with different parameters to a
    // common form, and faults supplies the exceptions in that feature's domain. Each expected row
    // pairs a member of Faults with the complete text, so a change of wording, punctuation or
    // order shows up.
    struct Work {
        std::string name;
        std::function<std::string(const std::exception&)> text;
        Faults faults;
        // A pointer to member, not a fault itself, so the row is looked up in the faults of its
        // own feature. The same &Faults::httpStatus yields 502 for summaries and 404 for
        // downloads.
        std::vector<std::pair<Made Faults::*, std::string>> expected;
    };
    // The two endings mark the line between requests that cannot have cost anything and those that
    // may have. A locked keyring, a refused connection and a timeout while connecting take the
    // first; a full disk, a reset, a later timeout or HTTP 502 take the second.
    const std::string summaryKept = "；已完成阶段保留", summaryBill = "；已完成阶段保留，重试可能再次计费";
    // Same split as for summaries, but with a semicolon before the warning. On-device
    // transcription uses neither ending, since it sends no audio.
    const std::string postKept = "，已完成正文保留", postBill = "，已完成正文保留；重试可能再次计费";
    // These endings are appended in the lambda of a row, not by the function under test, which
    // returns only the label of the failure.
    const std::string realtimeKept = "，本地录音与确认正文保留", untouched = "，配置未修改";
    const std::string trashed = "无法移到最近删除", restored = "恢复失败", audioKept = "，音频文件保留";
    const auto summaries = Faults::ofProvider<SummaryError>(), posts = Faults::ofProvider<PostTranscriptionError>(),
               lives = Faults::of<RealtimeError>();
    // Questions start from the summary faults and replace two of them. Both are produced by the
    // real decoder, so these rows cover its reading of the answer as well as the wording.
    auto questions = summaries;
    // The model's reply is complete, with finish_reason stop, but its content is null. The text
    // must say that the model gave no answer, not that the format is wrong.
    questions.silentAnswer = failureOf([] {
        TranscriptQuestion::decode(
            R"({"choices":[{"finish_reason":"stop","message":{"role":"assistant","content":null}}]})");
    });
    // Here the content is only a <think> section, which leaves no answer for the user, so the same
    // text is expected. noChoice keeps the summary version and is still reported as an invalid
    // format.
    questions.wrongShape = failureOf([] {
        TranscriptQuestion::decode(
            R"({"choices":[{"finish_reason":"stop","message":{"role":"assistant","content":"<think>问的是谁。</think>"}}]})");
    });
    const std::string onDeviceKept = "本机转写未完成。已完成正文保留，音频未发送。";
    // Used as the start of a text with a cause added, and alone where no cause is named, as for
    // wrongShape.
    const std::string draftKept = "保存未完成，草稿已保留";
    // Here the cause comes first and this follows it. A busy library adds nothing, so the bare
    // sentence is expected for that fault.
    const std::string preferenceKept = "设置未能保存，已显示保存的值";
    const std::string exportKept = "导出失败，原文件与资料保留";
    // Ends with a full stop because a sentence about the connection follows. The httpStatus row
    // adds no cause and so writes the text out without the stop.
    const std::string hostedDown = "Orvane 托管服务暂不可用，请稍后重试。";
    // The cause follows as a sentence of its own. refusedMode has no cause, so its row expects
    // exactly this text and nothing more.
    const std::string updateRefused = "下载的更新无法读取，或没有通过签名校验。";
    using enum RecordingRequest::Action;
    // A feature lists only the causes it has something to say about, so a missing row is no claim
    // about that fault. The read-only place is named after what the feature writes to: the
    // library, an export's destination, the installation, the settings file, the shared directory
    // or the model files. The order of the entries does not matter.
    const std::vector<Work> works{
        {"summary",
         [](const auto& error) { return summaryJobFailureNotice(error, true); },
         summaries,
         {{&Faults::keyringLocked, "系统钥匙串未解锁，未能读取 API Key" + summaryKept},
          {&Faults::keyringAbsent, "系统钥匙串不可用，未能读取 API Key" + summaryKept},
          {&Faults::diskFull, "磁盘空间不足，纪要未完成" + summaryBill},
          {&Faults::readOnly, "资料库所在位置只读" + summaryBill},
          {&Faults::libraryBusy, "资料库正被其他程序使用" + summaryBill},
          {&Faults::unanswered, "无法连接总结服务，请求未发出" + summaryKept},
          {&Faults::timedOutConnecting, "无法连接总结服务，请求未发出" + summaryKept},
          {&Faults::timedOut, "总结请求超时" + summaryBill},
          {&Faults::reset, "与总结服务的连接中断，未收到完整回答" + summaryBill},
          {&Faults::httpStatus, "总结服务出错（HTTP 502）" + summaryBill},
          {&Faults::wrongShape, "总结服务的回答格式无效" + summaryBill},
          {&Faults::noChoice, "总结服务的回答格式无效" + summaryBill}}},
        {"title",
         [](const auto& error) { return titleFailureNotice(error, true); },
         summaries,
         {{&Faults::keyringLocked, "系统钥匙串未解锁，未能读取 API Key，原标题保留"},
          {&Faults::diskFull, "磁盘空间不足，原标题保留；重试可能再次计费"},
          {&Faults::readOnly, "资料库所在位置只读，原标题保留；重试可能再次计费"},
          {&Faults::unanswered, "无法连接总结服务，请求未发出，原标题保留"},
          {&Faults::timedOutConnecting, "无法连接总结服务，请求未发出，原标题保留"},
          {&Faults::reset, "与总结服务的连接中断，未收到完整回答，原标题保留；重试可能再次计费"},
          {&Faults::httpStatus, "总结服务出错（HTTP 502），原标题保留；重试可能再次计费"},
          {&Faults::noChoice, "总结服务的回答格式无效，原标题保留；重试可能再次计费"}}},
        {"question",
         [](const auto& error) { return questionFailureNotice(error, true); },
         questions,
         {{&Faults::keyringAbsent, "未获得回答：系统钥匙串不可用，未能读取 API Key。"},
          {&Faults::readOnly, "未获得回答：资料库所在位置只读。重试可能再次计费。"},
          {&Faults::unanswered, "未获得回答：无法连接总结服务，请求未发出。"},
          {&Faults::timedOutConnecting, "未获得回答：无法连接总结服务，请求未发出。"},
          {&Faults::timedOut, "未获得回答：总结请求超时。重试可能再次计费。"},
          {&Faults::reset, "未获得回答：与总结服务的连接中断，未收到完整回答。重试可能再次计费。"},
          {&Faults::wrongShape, "未获得回答：模型没有给出回答。重试可能再次计费。"},
          {&Faults::silentAnswer, "未获得回答：模型没有给出回答。重试可能再次计费。"},
          {&Faults::noChoice, "未获得回答：总结服务的回答格式无效。重试可能再次计费。"}}},
        {"transcription by a provider",
         [](const auto& error) { return postJobFailureNotice(error, false, true); },
         posts,
         {{&Faults::keyringLocked, "系统钥匙串未解锁，未能读取 API Key。已完成正文保留，音频未发送。"},
          {&Faults::diskFull, "磁盘空间不足，转写未完成，已完成正文保留；重试可能再次计费"},
          {&Faults::readOnly, "资料库所在位置只读，转写未完成" + postBill},
          {&Faults::libraryBusy, "资料库正被其他程序使用，转写未完成" + postBill},
          {&Faults::unanswered, "无法连接转写服务，请求未发出" + postKept},
          {&Faults::timedOutConnecting, "无法连接转写服务，请求未发出" + postKept},
          {&Faults::timedOut, "转写请求超时" + postBill},
          {&Faults::reset, "与转写服务的连接中断，未收到完整回答" + postBill},
          {&Faults::httpStatus, "转写服务出错（HTTP 502）" + postBill},
          {&Faults::wrongShape, "转写服务的回答格式无效" + postBill}}},
        {"on-device transcription",
         [](const auto& error) { return postJobFailureNotice(error, true, false); },
         posts,
         {{&Faults::diskFull, "磁盘空间不足，" + onDeviceKept},
          {&Faults::readOnly, "资料库所在位置只读，" + onDeviceKept},
          {&Faults::libraryBusy, "资料库正被其他程序使用，" + onDeviceKept},
          {&Faults::wrongShape, "本机转写未完成，请检查模型和音频。已完成正文保留，音频未发送。"}}},
        {"provider settings save",
         [](const auto& error) { return saveFailureLabel(error); },
         summaries,
         {{&Faults::keyringLocked, "系统钥匙串未允许保存，草稿已保留"},
          {&Faults::keyringAbsent, "系统钥匙串不可用，草稿已保留"},
          {&Faults::diskFull, "磁盘空间不足，草稿已保留"},
          {&Faults::readOnly, draftKept + "，资料库所在位置只读"},
          {&Faults::libraryBusy, draftKept + "，资料库正被其他程序使用"},
          {&Faults::wrongShape, draftKept}}},
        {"export",
         [](const auto& error) { return exportFailureLabel(error); },
         summaries,
         {{&Faults::diskFull, "磁盘空间不足，导出未完成，原文件与资料保留"},
          {&Faults::readOnly, exportKept + "，保存位置只读"},
          {&Faults::libraryBusy, exportKept + "，资料库正被其他程序使用"},
          {&Faults::wrongShape, exportKept}}},
        {"source and speaker export",
         [](const auto& error) { return sourceExportFailureLabel(error) + "|" + speakerExportFailureLabel(error); },
         summaries,
         {{&Faults::readOnly, "来源音频导出失败，原文件未修改，保存位置只读|标注导出未完成，资料保留，保存位置只读"}}},
        {"hosted transcription",
         [](const auto& error) { return postJobFailureNotice(error, false, true); },
         Faults::ofHosted(),
         {{&Faults::loginEnded, "登录已失效，请在录后转写设置中重新登录 Orvane 账号"},
          {&Faults::unanswered, hostedDown + "无法连接托管服务，请求未发出"},
          {&Faults::reset, hostedDown + "与托管服务的连接中断，未收到完整回答"},
          {&Faults::httpStatus, "Orvane 托管服务暂不可用，请稍后重试"}}},
        {"hosted account page",
         [](const auto& error) { return hostedFailureText(error, true); },
         Faults::ofHosted(),
         {{&Faults::loginEnded, "登录已失效，请重新登录"},
          {&Faults::unanswered, hostedDown + "无法连接托管服务，请求未发出"}}},
        {"launch",
         [](const auto& error) { return libraryOpenFailureLabel(error, "/home/lin/.local/share/Orvane"); },
         summaries,
         {{&Faults::libraryBusy,
           "资料库无法打开，已保存文件未修改。资料库正被其他程序使用，请关闭该程序后重新打开 Orvane"},
          {&Faults::readOnly, "资料库无法打开，已保存文件未修改。“/home/lin/.local/share/Orvane”无法写入"},
          {&Faults::diskFull,
           "资料库无法打开，已保存文件未修改。“/home/lin/.local/share/Orvane”无法写入，磁盘空间不足"}}},
        {"import",
         [](const auto& error) { return importFailureReason(error); },
         summaries,
         {{&Faults::libraryBusy, "资料库正被其他程序使用"},
          {&Faults::readOnly, "资料库所在位置只读"},
          {&Faults::diskFull, "磁盘空间不足"},
          {&Faults::wrongShape, "无法导入"}}},
        {"choice of transcription",
         [](const auto& error) {
             // Joins the texts of two calls with a bar, so one row checks both. They share the
             // ending for a busy or read-only library but part on refusedMode, where only the
             // second tells the user to configure a model.
             return captureChoiceFailureLabel(true, RecordingMode::postRecording, error) + "|" +
                    captureChoiceFailureLabel(false, RecordingMode::audioOnly, error);
         },
         summaries,
         {{&Faults::libraryBusy,
           "本机录后转写设置未保存，资料库正被其他程序使用|转写方式未保存，资料库正被其他程序使用"},
          {&Faults::readOnly, "本机录后转写设置未保存，资料库所在位置只读|转写方式未保存，资料库所在位置只读"},
          {&Faults::refusedMode, "本机录后转写设置未保存|转写方式未保存，请先配置对应模型"}}},
        {"update download",
         [](const auto& error) { return updatePreparationFailure(error); },
         Faults::ofDownloads(),
         {{&Faults::diskFull, updateRefused + "磁盘空间不足。"},
          {&Faults::readOnly, updateRefused + "安装位置只读。"},
          {&Faults::timedOutConnecting, updateRefused + "无法连接下载服务器，请求未发出。"},
          {&Faults::timedOut, updateRefused + "下载服务器没有回应。"},
          {&Faults::wrongShape, updateRefused + "下载服务器的回答格式无效。"},
          {&Faults::refusedMode, "下载的更新无法读取，或没有通过签名校验。"}}},
        {"transcription connection test",
         [&](const auto& error) { return postFailureLabel(error) + untouched; },
         posts,
         {{&Faults::keyringLocked, "系统钥匙串未解锁，未能读取 API Key" + untouched},
          {&Faults::unanswered, "无法连接转写服务，请求未发出" + untouched},
          {&Faults::httpStatus, "转写服务出错（HTTP 502）" + untouched}}},
        {"live transcription",
         [&](const auto& error) { return realtimeFailureLabel(error) + realtimeKept; },
         lives,
         {{&Faults::keyringLocked, "系统钥匙串未解锁，未能读取 API Key" + realtimeKept},
          {&Faults::keyringAbsent, "系统钥匙串不可用，未能读取 API Key" + realtimeKept},
          {&Faults::diskFull, "磁盘空间不足" + realtimeKept},
          {&Faults::httpStatus, "实时服务出错（HTTP 502）" + realtimeKept}}},
        {"live connection test",
         [&](const auto& error) { return realtimeFailureLabel(error) + untouched; },
         lives,
         {{&Faults::keyringLocked, "系统钥匙串未解锁，未能读取 API Key" + untouched}}},
        {"model list",
         [](const auto& error) { return modelListFailureLabel(error); },
         summaries,
         {{&Faults::keyringLocked, "系统钥匙串未解锁，未能读取 API Key。"},
          {&Faults::unanswered, "无法获取列表。请检查地址，或手动输入模型 ID。"},
          {&Faults::timedOutConnecting, "获取超时，请检查网络或稍后再试。"}}},
        {"trash",
         [](const auto& error) { return recordingActionFailureLabel(trash, error); },
         summaries,
         {{&Faults::diskFull, trashed + "，磁盘空间不足" + audioKept},
          {&Faults::readOnly, trashed + "，资料库所在位置只读" + audioKept},
          {&Faults::libraryBusy, trashed + "，资料库正被其他程序使用" + audioKept}}},
        {"restore",
         [](const auto& error) { return recordingActionFailureLabel(restore, error); },
         summaries,
         {{&Faults::diskFull, restored + "，磁盘空间不足" + audioKept},
          {&Faults::readOnly, restored + "，资料库所在位置只读" + audioKept},
          {&Faults::libraryBusy, restored + "，资料库正被其他程序使用" + audioKept}}},
        {"recording save",
         [](const auto& error) {
             // Saving goes through two steps: the error is first turned into an interruption, then
             // the interruption into a label. An error that is not about writing falls back to
             // codec, which gives the plain text expected for wrongShape.
             const auto interruption = unwritableInterruption(error).value_or(CaptureInterruption::codec);
             // The label is asked for a session in the error state, with a random identifier as
             // its value does not show in the text. No row expects "none", so an interruption
             // without a label fails the comparison.
             return interruptionLabel(
                        {.status = CaptureStatus::error, .sessionID = Uuid::random(), .interruption = interruption})
                 .value_or("none");
         },
         summaries,
         {{&Faults::diskFull, "磁盘空间不足，未能保存；腾出空间后再点完成"},
          {&Faults::readOnly, "资料库所在位置只读，未能保存；可以写入后再点完成"},
          {&Faults::libraryBusy, "保存失败，片段保留，资料库正被其他程序使用"},
          {&Faults::wrongShape, "保存失败，片段保留"}}},
        {"preference save",
         [](const auto& error) { return preferenceSaveFailure(error); },
         summaries,
         {{&Faults::diskFull, "磁盘空间不足，" + preferenceKept},
          {&Faults::readOnly, "设置文件所在位置只读，" + preferenceKept},
          {&Faults::libraryBusy, preferenceKept},
          {&Faults::wrongShape, preferenceKept}}},
        {"model download",
         [](const auto& error) { return withDownloadCause("语言模型下载失败，可稍后重试", error); },
         Faults::ofDownloads(),
         {{&Faults::diskFull, "语言模型下载失败，可稍后重试。磁盘空间不足"},
          {&Faults::readOnly, "语言模型下载失败，可稍后重试。资料库所在位置只读"},
          {&Faults::unanswered, "语言模型下载失败，可稍后重试。无法连接下载服务器，请求未发出"},
          {&Faults::reset, "语言模型下载失败，可稍后重试。与下载服务器的连接中断，未收到完整回答"},
          {&Faults::httpStatus, "语言模型下载失败，可稍后重试。下载服务器出错（HTTP 404）"},
          {&Faults::timedOut, "语言模型下载失败，可稍后重试。下载服务器没有回应"},
          {&Faults::timedOutConnecting, "语言模型下载失败，可稍后重试。无法连接下载服务器，请求未发出"},
          {&Faults::mismatch, "语言模型下载失败，可稍后重试。下载的文件未通过校验"}}},
        {"speech model download",
         [](const auto& error) { return withDownloadCause("模型下载或校验失败，请检查网络和可用空间后重试。", error); },
         Faults::ofDownloads(),
         {{&Faults::httpStatus, "模型下载或校验失败，请检查网络和可用空间后重试。下载服务器出错（HTTP 404）。"},
          {&Faults::timedOut, "模型下载或校验失败，请检查网络和可用空间后重试。下载服务器没有回应。"},
          {&Faults::mismatch, "模型下载或校验失败，请检查网络和可用空间后重试。下载的文件未通过校验。"}}},
        {"speaker model download",
         [](const auto& error) { return SpeakerModelController::message(error); },
         Faults::ofDownloads(),
         {{&Faults::unanswered, "下载连接未完成，请检查网络或代理设置后重试。无法连接下载服务器，请求未发出"},
          {&Faults::httpStatus, "服务器未接受下载请求。下载服务器出错（HTTP 404）"},
          {&Faults::diskFull, "模型操作未完成，请重试。磁盘空间不足"},
          {&Faults::mismatch, "模型文件未通过校验"}}},
        {"undoing a move to recently deleted",
         [](const auto& error) { return undoTrashFailureLabel(error); },
         summaries,
         {{&Faults::diskFull, "无法撤销，磁盘空间不足，请在最近删除中检查录音。"},
          {&Faults::libraryBusy, "无法撤销，资料库正被其他程序使用，请在最近删除中检查录音。"},
          {&Faults::wrongShape, "无法撤销，请在最近删除中检查录音。"}}},
        {"to-do mark",
         [](const auto& error) { return todoMarkFailureLabel(error); },
         summaries,
         {{&Faults::diskFull, "待办状态未保存，原资料保留，磁盘空间不足"},
          {&Faults::readOnly, "待办状态未保存，原资料保留，资料库所在位置只读"},
          {&Faults::libraryBusy, "待办状态未保存，原资料保留，资料库正被其他程序使用"},
          {&Faults::wrongShape, "待办状态未保存，原资料保留"}}},
        {"credential cleanup",
         [](const auto& error) { return cleanupFailureLabel(error); },
         summaries,
         {{&Faults::keyringLocked, "凭据清理未完成，已保存配置未修改，系统钥匙串未解锁"},
          {&Faults::keyringAbsent, "凭据清理未完成，已保存配置未修改，系统钥匙串不可用"},
          {&Faults::libraryBusy, "凭据清理未完成，已保存配置未修改，资料库正被其他程序使用"},
          {&Faults::wrongShape, "凭据清理未完成，已保存配置未修改"}}},
        {"live sharing",
         [](const auto& error) { return shareDirectoryFailure("实时共享未启动", error, "请检查共享目录的权限"); },
         Faults::ofSockets(),
         {{&Faults::diskFull, "实时共享未启动，磁盘空间不足。"},
          {&Faults::readOnly, "实时共享未启动，共享目录所在位置只读。"},
          {&Faults::taken, "实时共享未启动，共享目录中的连接已由另一个程序提供。"},
          {&Faults::wrongShape, "实时共享未启动，请检查共享目录的权限。"}}},
        {"live audio cleanup",
         [](const auto& error) { return liveAudioCleanupFailure(error); },
         summaries,
         {{&Faults::diskFull, "实时音频清理失败，请检查共享目录。磁盘空间不足。"},
          {&Faults::readOnly, "实时音频清理失败，请检查共享目录。共享目录所在位置只读。"},
          {&Faults::libraryBusy, "实时音频清理失败，请检查共享目录。"}}},
        {"erase",
         [](const auto& error) { return recordingActionFailureLabel(erase, error); },
         summaries,
         {{&Faults::diskFull, "磁盘空间不足，未能彻底删除。请释放空间后再试。"},
          {&Faults::readOnly, "资料库所在位置只读，未能彻底删除。"},
          {&Faults::libraryBusy, "资料库正被其他程序使用，未能彻底删除。请关闭该程序后再试。"}}},
        {"reading the library to show a summary's recording",
         [](const auto& error) { return summaryRevealFailureNotice(error); },
         summaries,
         {{&Faults::diskFull, "暂时无法读取资料库，请稍后再试。磁盘空间不足。"},
          {&Faults::readOnly, "暂时无法读取资料库，请稍后再试。资料库所在位置只读。"},
          {&Faults::libraryBusy, "暂时无法读取资料库，请稍后再试。资料库正被其他程序使用。"},
          {&Faults::wrongShape, "暂时无法读取资料库，请稍后再试。"}}},
        {"provider settings load",
         [](const auto& error) { return loadFailureLabel(error); },
         summaries,
         {{&Faults::diskFull, "设置无法读取，本地文件未修改，磁盘空间不足"},
          {&Faults::readOnly, "设置无法读取，本地文件未修改，资料库所在位置只读"},
          {&Faults::libraryBusy, "设置无法读取，本地文件未修改，资料库正被其他程序使用"},
          {&Faults::wrongShape, "设置无法读取，本地文件未修改"}}},
        {"speech model removal",
         [](const auto& error) { return XASRModelController::removalFailure(error); },
         summaries,
         {{&Faults::diskFull, "无法移除模型，请稍后重试。磁盘空间不足。"},
          {&Faults::readOnly, "无法移除模型，请稍后重试。模型文件所在位置只读。"},
          {&Faults::libraryBusy, "无法移除模型，请稍后重试。"}}},
        {"cloud file cleanup state",
         [](const auto& error) { return cloudCleanupUnknownNotice(error); },
         posts,
         {{&Faults::diskFull, "无法确认 Gemini 云端文件清理状态，磁盘空间不足"},
          {&Faults::readOnly, "无法确认 Gemini 云端文件清理状态，资料库所在位置只读"},
          {&Faults::libraryBusy, "无法确认 Gemini 云端文件清理状态，资料库正被其他程序使用"},
          {&Faults::wrongShape, "无法确认 Gemini 云端文件清理状态"}}},
        {"live transcripts of a saved recording",
         [](const auto& error) { return savedTranscriptRefreshFailure(error); },
         lives,
         {{&Faults::diskFull, "录音已保存，实时稿暂时无法刷新。磁盘空间不足。"},
          {&Faults::readOnly, "录音已保存，实时稿暂时无法刷新。资料库所在位置只读。"},
          {&Faults::libraryBusy, "录音已保存，实时稿暂时无法刷新。资料库正被其他程序使用。"}}},
        {"title of a saved capture",
         [](const auto& error) { return renameAfterSaveFailure(error); },
         summaries,
         {{&Faults::diskFull, "录音已保存，标题未能更新，请重新命名。磁盘空间不足。"},
          {&Faults::readOnly, "录音已保存，标题未能更新，请重新命名。资料库所在位置只读。"},
          {&Faults::libraryBusy, "录音已保存，标题未能更新，请重新命名。资料库正被其他程序使用。"},
          {&Faults::wrongShape, "录音已保存，标题未能更新，请重新命名。"}}},
    };
    for (const auto& work : works)
        for (const auto& [fault, text] : work.expected) {
            // Picks the member out of this feature's faults and runs it, so each row provokes its
            // fault afresh: every diskFull row fills a small disk of its own, and nothing is
            // shared between rows.
            const auto error = (work.faults.*fault)();
            // The name and the original error text are printed on failure, because many features
            // expect similar sentences and the texts alone would not show which row went wrong.
            EXPECT_EQ(work.text(exceptionOf(error)), text) << work.name << ": " << exceptionOf(error).what();
        }
}

} // namespace
} // namespace orvane::test
