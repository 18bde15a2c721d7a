/*
 * Builds the library of on-device speech: a row for each downloadable model and a section for the
 * system recognizer's language packs. The buttons pass requests to the controllers in
 * `LocalSpeech`; rows and section observe the speech state and redraw themselves from it in
 * refresh(), so no button changes the display by itself. Removals go through a confirmation first.
 * The locale picked here belongs to the section and is not written to the settings.
 */
#include "app/Activity.h"
#include "base/Text.h"
#include "core/library/ByteCount.h"
#include "core/live/SystemSpeechLocale.h"
#include "ui/kit/FileChooser.h"
#include "ui/kit/Kit.h"
#include "ui/speech/LocalePicker.h"
#include "ui/speech/SpeechViews.h"

namespace orvane {

namespace {

// For a streaming model the raw value is itself shown as a number of milliseconds, so changing it
// changes what the user reads.
std::string subtitle(XASRModel model) {
    if (supportsStreaming(model))
        return fmt::format("中英双语 · 实时与录后 · {} ms", rawValue(model));
    return model == XASRModel::qwen17 ? "仅录后 · 社区 INT8 · 可能漏句或重复" : "中英双语 · 仅录后 · INT8";
}

// `remove` runs only from the destructive button, after the user has answered, so it must not rely
// on what was true when the question was opened.
void confirmRemoval(QWidget* parent, std::string_view name, Action remove) {
    using Role = AlertButton::Role;
    showAlert(parent, fmt::format("移除{}？", name), "保留所有录音和转写正文。",
              {{"取消", Role::cancel}, {"移除", Role::destructive, std::move(remove)}});
}

// One model's row. Of `installing_`, `absent_` and `present_` exactly one is shown at a time, with
// the controls that fit that state; an error appears beneath them.
class ModelRow : public QWidget {
public:
    ModelRow(SpeechViewModels models, XASRModel model)
        : speech_(models.speech), model_(model), name_(displayName(model)) {
        auto* titles = column(
            4, {new Label(name_, {13, QFont::Medium}), new Label(subtitle(model), type::callout, tone::secondaryInk)});
        installing_ = makeInstalling();
        absent_ = makeAbsent();
        remove_ = new IconButton(
            "trash", "移除：" + name_, [this] { confirmRemoval(this, name_, [this] { speech_.xASR.remove(model_); }); },
            28, 14);
        present_ = box(row(10, {usage_->lines(1), remove_->tone(tone::danger)}));
        setLayout(column(6, {row(12, {grow(titles), installing_, absent_, present_}), error_}, padding(0, 4)));
        observe(this, {&models.speech, &models.settings, &models.activity}, [this] { refresh(); });
    }

private:
    // This model is installed from a folder, the others from an archive. The file chooser's mode
    // and filter and the wording of the tips follow from it.
    bool isFolder() const { return model_ == XASRModel::qwen17; }

    QWidget* makeInstalling() {
        bar_->setFixedWidth(72);
        auto* cancel =
            new IconButton("xmark.circle", "取消安装：" + name_, [this] { speech_.xASR.cancel(model_); }, 28, 14);
        return box(row(10, {bar_, spinner_, step_->lines(1), cancel->tip("取消安装")}));
    }

    QWidget* makeAbsent() {
        // The size is read once, when the row is built, and goes into both the label and the
        // accessible name.
        const std::string size = formatByteCount(speech_.xASR.package(model_).downloadSize());
        auto* download =
            (new Button("下载 " + size, [this] { speech_.xASR.install(model_); }))->symbol("arrow.down.circle");
        download->tip(isFolder() ? "从 Hugging Face 下载并校验 varnoq 转换版" : "从 GitHub 下载并校验模型");
        download->setAccessibleName(UiText(fmt::format("下载：{}，{}", name_, size)));
        auto* choose = new IconButton("folder", "从文件安装：" + name_, [this] { chooseSource(); }, 28, 14);
        choose->tip(isFolder() ? "从本机安装 sherpa-onnx INT8 文件夹" : "从本机安装 tar.bz2 压缩包");
        return box(row(10, {download, choose}));
    }

    void chooseSource() {
        const std::string title = isFolder() ? fmt::format("选择 varnoq/{} 文件夹，包含 ONNX 权重和 tokenizer 子目录",
                                                           speech_.xASR.package(model_).package)
                                             : fmt::format("选择 {} 的 sherpa-onnx tar.bz2 压缩包", name_);
        using Mode = FileChooserOptions::Mode;
        // extension() returns just the last suffix, so "model.tar.bz2" and "MODEL.TAR.BZ2" both
        // match after lowercasing, and so does a plain "model.bz2".
        const auto isArchive = [](const std::filesystem::path& name) {
            return text::lowercased(name.extension().string()) == ".bz2";
        };
        FileChooserOptions options{
            .mode = isFolder() ? Mode::openFolder : Mode::openFile,
            .title = UiText(title),
            .accept = "选择",
            .types = {isFolder()
                          ? FileChooserOptions::Type{.title = "文件夹", .kinds = {}, .extension = {}, .patterns = {}}
                          : FileChooserOptions::Type{.title = "*.bz2",
                                                     .kinds = isArchive,
                                                     .extension = {},
                                                     .patterns = {"*.bz2"}}},
            .suggestedName = {},
        };
        chooseFiles(this, std::move(options),
                    [this](std::vector<std::filesystem::path> chosen, std::size_t) {
                        // An empty list starts nothing. Otherwise the first path is installed
                        // through the same controller as a download, so progress and errors show
                        // up in the same places.
                        if (!chosen.empty())
                            speech_.xASR.install(model_, chosen.front());
                    },
                    {});
    }

