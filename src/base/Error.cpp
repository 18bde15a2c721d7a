/*
 * Builds the text of domain errors and tells caught exceptions apart by their cause. The checks on
 * a caught file system error go through errnoOf(), while linkBreakOf() looks for a LinkCause by a
 * similar cast. A std::exception_ptr goes through exceptionOf() first.
 */
#include "base/Error.h"

#include <fmt/format.h>

#include <cerrno>
#include <system_error>

namespace orvane {

std::string detail::errorText(std::string_view domain, std::string_view code, std::int64_t number,
                              std::string_view note) {
    // Domain LocalLibraryError, code notFound, number 5 and note "disk" give
    // "LocalLibraryError.notFound(5): disk"; a zero number or an empty note leaves out its part.
    auto text = fmt::format("{}.{}", domain, code);
    if (number != 0)
        text += fmt::format("({})", number);
    if (!note.empty())
        text += fmt::format(": {}", note);
    return text;
}

void throwIfCancelled(const std::stop_token& stop) {
    if (stop.stop_requested())
        throw Cancelled();
}

const std::exception& exceptionOf(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& held) {
        return held; // The Itanium ABI rethrows the object itself, which `error` keeps alive.
    } catch (...) {
        // Static, because the returned reference must outlive this call.
        static const std::runtime_error unknown("unknown exception");
        return unknown;
    }
}

bool isCancelled(const std::exception& error) {
    return dynamic_cast<const Cancelled*>(&error) != nullptr;
}

int errnoOf(const std::exception& error) {
    if (const auto* system = dynamic_cast<const std::system_error*>(&error))
        return system->code().value();
    // SystemCause is no std::exception, so this cast crosses from one base of the thrown object to
    // another.
    const auto* cause = dynamic_cast<const SystemCause*>(&error);
    return cause ? cause->systemErrno() : 0;
}

bool isOutOfSpace(const std::exception& error) {
    const int number = errnoOf(error);
    return number == ENOSPC || number == EDQUOT;
}

bool isReadOnlyFileSystem(const std::exception& error) {
    return errnoOf(error) == EROFS;
}

bool isCutOffFileSystem(const std::exception& error) {
    return isCutOffErrno(errnoOf(error));
}

bool isCutOffErrno(int number) {
    return number == ENOTCONN || number == ECONNABORTED;
}

std::optional<LinkBreak> linkBreakOf(const std::exception& error) {
    const auto* cause = dynamic_cast<const LinkCause*>(&error);
    return cause ? std::optional(cause->linkBreak()) : std::nullopt;
}

bool isUnwritable(const std::exception& error) {
    return isOutOfSpace(error) || isReadOnlyFileSystem(error);
}

void throwErrno(const char* operation) {
    // Call this right after the failure, as a later library call may overwrite errno.
    throw std::system_error(errno, std::generic_category(), operation);
}

} // namespace orvane
