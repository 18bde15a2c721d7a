#pragma once

#include "core/hosted/ManagedFailure.h"

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

namespace orvane {

// What made a piece of work fail, told apart from the domain codes that only the work itself knows: this computer's
// keyring, disk and sound server, and the link to a service.
enum class Cause {
    keyringLocked,
    keyringAbsent,
    diskFull,
    readOnly,
    libraryBusy,   // Another program kept the library's database locked for longer than a change may wait.
    libraryCutOff, // The mount that holds the library's folder was lost, as a network mount that drops.
    placeCutOff,   // The mount that holds a file outside the library was lost.
    readFailed,    // The disk that holds a file outside the library failed to read it, as on bad sectors.
    noSoundServer,
    unanswered, // Nothing answered at the service's address; no request went out.
    reset,      // The connection broke once the request may have reached the service.
    silent,     // The service took the request and then said nothing for longer than it may.
    httpStatus,
    wrongShape,
    missingModel,
    mismatch,   // What came is not what its digest promised.
    loginEnded, // The hosted service no longer knows the sign-in.
};

struct FailureCause {
    Cause kind;
    std::int64_t status = 0; // The HTTP status of httpStatus.
    bool operator==(const FailureCause&) const = default;
};

std::optional<FailureCause> causeOf(const std::exception& error);

// The words of a cause, short, without a full stop. `service` names the far end of a link ("总结服务").
std::string causeText(FailureCause cause, std::string_view service);
// The words of the cause of `error`, where it has one.
std::optional<std::string> causeTextOf(const std::exception& error, std::string_view service);

// The words of a full or read-only disk, of a library locked by another program, or of one whose folder's mount is
// lost: the causes by which a change of the library fails as a whole, whatever was changed.
std::optional<std::string> libraryCauseTextOf(const std::exception& error);
// The words of a full disk, of a read-only one where `place` ("设置文件所在位置") is written, or of a lost mount: the
// causes by which a file outside the library cannot be written. Another program's hold on the library is no cause of
// theirs.
std::optional<std::string> placeCauseTextOf(const std::exception& error, std::string_view place);
// The words of a disk that failed to read a file outside the library, or of the lost mount that holds it: the causes
// by which such a file cannot be read.
std::optional<std::string> readCauseTextOf(const std::exception& error);
// The words of a library locked by another program, or of one whose folder's mount is lost, where `error` met that:
// the causes by which a read of the library fails, as a file written elsewhere from what the library holds does.
std::optional<std::string> heldLibraryCauseTextOf(const std::exception& error);

// Why the directory shared with agents could not be written, where that is known: a read-only place or a full disk,
// or another program that already serves one of its sockets.
std::optional<std::string> shareDirectoryCauseTextOf(const std::exception& error);
// `failure` ("实时共享未启动"), then that cause, or else `otherwise`: "实时共享未启动，共享目录所在位置只读。".
std::string shareDirectoryFailure(std::string_view failure, const std::exception& error, std::string_view otherwise);
// `failure`, followed by that cause where it is known: "访问记录未清空，共享目录所在位置只读".
std::string withShareDirectoryCause(std::string failure, const std::exception& error);

// `failure`, followed by `cause` where there is one: "共享更新失败，资料库正被其他程序使用".
std::string withCause(std::string failure, const std::optional<std::string>& cause);
// `failure`, followed by the words of its cause where the library as a whole could not be changed:
// "共享状态未更新，磁盘空间不足".
std::string withLibraryCause(std::string failure, const std::exception& error);

// `text` followed by `cause`, where there is one, as a sentence of its own: "…请检查共享目录。共享目录所在位置只读。".
std::string withCauseSentence(std::string text, const std::optional<std::string>& cause);
// `text`, the failure of a model download, followed by the cause of `error` where it has one.
std::string withDownloadCause(std::string text, const std::exception& error);

// What a refusal of the hosted service says. An ended sign-in names that it ended, and where to sign in again unless
// it is said `onAccountPage`, where that is done.
std::string hostedFailureText(ManagedFailure failure, bool onAccountPage);
// What a failure of the hosted service says, followed by how the link broke where no full answer came: "Orvane 托管服务
// 暂不可用，请稍后重试。无法连接托管服务，请求未发出". Anything but a refusal of the service counts as its being
// unavailable.
std::string hostedFailureText(const std::exception& error, bool onAccountPage);

// Whether work that `sent` a request may have reached the service, and so be billed, although it failed with `error`:
// not where the key could not be read or nothing answered.
bool mayHaveBilled(const std::exception& error, bool sent);

} // namespace orvane
