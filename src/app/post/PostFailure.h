#pragma once

#include <exception>
#include <string>
#include <string_view>

namespace orvane {

inline constexpr std::string_view outputLimitNotice =
    "已达到模型输出上限，未保存截断内容。请取消任务，缩短录音或更换模型后再转写";

// What went wrong, in a few words.
std::string postFailureLabel(const std::exception& error);

// The sentence of a job that `error` has ended. It also says what was kept, and what a retry may cost: a second bill
// only where `sent`, the audio in hand may have reached the provider.
std::string postJobFailureNotice(const std::exception& error, bool onDevice, bool sent);

// Where the journal of files uploaded to the cloud could not be read, so that their deletion is not known.
std::string cloudCleanupUnknownNotice(const std::exception& error);

// Whether the hosted service refused what was sent before taking any of it, so that nothing was billed.
bool refusedBeforeAccepting(const std::exception& error);

} // namespace orvane
