#pragma once

#include <string>

namespace orvane::TimeFormatting {

// A position, as 01:05 or 1:01:01; --:-- when it is no time.
std::string timestamp(double seconds);

// A length in words, as 59 秒, 1 分 0 秒 or 2 小时 2 分; 时长未知 when it is no time.
std::string duration(double seconds);

} // namespace orvane::TimeFormatting
