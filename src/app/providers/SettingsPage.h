#pragma once

#include "core/providers/ProviderFields.h"

namespace orvane {

// The pages of the settings window, in its order. The raw value is the title.
enum class SettingsPage { general, recording, realtime, transcription, local, summary, models, privacy, agent };

constexpr auto rawValues(SettingsPage) {
    return std::to_array<std::string_view>(
        {"通用", "录音", "实时转写", "录后转写", "说话人", "纪要与标题", "本机模型", "隐私与数据", "Agent 接入"});
}

constexpr SettingsPage pageOf(ProviderPurpose purpose) {
    return purpose == ProviderPurpose::summary    ? SettingsPage::summary
           : purpose == ProviderPurpose::realtime ? SettingsPage::realtime
                                                  : SettingsPage::transcription;
}

// The purpose whose configuration the page edits.
constexpr std::optional<ProviderPurpose> purposeOf(SettingsPage page) {
    for (const auto purpose : allCases<ProviderPurpose>())
        if (pageOf(purpose) == page)
            return purpose;
    return std::nullopt;
}

// Something that would leave a draft behind: showing another page, closing the window or quitting.
struct SettingsIntent {
    enum class Kind { page, close, terminate };

    static SettingsIntent page(SettingsPage target) { return {Kind::page, target}; }
    static SettingsIntent close() { return {Kind::close}; }
    static SettingsIntent terminate() { return {Kind::terminate}; }

    Kind kind;
    std::optional<SettingsPage> target = std::nullopt;

    bool operator==(const SettingsIntent&) const = default;
};

// The answer to the unsaved-changes prompt. Dismissing the prompt in any way is `cancel`.
enum class DraftDecision { save, discard, cancel };

} // namespace orvane