    // `percent` has a value while an installation runs and takes precedence over `installed`. At
    // 42 the bar stands at 0.42 beside "42%"; from 100 on the spinner replaces the bar while the
    // files are verified. An empty `percent` compares as less than 100, so it does not count as
    // verifying.
    void refresh() {
        const XASRModelController& models = speech_.xASR;
        const auto percent = models.progress(model_);
        const bool installed = models.installed().contains(model_), verifying = percent >= 100;
        setShown(installing_, percent.has_value());
        setShown(absent_, !percent && !installed);
        setShown(present_, !percent && installed);

        setShown(bar_, !verifying);
        setShown(spinner_, verifying);
        bar_->setFraction(percent.value_or(0) / 100.0);
        step_->setText(verifying ? "正在校验" : fmt::format("{}%", percent.value_or(0)));

        setEnabledKeepingFocus(absent_, models.canManage(model_, false));
        // A usage text takes the place of the plain "installed" label and switches the tip to what
        // must happen before removal. Whether the button can be pressed is decided separately by
        // canManage().
        const auto usage = speech_.xASRUsage(model_);
        usage_->setText(usage.value_or("已安装"));
        remove_->tip(usage ? "任务结束并切换默认模型后可移除" : "移除模型");
        setEnabledKeepingFocus(remove_, models.canManage(model_, true));
        error_->showText(models.error(model_));
    }

    LocalSpeech& speech_;
    const XASRModel model_;
    const std::string name_;
    // These initializers run before the constructor's body, which lays the widgets out. The
    // members without one are assigned in that body, so each has to be set before the layout line
    // that uses it.
    ProgressBar* const bar_ = new ProgressBar("安装进度");
    Spinner* const spinner_ = new Spinner(14);
    Label* const step_ = new Label({}, type::body, tone::secondaryInk);
    Label* const usage_ = new Label({}, type::body, tone::secondaryInk);
    Label* const error_ = new Label({}, type::callout, tone::danger);
    IconButton* remove_;
    QWidget* installing_;
    QWidget* absent_;
    QWidget* present_;
};

FormSection* downloadableModels(SpeechViewModels models) {
    auto* section = new FormSection({}, "移除模型不会删除录音或转写结果。");
    XASRModelController& xASR = models.speech.xASR;
    xASR.refresh();
    for (const XASRModel model : allCases<XASRModel>())
        section->add(new ModelRow(models, model));
    // The title depends on the installed set alone, so the controller is the one source. Capturing
    // the reference `xASR` by reference binds the closure to the controller, not to the local
    // name, so it stays valid after this function returns.
    observe(section, {&xASR}, [section, &xASR] {
        section->setTitle(
            fmt::format("本机转写 · {} / {} 已安装", xASR.installed().size(), allCases<XASRModel>().size()));
    });
    return section;
}

// Shows the state of one locale at a time, held in `locale_`: the download button, the status and
// the accessible name all refer to it.
class LanguagePackSection : public FormSection {
public:
    LanguagePackSection(SpeechViewModels models, std::string locale)
        : FormSection(fmt::format("{} · 系统管理", systemRecognizerName), "下载语言包不改变默认识别语言。"),
          speech_(models.speech),
          locale_(std::move(locale)) {
        // A pick changes nothing that is observed, so the section has to redraw itself here.
        picker_ = new LocalePicker("语言包", [this](std::string picked) {
            locale_ = std::move(picked);
            refresh();
        });
        download_ = (new Button("下载", [this] { speech_.languages.download(locale_); }))->symbol("arrow.down.circle");
        remove_ = new IconButton(
            "trash", "移除语言包", [this] { confirmRemoval(this, "语言包", [this] { remove(); }); }, 28, 14);
        auto* cancel =
            (new Button("取消下载", [this] { speech_.cancelDownload(); }))->tip("停止等待语言包下载，之后可重新下载");
        addRow("语言包", {picker_});
        add(row(10, {grow(status_), download_, remove_->tone(tone::danger)}));
        progressRow_ = add(row(10, {grow(bar_), cancel}));
        observe(this, {&models.speech, &models.activity}, [this] { refresh(); });
    }

private:
    // Asked again because this runs after the confirmation: the button was enabled by an earlier
    // state, and the pack may have come into use since.
    void remove() {
        if (speech_.canRemoveLanguagePack())
            speech_.languages.removePack();
    }

    // Removal and progress are shown for the pack as a whole, download and status for `locale_`.
    // setLocales() also lists `locale_` when the controller does not report it, so the selection
    // survives a changed list.
    void refresh() {
        const LocalSpeechModelController& languages = speech_.languages;
        picker_->setLocales(languages.locales(), locale_);
        // Locked during a download, so that the section does not switch to another locale while
        // the progress row is showing.
        setEnabledKeepingFocus(picker_, !languages.downloading());
        status_->setText(languages.statusLabel(locale_));
        setShown(download_, languages.canDownload(locale_));
        download_->setAccessibleName(UiText("下载语言包：" + SystemSpeechLocale::displayName(locale_)));
        setShown(remove_, languages.hasPack());
        setEnabledKeepingFocus(remove_, speech_.canRemoveLanguagePack());
        setShown(progressRow_, languages.downloading());
        bar_->setFraction(languages.percent() / 100.0);
    }

    LocalSpeech& speech_;
    std::string locale_;
    Label* const status_ = new Label({}, type::body, tone::secondaryInk);
    ProgressBar* const bar_ = new ProgressBar("语言包下载进度");
    LocalePicker* picker_;
    Button* download_;
    IconButton* remove_;
    QWidget* progressRow_;
};

} // namespace

QWidget* transcriptionModelLibrary(SpeechViewModels models, const std::string& locale) {
    return box(column(formSpacing, {downloadableModels(models), new LanguagePackSection(models, locale)}));
}

} // namespace orvane
