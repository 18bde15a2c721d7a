#pragma once

#include "app/providers/ProviderSettingsController.h"
#include "platform/keyring/Keyring.h"

namespace orvane {

// Lets the user say which keyring collection holds a key whose place is not recorded. The settings count as being
// saved from the request to its end, and their notice gives the outcome.
class KeyLocator : public Observable {
public:
    static constexpr std::string_view chooserTitle = "选择原钥匙串";

    KeyLocator(const AppContext& context, const ProviderSettingsController& settings);

    // Not while a draft is unsaved or other work depends on the settings.
    bool canLocate(Uuid id) const;
    void chooseCredentialBackend(Uuid id);

    // What the chooser offers, while it is to be shown. Every way of dismissing it must answer with nothing.
    const std::optional<std::vector<KeyringCollection>>& chooser() const { return chooser_; }
    void answerChooser(std::optional<std::string> collectionPath);

private:
    Task<> locate(Uuid id, ScopeExit writing);
    Task<SettingsNotice> askAndReconcile(Uuid id);

    const AppContext context_;
    const ProviderSettingsController& settings_;
    ProviderSettings& providers_;
    std::optional<std::vector<KeyringCollection>> chooser_;
    Future<std::optional<std::string>> answer_;
};

} // namespace orvane
