#pragma once

#include "ui/kit/Kit.h"
#include "ui/providers/ProviderEditing.h"

namespace orvane {

// The model editor's section for a provider that is reached with the user's own key. It edits the draft and leaves
// saving to the editor.
class CloudProviderForm : public FormSection {
public:
    // `removeKey` is called once the user has confirmed it.
    CloudProviderForm(ProviderPurpose purpose, const ProviderEditing& editing, Action removeKey);

    // Lets the provider follow the draft again, in place of the user's last pick.
    void forgetPickedProvider();

private:
    using Edit = std::function<void(ProviderDraft&)>;

    void addProviderRow();
    void addAddressRows();
    void addKeyRows();
    void addModelRow();
    void addTestRows();

    template <class Preset>
    void addProviderPicker(const std::vector<Preset>& presets);
    WrappingTextField* draftField(const UiText& name, const UiText& placeholder, std::string ProviderFields::* member);
    void follow(const Action& refresh);
    void edit(const Edit& change);
    void refresh();

    const ProviderDraft& draft() const { return settings_.draft(purpose_); }
    std::size_t providerIndex() const;
    bool usesRegion() const;
    const std::vector<ModelItemPreset>& presetModels() const;

    void confirmTest();
    void confirmRemoval();

    const ProviderPurpose purpose_;
    const ProviderEditing editing_;
    ProviderSettingsController& settings_;
    const Action removeKey_;
    // It holds while the draft is edited further, so that "custom" stays so at a known address.
    std::optional<std::size_t> pickedProvider_;
    std::vector<Action> refreshers_;
};

} // namespace orvane
