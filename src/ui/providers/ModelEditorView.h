#pragma once

#include "ui/kit/Kit.h"
#include "ui/providers/ProviderEditing.h"
#include "ui/settings/SettingsSlots.h"

namespace orvane {

class CloudProviderForm;

// The page of one provider purpose: the choice of engine and service, the form for that choice, and the bar that
// saves or reverts the draft. Return saves.
class ModelEditorView : public QWidget {
public:
    ModelEditorView(ProviderPurpose purpose, const ProviderEditing& editing, const SettingsSlots& places);

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    QWidget* engineSection();
    QWidget* serviceSection();
    QWidget* hostedSection();
    QWidget* bottomBar();
    QWidget* builtWhile(Condition wanted, std::function<QWidget*()> build);

    const ProviderFields& fields() const { return settings_.draft(purpose_).fields; }
    bool isHosted() const { return !fields().usesLocalASR() && fields().managedOrigin; }

    void chooseEngine(bool onDevice);
    void switchToLocal(bool discardCloudEdits);
    void revert();
    void removeKey();

    const ProviderPurpose purpose_;
    const ProviderEditing editing_;
    const SettingsSlots& places_;
    ProviderSettingsController& settings_;
    CloudProviderForm* cloudForm_;
    Button* save_ = nullptr;
    // The control of the form that had the focus when the draft last changed: once 保存 has saved the draft and
    // gone, the focus goes back there.
    QPointer<QWidget> edited_;
    // The on-device choice from before the switch to the cloud, to offer it back.
    std::optional<LocalPostModel> lastLocalPost_;
};

} // namespace orvane
