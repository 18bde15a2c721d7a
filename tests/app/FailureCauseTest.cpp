#include "app/FailureCause.h"

#include "app/library/RecordingActions.h"
#include "app/live/RealtimeTexts.h"
#include "app/post/PostFailure.h"
#include "app/providers/SettingsNotice.h"
#include "app/summary/SummaryFailure.h"
#include "base/Json.h"
#include "core/live/RealtimeError.h"
#include "core/post/PostTranscriptionError.h"
#include "core/providers/CredentialBackendTarget.h"
#include "core/speech/SystemSpeechEngineError.h"
#include "core/summary/ChatCompletion.h"
#include "core/summary/SummaryError.h"
#include "local/providers/CredentialStore.h"
#include "platform/database/SQLiteDatabase.h"
#include "platform/files/Files.h"
#include "platform/sound/SoundServer.h"
#include "support/base/Testing.h"

#include <system_error>

namespace orvane::test {
namespace {

using Made = std::function<std::exception_ptr()>;

template <class Exception>
Made made(Exception exception) {
    return [exception] { return std::make_exception_ptr(exception); };
}

// A write that meets the database held by another connection in a write transaction, as a second sqlite3 holds it.
std::exception_ptr writeToLockedDatabase() {
    const TemporaryFolder folder;
    SQLiteDatabase holder(folder / "library.sqlite", SQLiteDatabase::Access::readWrite);
    holder.execute("CREATE TABLE t(x); BEGIN EXCLUSIVE; INSERT INTO t VALUES(1);");
    SQLiteDatabase writer(folder / "library.sqlite", SQLiteDatabase::Access::readWrite, std::chrono::milliseconds(0));
    try {
        writer.execute("INSERT INTO t VALUES(2)");
    } catch (const std::exception&) {
        return std::current_exception();
    }
    throw std::logic_error("the write went through the lock");
}

// The faults that reach every kind of work, and those of a link, in the words of the domain that meets them.
struct Faults {
    Made keyringLocked = made(Error(NativeCredentialError::denied));
    Made keyringAbsent = made(Error(CredentialBackendError::unavailable));
    Made diskFull = made(std::system_error(ENOSPC, std::generic_category()));
    Made readOnly = made(std::system_error(EROFS, std::generic_category()));
    Made libraryBusy = writeToLockedDatabase;
    Made unanswered, reset, httpStatus;
    Made wrongShape = made(Error(JsonError::malformed));
    // A reply with no choice at all, as the codec reads it.
    Made noChoice = [] {
        try {
            ChatCompletion::plainContent(R"({"choices":[]})", SummaryError::outputTruncated);
        } catch (...) {
            return std::current_exception();
        }
        return std::exception_ptr();
    };

