#pragma once

#include <exception>
#include <string>

namespace orvane {

// What the user is told of any failure of a summary or of its connection test.
std::string summaryFailureLabel(const std::exception& error);

} // namespace orvane
