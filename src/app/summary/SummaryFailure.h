#pragma once

#include <exception>
#include <string>

namespace orvane {

// What the user is told of any failure of a summary or of its connection test.
std::string summaryFailureLabel(const std::exception& error);

// The sentences of a summary job, a title and a question that `error` has ended. Each names the cause where it is
// known, says what was kept, and warns of a second bill only where `sent`: the request may have reached the provider.
std::string summaryJobFailureNotice(const std::exception& error, bool sent);
std::string titleFailureNotice(const std::exception& error, bool sent);
std::string questionFailureNotice(const std::exception& error, bool sent);

// Where the library could not be read to find the recording of a summary.
std::string summaryRevealFailureNotice(const std::exception& error);

} // namespace orvane
