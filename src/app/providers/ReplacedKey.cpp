/*
 * Tells whether a job still uses a key other than the saved one, and words the warning about it.
 * The secret is read only to cut out its ending, which is all that is kept.
 */
#include "app/providers/ReplacedKey.h"

#include "base/Log.h"
#include "base/Text.h"
#include "local/providers/ProviderSettingsStore.h"

#include <fmt/format.h>

namespace orvane {
namespace {

constexpr std::size_t shownCharacters = 4;
// A key shorter than this shows no part of itself.
constexpr std::size_t shortestShown = 12;

// Counts characters, not bytes, so a multibyte character is never split. With 12 characters substr
// starts at 8 and gives the last four; with 11 nothing is shown.
std::optional<std::string> endingOf(const std::string& secret) {
    const auto characters = text::scalars(secret);
    if (characters.size() < shortestShown)
        return std::nullopt;
    return text::fromScalars(std::u32string_view(characters).substr(characters.size() - shownCharacters));
}

} // namespace

std::optional<ReplacedKey> replacedKey(const ProviderConfiguration& job, const ProviderConfiguration& saved,
                                       ProviderSettingsStore& store, const std::function<CredentialLease()>& pinned,
                                       std::string_view destination, const std::stop_token& stop) {
    const auto& key = job.credential();
    if (!key || (saved.credential() && saved.credential()->id == key->id))
        return std::nullopt;
    ReplacedKey replaced;
    // Taking the lease happens inside the guarded call too, so a failure there or in the read
    // still reports the key as replaced, without an ending.
    bestEffort("providers", [&] { replaced.ending = endingOf(store.read(pinned(), destination, stop)); });
    return replaced;
}

std::string replacedKeyNote(const ReplacedKey& key, std::string_view freedBy) {
    const auto which = key.ending ? fmt::format("任务开始时的凭据（末四位 {}）", *key.ending) : "任务开始时的凭据";
    return fmt::format("将使用{}发送并计费，不是现在保存的凭据；{}后即不再使用并删除它。", which, freedBy);
}

} // namespace orvane