    template <NamedEnum Code>
    static Faults of() {
        Faults faults;
        faults.unanswered = made(LinkFailure(Code::unavailable, 0, {}, LinkBreak::unanswered));
        faults.reset = made(LinkFailure(Code::unavailable, 200, {}, LinkBreak::reset));
        faults.httpStatus = made(Error(Code::unavailable, 502));
        return faults;
    }
};

TEST(FailureCause, EachFaultIsTakenForItsCause) {
    const auto summary = Faults::of<SummaryError>();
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
        {made(std::runtime_error("other")), std::nullopt},
    };
    for (const auto& [fault, cause] : cases) {
        const auto error = fault();
        EXPECT_EQ(causeOf(exceptionOf(error)), cause) << exceptionOf(error).what();
    }
}

// Each kind of work against each cause that can reach it. A bill is warned of only where the request may have gone
// out: each is asked as one that sent it.
TEST(FailureCause, EveryKindOfWorkNamesTheCauseAndWhatWasKept) {
    struct Work {
        std::string name;
        std::function<std::string(const std::exception&)> text;
        Faults faults;
        std::vector<std::pair<Made Faults::*, std::string>> expected;
    };
    const std::string summaryKept = "；已完成阶段保留", summaryBill = "；已完成阶段保留，重试可能再次计费";
    const std::string postKept = "，已完成正文保留", postBill = "，已完成正文保留；重试可能再次计费";
    const std::string realtimeKept = "，本地录音与确认正文保留", untouched = "，配置未修改";
    const std::string trashed = "无法移到最近删除", restored = "恢复失败", audioKept = "，音频文件保留";
    const auto summaries = Faults::of<SummaryError>(), posts = Faults::of<PostTranscriptionError>(),
               lives = Faults::of<RealtimeError>();
    using enum RecordingRequest::Action;
    const std::vector<Work> works{
        {"summary",
         [](const auto& error) { return summaryJobFailureNotice(error, true); },
         summaries,
         {{&Faults::keyringLocked, "系统钥匙串未解锁，未能读取 API Key" + summaryKept},
          {&Faults::keyringAbsent, "系统钥匙串不可用，未能读取 API Key" + summaryKept},
          {&Faults::diskFull, "磁盘空间不足，纪要未完成" + summaryBill},
          {&Faults::readOnly, "资料库所在位置只读" + summaryBill},
          {&Faults::unanswered, "无法连接总结服务，请求未发出" + summaryKept},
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
          {&Faults::reset, "与总结服务的连接中断，未收到完整回答，原标题保留；重试可能再次计费"},
          {&Faults::httpStatus, "总结服务出错（HTTP 502），原标题保留；重试可能再次计费"},
          {&Faults::noChoice, "总结服务的回答格式无效，原标题保留；重试可能再次计费"}}},
        {"question",
         [](const auto& error) { return questionFailureNotice(error, true); },
         summaries,
         {{&Faults::keyringAbsent, "未获得回答：系统钥匙串不可用，未能读取 API Key。"},
          {&Faults::readOnly, "未获得回答：资料库所在位置只读。重试可能再次计费。"},
          {&Faults::unanswered, "未获得回答：无法连接总结服务，请求未发出。"},
          {&Faults::reset, "未获得回答：与总结服务的连接中断，未收到完整回答。重试可能再次计费。"},
          {&Faults::wrongShape, "未获得回答：总结服务的回答格式无效。重试可能再次计费。"},
          {&Faults::noChoice, "未获得回答：总结服务的回答格式无效。重试可能再次计费。"}}},
        {"transcription by a provider",
         [](const auto& error) { return postJobFailureNotice(error, false, true); },
         posts,
         {{&Faults::keyringLocked, "系统钥匙串未解锁，未能读取 API Key。已完成正文保留，音频未发送。"},
          {&Faults::diskFull, "磁盘空间不足，转写未完成，已完成正文保留；重试可能再次计费"},
          {&Faults::readOnly, "资料库所在位置只读" + postBill},
          {&Faults::unanswered, "无法连接转写服务，请求未发出" + postKept},
          {&Faults::reset, "与转写服务的连接中断，未收到完整回答" + postBill},
          {&Faults::httpStatus, "转写服务出错（HTTP 502）" + postBill},
          {&Faults::wrongShape, "转写服务的回答格式无效" + postBill}}},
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
          {&Faults::unanswered, "无法获取列表。请检查地址，或手动输入模型 ID。"}}},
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
        {"erase",
         [](const auto& error) { return recordingActionFailureLabel(erase, error); },
         summaries,
         {{&Faults::diskFull, "磁盘空间不足，未能彻底删除。请释放空间后再试。"},
          {&Faults::readOnly, "资料库所在位置只读，未能彻底删除。"},
          {&Faults::libraryBusy, "资料库正被其他程序使用，未能彻底删除。请关闭该程序后再试。"}}},
    };
    for (const auto& work : works)
        for (const auto& [fault, text] : work.expected) {
            const auto error = (work.faults.*fault)();
            EXPECT_EQ(work.text(exceptionOf(error)), text) << work.name << ": " << exceptionOf(error).what();
        }
}

} // namespace
} // namespace orvane::test
