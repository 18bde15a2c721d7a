/*
 * Turns an exception from any layer into one cause, and that cause into short words for the user.
 * `causeOf` does the sorting: it tries the kinds in a fixed order and falls back to the HTTP
 * status that a service answered with. The functions ending in `CauseTextOf` let through only the
 * causes that make sense for one kind of work, and give nothing for the rest. The `with…`
 * functions and the failure texts then join those words to a message, minding its punctuation.
 * Nothing here keeps state.
 */
#include "app/FailureCause.h"

#include "base/ContentMismatch.h"
#include "base/Error.h"
#include "base/Json.h"
#include "core/live/RealtimeError.h"
#include "core/post/PostTranscriptionError.h"
#include "core/providers/CredentialBackendTarget.h"
#include "core/speech/SpeechCatalogue.h"
#include "core/speech/SystemSpeechEngineError.h"
#include "core/summary/ChatCompletion.h"
#include "core/summary/SummaryError.h"
#include "local/library/LocalLibraryError.h"
#include "local/providers/CredentialStore.h"
#include "platform/network/HttpClient.h"
#include "platform/sound/SoundServer.h"

#include <fmt/format.h>

#include <cerrno>
#include <type_traits>
#include <utility>

namespace orvane {
namespace {

// The status that a service answered with, where `error` is a feature's "unavailable" that carries one.
std::optional<std::int64_t> refusingStatus(const std::exception& error) {
    // Takes the result of a `dynamic_cast`, so a null pointer means another type of error and
    // gives nothing. The number counts as a status from 400 up: "unavailable" with 503 gives 503,
    // with 0 it gives nothing.
    const auto status = [](const auto* typed) -> std::optional<std::int64_t> {
        using Code = std::remove_cvref_t<decltype(typed->code())>;
        if (typed && typed->code() == Code::unavailable && typed->number() >= 400)
            return typed->number();
        return std::nullopt;
    };
    if (auto found = status(dynamic_cast<const Error<SummaryError>*>(&error)))
        return found;
    if (auto found = status(dynamic_cast<const Error<PostTranscriptionError>*>(&error)))
        return found;
    // A download reports a refusal under the code `response`, not `unavailable`, so the lambda
    // above does not fit it.
    if (const auto* download = dynamic_cast<const Error<ModelDownloadError>*>(&error);
        download && download->code() == ModelDownloadError::response && download->number() >= 400)
        return download->number();
    return status(dynamic_cast<const Error<RealtimeError>*>(&error));
}

// How a connection broke that no feature has named: where nothing answered, or where it broke once the request may
// have gone out.
std::optional<LinkBreak> networkBreakOf(const std::exception& error) {
    using enum NetworkError;
    const auto code = errorCode<NetworkError>(error);
    if (isOneOf(code, cannotConnect, secureConnectionFailed))
        return LinkBreak::unanswered;
    if (code == connectionLost)
        return LinkBreak::reset;
    return std::nullopt;
}

// A time-out of the network's own, as downloads meet it, once the request went out: one before is unanswered.
bool isSilence(const std::exception& error) {
    // `linkBreakOf` is asked too because a time-out that already carries a link break must be
    // reported as that break, not as silence.
    return isError(error, NetworkError::timedOut) && !linkBreakOf(error);
}

bool isNotACompletion(const std::exception& error) {
    const auto* typed = dynamic_cast<const Error<SummaryError>*>(&error);
    // The code `invalidResponse` alone is not enough: the number tells an answer that is no
    // completion from the other invalid ones.
    return typed && typed->code() == SummaryError::invalidResponse && typed->number() == ChatCompletion::notACompletion;
}

// The first match wins, so the order matters where an error fits several tests. An error that fits
// none gives nothing, and the caller may still find a status in it.
std::optional<Cause> kindOf(const std::exception& error) {
    if (isError(error, NativeCredentialError::denied) || isError(error, CredentialBackendError::locked))
        return Cause::keyringLocked;
    if (isError(error, NativeCredentialError::unavailable) || isError(error, CredentialBackendError::unavailable))
        return Cause::keyringAbsent;
    if (isOutOfSpace(error))
        return Cause::diskFull;
    if (isReadOnlyFileSystem(error))
        return Cause::readOnly;
    // The database's word for a lock that another connection held past the busy timeout.
    if (errnoOf(error) == EBUSY)
        return Cause::libraryBusy;
    // The library's own file layer names its folders' failures in an error of its own.
    if (errorCode<LocalLibraryError>(error) && isCutOffFileSystem(error))
        return Cause::libraryCutOff;
    // Reached only by errors that are not the library's own, so the lost mount is taken to hold a
    // file outside the library.
    if (isCutOffFileSystem(error))
        return Cause::placeCutOff;
    if (isError(error, SoundError::unavailable))
        return Cause::noSoundServer;
    if (isError(error, ManagedFailure::loginRequired))
        return Cause::loginEnded;
    if (isContentMismatch(error))
        return Cause::mismatch;
    // A break that the error itself names comes first; the bare network code is consulted only
    // when there is none.
    if (const auto linkBreak = linkBreakOf(error).or_else([&] { return networkBreakOf(error); }))
        return *linkBreak == LinkBreak::unanswered ? Cause::unanswered : Cause::reset;
    if (isSilence(error))
        return Cause::silent;
    if (errorCode<JsonError>(error) || isNotACompletion(error))
        return Cause::wrongShape;
    if (isError(error, SystemSpeechEngineError::modelNotInstalled))
        return Cause::missingModel;
    return std::nullopt;
}

} // namespace

// A named kind goes before a status. An error with no kind that was refused with 429 becomes
// `httpStatus` with 429; one with neither has no cause, and callers then show their message alone.
std::optional<FailureCause> causeOf(const std::exception& error) {
    if (const auto kind = kindOf(error))
        return FailureCause{*kind};
    if (const auto status = refusingStatus(error))
        return FailureCause{Cause::httpStatus, *status};
    return std::nullopt;
}

// `service` enters only the texts for `unanswered`, `reset`, `silent`, `httpStatus` and
// `wrongShape`, so callers that ask for another cause may pass an empty name.
std::string causeText(FailureCause cause, std::string_view service) {
    switch (cause.kind) {
    case Cause::keyringLocked:
        return "系统钥匙串未解锁，未能读取 API Key";
    case Cause::keyringAbsent:
        return "系统钥匙串不可用，未能读取 API Key";
    case Cause::diskFull:
        return "磁盘空间不足";
    case Cause::readOnly:
        return "资料库所在位置只读";
    case Cause::libraryBusy:
        return "资料库正被其他程序使用";
    case Cause::libraryCutOff:
        return "资料库所在位置已断开";
    case Cause::placeCutOff:
        return "所在位置已断开";
    case Cause::readFailed:
        return "读取出错";
    case Cause::noSoundServer:
        return "声音服务不可用";
    case Cause::unanswered:
        return fmt::format("无法连接{}，请求未发出", service);
    case Cause::reset:
        return fmt::format("与{}的连接中断，未收到完整回答", service);
    case Cause::silent:
        return fmt::format("{}没有回应", service);
    case Cause::httpStatus:
        return fmt::format("{}出错（HTTP {}）", service, cause.status);
    case Cause::wrongShape:
        return fmt::format("{}的回答格式无效", service);
    case Cause::missingModel:
        return "本机语音模型未安装，请在设置中下载";
    case Cause::mismatch:
        return "下载的文件未通过校验";
    case Cause::loginEnded:
        return "登录已失效";
    }
    // Each enumerator returns above. A new `Cause` needs its own case, because reaching this line
    // is undefined behaviour.
    std::unreachable();
}

std::optional<std::string> causeTextOf(const std::exception& error, std::string_view service) {
    return causeOf(error).transform([&](FailureCause cause) { return causeText(cause, service); });
}

std::optional<std::string> libraryCauseTextOf(const std::exception& error) {
    const auto cause = causeOf(error);
    // None of these four texts names a service, hence the empty argument below.
    if (cause && isOneOf(cause->kind, Cause::diskFull, Cause::readOnly, Cause::libraryBusy, Cause::libraryCutOff))
        return causeText(*cause, {});
    return std::nullopt;
}

std::optional<std::string> placeCauseTextOf(const std::exception& error, std::string_view place) {
    const auto cause = causeOf(error);
    if (cause && isOneOf(cause->kind, Cause::diskFull, Cause::placeCutOff))
        return causeText(*cause, {});
    // Handled apart because the common words for a read-only disk speak of the library, which
    // would be wrong for a file elsewhere.
    if (cause && cause->kind == Cause::readOnly)
        return fmt::format("{}只读", place);
    return std::nullopt;
}

// Tests the error number directly, since `causeOf` never yields `readFailed`.
std::optional<std::string> readCauseTextOf(const std::exception& error) {
    // Only a read fails so: what the library's own file layer met comes as an error of its own.
    if (errnoOf(error) == EIO && !errorCode<LocalLibraryError>(error))
        return causeText({Cause::readFailed}, {});
    const auto cause = causeOf(error);
    if (cause && cause->kind == Cause::placeCutOff)
        return causeText(*cause, {});
    return std::nullopt;
}

std::optional<std::string> heldLibraryCauseTextOf(const std::exception& error) {
    // A full or read-only disk is left out, as neither stops a read of the library.
    const auto cause = causeOf(error);
    if (cause && isOneOf(cause->kind, Cause::libraryBusy, Cause::libraryCutOff))
        return causeText(*cause, {});
    return std::nullopt;
}

std::optional<std::string> shareDirectoryCauseTextOf(const std::exception& error) {
    // A socket's own word for a name that another listener holds.
    if (errnoOf(error) == EADDRINUSE)
        return "共享目录中的连接已由另一个程序提供";
    return placeCauseTextOf(error, "共享目录所在位置");
}

std::string shareDirectoryFailure(std::string_view failure, const std::exception& error, std::string_view otherwise) {
    const auto cause = shareDirectoryCauseTextOf(error);
    // The view into `cause` stays valid because the optional lives until the function returns. The
    // full stop is added here, so neither `failure` nor `otherwise` should bring one.
    return fmt::format("{}，{}。", failure, cause ? std::string_view(*cause) : otherwise);
}

std::string withShareDirectoryCause(std::string failure, const std::exception& error) {
    return withCause(std::move(failure), shareDirectoryCauseTextOf(error));
}

// Joins with a comma, so `failure` must come without a full stop. Without a cause it is returned
// unchanged.
std::string withCause(std::string failure, const std::optional<std::string>& cause) {
    if (cause)
        failure += "，" + *cause;
    return failure;
}

std::string withCauseSentence(std::string text, const std::optional<std::string>& cause) {
    if (!cause)
        return text;
    constexpr std::string_view fullStop = "。";
    // The result ends the way `text` did. "A。" with cause "B" becomes "A。B。", while "A" becomes
    // "A。B", leaving the last stop to the caller.
    const bool stopped = text.ends_with(fullStop);
    if (!stopped)
        text += fullStop;
    text += *cause;
    if (stopped)
        text += fullStop;
    return text;
}

std::string withDownloadCause(std::string text, const std::exception& error) {
    return withCauseSentence(std::move(text), causeTextOf(error, "下载服务器"));
}

std::string hostedFailureText(ManagedFailure failure, bool onAccountPage) {
    // Other refusals have the same words on every page; only the ended sign-in depends on where it
    // is shown.
    if (failure != ManagedFailure::loginRequired)
        return std::string(failureMessage(failure));
    const auto cause = causeText({Cause::loginEnded}, {});
    return cause + "，" + (onAccountPage ? std::string("请重新登录") : std::string(failureMessage(failure)));
}

std::string hostedFailureText(const std::exception& error, bool onAccountPage) {
    // An error that is no `ManagedFailure` is worded as `unavailable`, so there is a message for
    // every exception.
    auto text =
        hostedFailureText(errorCode<ManagedFailure>(error).value_or(ManagedFailure::unavailable), onAccountPage);
    const auto cause = causeOf(error);
    // Only a broken link is added. An ended sign-in also has a cause, but the text above already
    // names it.
    if (cause && isOneOf(cause->kind, Cause::unanswered, Cause::reset))
        return withCauseSentence(std::move(text), causeText(*cause, "托管服务"));
    return text;
}

std::string withLibraryCause(std::string failure, const std::exception& error) {
    return withCause(std::move(failure), libraryCauseTextOf(error));
}

// Leans towards a warning: once sent, an error without a known cause counts as possibly billed. A
// reset after sending gives true; `unanswered` gives false even with `sent` true, and nothing sent
// gives false.
bool mayHaveBilled(const std::exception& error, bool sent) {
    const auto cause = causeOf(error);
    return sent && !(cause && isOneOf(cause->kind, Cause::keyringLocked, Cause::keyringAbsent, Cause::unanswered));
}

} // namespace orvane
