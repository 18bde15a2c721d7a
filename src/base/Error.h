#pragma once

#include "base/Enum.h"

#include <cstdint>
#include <exception>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>

namespace orvane {

namespace detail {
std::string errorText(std::string_view domain, std::string_view code, std::int64_t number, std::string_view note);
}

// The exception of one domain's ORVANE_ENUM: `throw Error(LocalLibraryError::notFound);`.
// `number` and `detail` carry what a case needs beyond its name, such as an HTTP status. They reach the log, so
// never put a secret there.
template <NamedEnum Code>
class Error : public std::runtime_error {
public:
    explicit Error(Code code, std::int64_t number = 0, std::string detail = {})
        : std::runtime_error(detail::errorText(enumName(code), rawValue(code), number, detail)),
          code_(code),
          number_(number),
          detail_(std::move(detail)) {}

    Code code() const { return code_; }
    std::int64_t number() const { return number_; }
    const std::string& detail() const { return detail_; }

private:
    Code code_;
    std::int64_t number_;
    std::string detail_;
};

// The errno of the system call that an error stands for, so that errnoOf() still tells a full disk after a domain's
// code has replaced the call's own exception.
class SystemCause {
public:
    explicit SystemCause(int number) : number_(number) {}
    virtual ~SystemCause() = default;

    int systemErrno() const { return number_; }

private:
    int number_;
};

// Error(code, errno) for a failed system call: isError() sees its code, and errnoOf() its errno.
template <NamedEnum Code>
class SystemFailure : public Error<Code>, public SystemCause {
public:
    SystemFailure(Code code, int number) : Error<Code>(code, number), SystemCause(number) {}
};

// How a connection to a service broke, kept behind the feature's own error that replaced the network's: nothing
// answered at the address, so no request went out; or the connection ended once the request may have reached it.
enum class LinkBreak { unanswered, reset };

class LinkCause {
public:
    explicit LinkCause(LinkBreak linkBreak) : linkBreak_(linkBreak) {}
    virtual ~LinkCause() = default;

    LinkBreak linkBreak() const { return linkBreak_; }

private:
    LinkBreak linkBreak_;
};

// Error(code, number, detail) for a connection that broke: isError() sees its code, and linkBreakOf() how it broke.
template <NamedEnum Code>
class LinkFailure : public Error<Code>, public LinkCause {
public:
    LinkFailure(Code code, std::int64_t number, std::string detail, LinkBreak linkBreak)
        : Error<Code>(code, number, std::move(detail)), LinkCause(linkBreak) {}
};

// Thrown by work that saw its stop token. It is not any domain's own `cancelled` case.
class Cancelled : public std::exception {
public:
    const char* what() const noexcept override { return "cancelled"; }
};

void throwIfCancelled(const std::stop_token& stop);

// Throws `Error(code)` unless `condition` holds.
template <NamedEnum Code>
void require(bool condition, Code code) {
    if (!condition)
        throw Error(code);
}

// The exception that `error` holds, valid for as long as `error` is. `error` must not be null.
const std::exception& exceptionOf(const std::exception_ptr& error);

template <NamedEnum Code>
std::optional<Code> errorCode(const std::exception& error) {
    const auto* typed = dynamic_cast<const Error<Code>*>(&error);
    return typed ? std::optional(typed->code()) : std::nullopt;
}

template <NamedEnum Code>
bool isError(const std::exception& error, Code code) {
    return errorCode<Code>(error) == code;
}

bool isCancelled(const std::exception& error);

// The errno of a std::system_error or of an error with a SystemCause; 0 for any other exception.
int errnoOf(const std::exception& error);
// Whether `error` is a write that failed for want of space: a full disk or an exhausted quota.
bool isOutOfSpace(const std::exception& error);
// Whether `error` is a write refused because the file system is mounted read-only.
bool isReadOnlyFileSystem(const std::exception& error);
// Whether `error` is a call on a mount that was cut off from what serves it, as a network mount whose link dropped or
// a FUSE folder whose server ended: what is open on it stays out of reach, also once it is mounted again.
bool isCutOffFileSystem(const std::exception& error);
// The same for the errno of a call: ENOTCONN, or ECONNABORTED for one that was under way as the link was lost.
bool isCutOffErrno(int number);
// How the connection behind `error` broke, where it is a LinkFailure.
std::optional<LinkBreak> linkBreakOf(const std::exception& error);
// Whether `error` is a write that the file system refuses as a whole, full or read-only, whatever was written.
bool isUnwritable(const std::exception& error);

// Throws the current errno as a std::system_error.
[[noreturn]] void throwErrno(const char* operation);

} // namespace orvane
