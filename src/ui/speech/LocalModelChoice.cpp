/*
 * Builds the form section in which a provider draft gets its on-device recognizer: an installed
 * model, or the system recognizer with a locale. Picks are written into the settings draft, and
 * refresh() fills the controls back from that draft and from the speech state when either of them
 * notifies. The post-recording purpose keeps its choice in `localPost`, the other one in
 * `realtimeLocale` and `xASRModel`; choice() hides that difference from the rest of the class.
 */
#include "core/live/SystemSpeechLocale.h"
#include "ui/kit/Kit.h"
#include "ui/speech/LocalePicker.h"
#include "ui/speech/SpeechViews.h"

namespace orvane {

namespace {

class LocalModelChoice : public FormSection {
public:
    LocalModelChoice(SpeechViewModels models, ProviderPurpose purpose) : models_(models), purpose_(purpose) {
        setFooter(isPost() ? "可选已安装的录后模型和实时模型。" : "仅显示支持实时转写的已安装模型。");
        model_ = new Picker("默认模型", {}, [this](int index) { pickModel(options_.at(std::size_t(index))); });
        locale_ = new LocalePicker("识别语言", [this](std::string locale) { pickLocale(locale); });
        status_ = new Label({}, type::body, tone::secondaryInk);
        addRow("默认模型", {model_});
        localeRow_ = addRow("识别语言", {locale_});
        statusRow_ = add(status_);
        auto* manage = new Button("管理本机模型…",
                                  [this] { transcriptionModelSheet(window(), models_, choice().locale)->present(); });
        add(leading(manage->symbol("internaldrive")));
        models.speech.xASR.refresh();
        observe(this, {&models.speech, &models.settings}, [this] { refresh(); });
    }

private:
    bool isPost() const { return purpose_ == ProviderPurpose::transcription; }

    // An empty model stands for the system recognizer. Unset fields read as that recognizer in the
    // fallback locale, without being written to the draft.
    LocalPostModel choice() const {
        const ProviderFields& fields = models_.settings.draft(purpose_).fields;
        const std::string fallback(SystemSpeechLocale::fallback);
        return isPost() ? fields.localPost.value_or(LocalPostModel{fallback, std::nullopt})
                        : LocalPostModel{fields.realtimeLocale.value_or(fallback), fields.xASRModel};
    }

    // A post-recording draft is changed only if it already holds a `localPost`; picking does not
    // create one. The same goes for pickLocale().
    void pickModel(std::optional<XASRModel> model) {
        models_.settings.update(
            [&](ProviderDraft& draft) {
                if (!isPost())
                    draft.fields.xASRModel = model;
                else if (draft.fields.localPost)
                    draft.fields.localPost->model = model;
            },
            purpose_);
    }

    void pickLocale(const std::string& locale) {
        models_.settings.update(
            [&](ProviderDraft& draft) {
                if (!isPost())
                    draft.fields.realtimeLocale = locale;
                else if (draft.fields.localPost)
                    draft.fields.localPost->locale = locale;
            },
            purpose_);
    }

    bool isUsable(std::optional<XASRModel> model) const {
        return model ? models_.speech.xASR.installed().contains(*model) : models_.speech.systemRecognizerAvailable();
    }

    // Rebuilds `options_` and `names` in step, since the picker reports an index that pickModel()
    // looks up in `options_`. Index 0 is the system recognizer.
    void refresh() {
        const auto [locale, chosen] = choice();
        options_ = {std::nullopt};
        std::vector<UiText> names{systemRecognizerName};
        for (const XASRModel model : allCases<XASRModel>()) {
            // The chosen model is listed even when it is not installed, so that the search for the
            // current index finds it; the loop below then disables its entry. Other models that
            // are not installed are left out.
            if (model == chosen || ((isPost() || supportsStreaming(model)) && isUsable(model))) {
                options_.emplace_back(model);
                names.emplace_back(displayName(model));
            }
        }
        model_->setOptions(names);
        for (std::size_t index = 0; index < options_.size(); ++index)
            model_->setOptionEnabled(int(index), isUsable(options_[index]));
        model_->setCurrentIndex(int(std::ranges::find(options_, chosen) - options_.begin()));

        const auto& languages = models_.speech.languages;
        locale_->setLocales(languages.locales(), locale);
        setShown(localeRow_, !chosen);
        status_->symbol(chosen ? "exclamationmark.triangle" : "")
            ->setText(chosen ? "所选模型未安装" : languages.statusLabel(locale));
        // The status row appears only when something is missing: the chosen model, or the language
        // of the system recognizer.
        setShown(statusRow_, chosen ? !isUsable(chosen) : !languages.ready(locale));
    }

    const SpeechViewModels models_;
    const ProviderPurpose purpose_;
    std::vector<std::optional<XASRModel>> options_;
    Picker* model_;
    LocalePicker* locale_;
    Label* status_;
    QWidget* localeRow_;
    QWidget* statusRow_;
};

} // namespace

QWidget* localModelChoice(SpeechViewModels models, ProviderPurpose purpose) {
    return new LocalModelChoice(models, purpose);
}

} // namespace orvane
