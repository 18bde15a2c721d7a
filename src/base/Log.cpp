#include "base/Log.h"

#include <spdlog/logger.h>
#include <spdlog/sinks/stdout_sinks.h>

namespace orvane {

namespace {

spdlog::logger& logger() {
    // Never destroyed: a background thread may log while the process exits.
    static auto* const instance = [] {
        auto* created = new spdlog::logger("orvane", std::make_shared<spdlog::sinks::stderr_sink_mt>());
        created->set_pattern("%H:%M:%S.%e %l %v");
        return created;
    }();
    return *instance;
}

} // namespace

void writeLog(LogLevel level, std::string_view category, std::string_view message) {
    constexpr std::array levels{spdlog::level::info, spdlog::level::warn, spdlog::level::err};
    logger().log(levels.at(static_cast<std::size_t>(level)), "[{}] {}", category, message);
}

} // namespace orvane
