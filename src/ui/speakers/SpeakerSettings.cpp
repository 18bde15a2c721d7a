/*
 * Builds the settings sections for telling speakers apart, for voiceprints and for the two speaker
 * models. Each builder lays out its widgets once and registers an observer that sets their texts,
 * visibility and enabled state from the current state. The controls pass a change on to the
 * preferences, the context or a model controller and leave it to the observer to show the outcome.
 * Model operations are started as tasks on the app's executor, so a click does not wait for them.
 */
#include "ui/speakers/SpeakerSettings.h"

#include "app/Activity.h"
#include "app/Admission.h"
#include "app/Preferences.h"
#include "app/providers/ProviderSettingsController.h"
#include "app/speakers/SpeakerModelController.h"
#include "ui/kit/Kit.h"

#include <QLocale>

namespace orvane {
namespace {

TextStyle footnote(const SpeakerViewContext& context) {
    return {12 * context.textScale()};
}

std::string grouped(std::int64_t value) {
    return QLocale().toString(qlonglong(value)).toStdString();
}

// Bytes in units of 1024, as a file browser writes them.
std::string byteCount(std::int64_t bytes) {
    // In an English locale 1,536 bytes read as 1.50 KiB.
    return QLocale().formattedDataSize(bytes, 2, QLocale::DataSizeIecFormat).toStdString();
}

// Hands the bar and the caption back through the reference parameters, so that the caller's
// observer can update them.
QWidget* progressRows(const SpeakerViewContext& context, ProgressBar*& bar, Label*& caption) {
    bar = new ProgressBar("模型操作进度");
    caption = new Label({}, footnote(context), tone::secondaryInk);
    return box(column(6, {bar, caption}));
}

// False as long as the controller has no snapshot, so a caller that gets true may dereference the
// snapshot.
bool modelIs(const SpeakerModelController& model, SpeakerModelState state) {
    return model.snapshot() && model.snapshot()->state == state;
}

} // namespace

std::string standardModelStatus(const SpeakerModelController& model, bool enhancedChosen) {
    // Tested before busy, so that a cancellation shows even while the operation still counts as
    // running.
    if (model.cancelling())
        return "正在收回下载与处理任务";
    if (model.busy())
        return "正在处理";
    // Without a snapshot the model reads as not installed.
    switch (model.snapshot() ? model.snapshot()->state : SpeakerModelState::absent) {
    case SpeakerModelState::absent:
        return "未安装";
    case SpeakerModelState::ready:
        // A ready standard model is in use exactly when the enhanced one is not chosen; the
        // enhanced status below has the two texts the other way round.
        return enhancedChosen ? "已安装" : "已选用";
    case SpeakerModelState::downloading:
        return "下载未完成";
    case SpeakerModelState::removing:
        return "等待移除";
    case SpeakerModelState::pending:
        return "文件待处理";
    }
    return {};
}

std::string enhancedModelStatus(const SpeakerModelController& model, bool enhancedChosen) {
    if (model.cancelling())
        return "正在取消";
    if (model.busy())
        return "正在处理";
    switch (model.snapshot() ? model.snapshot()->state : SpeakerModelState::absent) {
    case SpeakerModelState::absent:
        return "未下载";
    case SpeakerModelState::ready:
        return enhancedChosen ? "已选用" : "已安装";
    // An interrupted download and files still pending share one text here, while the standard
    // model tells them apart.
    case SpeakerModelState::downloading:
    case SpeakerModelState::pending:
        return "下载未完成";
    case SpeakerModelState::removing:
        return "等待移除";
    }
    return {};
}

QWidget* speakerSeparationSection(const SpeakerViewContext& context, ProviderSettingsController& settings) {
    Preferences& preferences = context.app.preferences;
    auto* section = new FormSection("说话人区分");
    auto* automatic =
        new Switch("录音结束后自动区分说话人", [&preferences](bool on) { preferences.setAutoSpeakerAnalysis(on); });
    section->addRow("录音结束后自动区分说话人", {automatic});
    section->addValue("结果", "匿名说话人 · 本机处理，不外发");
    auto* model = new Picker("分析模型", {"标准 · 60 分钟内 · 支持声纹", "NVIDIA 增强 · 长录音 · 最多 8 人"}, {});
    // activated comes from the user's choice and not from setCurrentIndex, so putting the index
    // back does not run this handler again.
    QObject::connect(model, &QComboBox::activated, model, [context, model](int index) {
        if (context.selectEnhanced)
            context.selectEnhanced(index == 1);
        // A refused switch shows the model that stays chosen.
        model->setCurrentIndex(context.speaker.usesEnhancedModel() ? 1 : 0);
    });
    section->addRow("分析模型", {model});
    auto* manage = (new Button("管理说话人模型", [&settings] {
                       // Sets the library to speakers before the page is requested, so the choice
                       // is already made when the request is handled.
                       settings.setModelLibrarySpeakers(true);
                       settings.request(SettingsIntent::page(SettingsPage::models));
                   }))->symbol("cpu");
    section->add(leading(manage));
    auto* footer = new Label("区分结果显示为「说话人 1、2…」。在录音详情中可为本场会议命名，命名不保存声音特征。",
                             footnote(context), tone::secondaryInk);
    QWidget* whole = box(column(8, {section, footer}));
    // Copies the context, since the parameter is a reference and the observer runs long after this
    // function has returned; the preferences are captured by reference and have to outlive the
    // section.
    observe(whole, context.sources(), [=, &preferences] {
        const ActivityFacts& facts = context.app.activity.facts();
        automatic->setChecked(preferences.autoSpeakerAnalysis());
        model->setCurrentIndex(context.speaker.usesEnhancedModel() ? 1 : 0);
        // The enhanced option needs both an offer and a model that is ready. An empty callback
        // counts as no offer, and testing it first keeps it from being called.
        model->setOptionEnabled(1, context.enhancedOffered && context.enhancedOffered() &&
                                       facts.enhancedSpeakerModel.ready);
        // Locks the whole picker, whichever option is chosen, while the activity facts rule out a
        // switch.
        model->setEnabled(canSwitchSpeakerModel(facts));
    });
    return whole;
}

QWidget* voiceprintSection(const SpeakerViewContext& context) {
    auto* section = new FormSection("声纹");
    auto* allowed = new Switch("允许登记声纹", [context](bool on) { context.setVoiceprintEnabled(on); });
    section->addRow("允许登记声纹", {allowed});
    auto* footer = new Label("在「本场说话人」中关联人物，选择 6–30 秒清晰的单人发言登记声纹。NVIDIA "
                             "只区分发言，选段比对和登记由内置模型完成。匹配需你确认，关闭开关不会删除本机声纹。",
                             footnote(context), tone::secondaryInk);
    QWidget* whole = box(column(8, {section, footer}));
    observe(whole, context.sources(), [=] {
        allowed->setChecked(context.voiceprintEnabled());
        // The switch is locked together with the speaker source, but goes on showing the stored
        // setting.
        allowed->setEnabled(!context.speaker.sourceLocked());
    });
    return whole;
}

QWidget* standardModelSection(const SpeakerViewContext& context, SpeakerModelController& model) {
    auto* section = new FormSection("标准模型 · 内置");
    Label* status = section->addValue("模型");
    section->addValue("版本", "pyannote 3.0 · WeSpeaker ResNet34 · 内置标准模型");
    section->addValue("说话人区分", "最多 60 分钟 · 支持声纹");
    Label* size = section->addValue("已校验大小");
    // The row that holds the value, so that hiding it takes the caption away too.
    QWidget* sizeRow = size->parentWidget();
    ProgressBar* bar = nullptr;
    Label* bytes = nullptr;
    // Fills in bar and bytes, so it has to run before the observer below copies the two pointers.
    QWidget* progress = section->add(progressRows(context, bar, bytes));
    auto* error = new Label({}, type::body, tone::secondaryInk);
    QWidget* errorRow = section->add(error);
    // The handlers keep their own copy of the executor and need nothing from the context when they
    // run later.
    const ExecutorPtr executor = context.app.executor;
    auto* cancel =
        new IconButton("xmark", "取消模型操作", [executor, &model] { spawnLogged(executor, model.cancel()); }, 28, 13);
    cancel->tip("取消并收回下载任务");
    QWidget* host = section;
    auto* prepare =
        (new Button("准备模型…", [host, executor, &model] {
            // Files that were never put beside the program cannot be prepared from it.
            const auto source =
                model.missingFilesFolder()
                    ? fmt::format("来源：pyannote 分段模型 3.0 与 WeSpeaker ResNet34-LM 声纹模型，固定 2 个文件共 "
                                  "32,523,463 bytes。本机缺少这些文件：请联网后重新安装，或将文件放入“{}”，再点准备。",
                                  *model.missingFilesFolder())
                    : std::string("来源：pyannote 分段模型 3.0 与 WeSpeaker ResNet34-LM 声纹模型，随应用内置，固定 2 "
                                  "个文件共 32,523,463 bytes，无需联网。");
            showAlert(host, "准备本地说话人模型？",
                      source + "\n用于本机说话人分析。准备模型不会登记声音特征或开始处理录音。",
                      {{"取消", AlertButton::Role::cancel, {}}, {"准备", AlertButton::Role::normal, [executor, &model] {
                                                                     spawnLogged(executor, model.perform(false, false));
                                                                 }}});
        }))->symbol("checkmark.shield");
    section->add(leading(box(row(12, {cancel, prepare}))));
    // The buttons and this observer hold the model by reference, so the controller must outlive
    // the section.
    observe(section, {&model, &context.speaker, &context.app.activity}, [=, &model] {
        section->setTitle(model.missingFilesFolder() ? "标准模型 · 文件缺失" : "标准模型 · 内置");
        status->setText(standardModelStatus(model, context.speaker.usesEnhancedModel()));
        const bool ready = modelIs(model, SpeakerModelState::ready);
        setShown(sizeRow, ready);
        // Only a ready model is sure to have a snapshot here. 32,523,463 bytes divided by
        // 1,048,576 give 31.02 MiB.
        if (ready)
            size->setText(QLocale().toString(double(model.snapshot()->bytes) / 1'048'576.0, 'f', 2) + " MiB");
        setShown(progress, model.busy());
        // A total of at least 1 avoids dividing by zero before the size is known: 0 of 0 gives 0,
        // and 50 of 200 gives 0.25.
        bar->setFraction(double(model.completedBytes()) / double(std::max<std::int64_t>(model.totalBytes(), 1)));
        bytes->setText(fmt::format("{} / {} bytes", grouped(model.completedBytes()), grouped(model.totalBytes())));
        error->setText(model.errorMessage());
        setShown(errorRow, model.errorMessage().has_value());
        // Cancel and prepare take turns: a running operation shows the first, an idle model the
        // second. During a cancellation the cancel button stays visible but disabled, so it cannot
        // be pressed twice.
        setShown(cancel, model.busy());
        cancel->setEnabled(!model.cancelling());
        setShown(prepare, !model.busy());
        prepare->setText(ready ? "校验模型…" : "准备模型…");
        // The flag selects the model asked about: false for the standard one, true in the enhanced
        // section.
        prepare->setEnabled(canManageSpeakerModel(context.app.activity.facts(), false));
    });
    return section;
}

// Like the standard section, but the model has to be downloaded and can be removed. The removal is
// passed in by the caller instead of being run on the controller, and is started only after the
// user confirms it.
QWidget* enhancedModelSection(const SpeakerViewContext& context, SpeakerModelController& model,
                              ProviderSettingsController& settings, std::function<Task<>()> remove) {
    auto* section = new FormSection("NVIDIA 增强 · 长录音");
    section->addValue("模型", "Nemotron-3-Diarization");
    Label* status = section->addValue("状态");
    section->addValue("大小", "102.05 MiB · Q8");
    section->addValue("说话人区分", "支持超过 60 分钟 · 最多 8 人");
    section->addValue("声纹", "选段后由内置模型单独核验");
    ProgressBar* bar = nullptr;
    Label* bytes = nullptr;
    QWidget* progress = section->add(progressRows(context, bar, bytes));
    auto* error = new Label({}, type::body, tone::secondaryInk);
    QWidget* errorRow = section->add(error);
    const ExecutorPtr executor = context.app.executor;
    auto* cancel = new IconButton(
        "xmark", "取消增强模型操作", [executor, &model] { spawnLogged(executor, model.cancel()); }, 28, 13);
    cancel->tip("取消模型操作");
    // Reloads at once, without the confirmation that the download and the removal ask for.
    auto* check = (new Button("校验模型", [executor, &model] {
                      spawnLogged(executor, model.reload());
                  }))->symbol("checkmark.shield");
    auto* toSettings = (new Button("前往说话人设置", [&settings] {
                           settings.request(SettingsIntent::page(SettingsPage::local));
                       }))->symbol("arrow.right");
    QWidget* host = section;
    auto* download =
        (new Button("下载模型", [host, executor, &model] {
            showAlert(host, "下载 NVIDIA 说话人模型？",
                      "来源：Hugging Face / NVIDIA。固定权重 107,012,128 bytes，OpenMDW 1.1 "
                      "许可。仅下载模型，不上传音频；校验完成后可选择启用。它不生成文字或识别姓名，超过八人的录音可能合"
                      "并人物。",
                      {{"取消", AlertButton::Role::cancel, {}}, {"继续", AlertButton::Role::normal, [executor, &model] {
                                                                     spawnLogged(executor, model.perform(false, false));
                                                                 }}});
        }))->symbol("arrow.down.circle");
    auto* trash = new IconButton(
        "trash", "卸载增强模型",
        [host, executor, remove] {
            showAlert(
                host, "卸载增强模型？", "恢复使用内置标准模型。历史分析、人物与声音特征保留。",
                {{"取消", AlertButton::Role::cancel, {}}, {"卸载", AlertButton::Role::destructive, [executor, remove] {
                                                               // With an empty callback, confirming just closes the
                                                               // alert.
                                                               if (remove)
                                                                   spawnLogged(executor, remove());
                                                           }}});
        },
        28, 13);
    trash->tip("卸载增强模型，回到内置标准模型");
    section->add(leading(box(row(12, {cancel, check, toSettings, download, trash}))));
    observe(section, {&model, &context.speaker, &context.app.activity}, [=, &model] {
        const ActivityFacts& facts = context.app.activity.facts();
        const bool chosen = context.speaker.usesEnhancedModel();
        const bool manageable = canManageSpeakerModel(facts, true);
        const bool ready = modelIs(model, SpeakerModelState::ready);
        status->setText(enhancedModelStatus(model, chosen));
        setShown(progress, model.busy());
        bar->setFraction(double(model.completedBytes()) / double(std::max<std::int64_t>(model.totalBytes(), 1)));
        // The total is fixed text: the 107,012,128 bytes named in the download alert, divided by
        // 1,048,576, make 102.05 MiB. The bar above uses the controller's own total.
        bytes->setText(byteCount(model.completedBytes()) + " / 102.05 MiB");
        error->setText(model.errorMessage());
        setShown(errorRow, model.errorMessage().has_value());
        setShown(cancel, model.busy());
        cancel->setEnabled(!model.cancelling());
        // While busy, only cancel is shown of these buttons. An idle, ready model offers the
        // check, and the way to the settings unless it is already chosen; in each other idle
        // state, a half-finished download included, the download button appears.
        setShown(check, !model.busy() && ready);
        check->setEnabled(manageable);
        setShown(toSettings, !model.busy() && ready && !chosen);
        setShown(download, !model.busy() && !ready);
        download->setEnabled(manageable);
        setShown(trash, !model.busy());
        // There must be something to remove and the model must be manageable. If the enhanced
        // model is the chosen one, switching must be allowed as well, because removing it goes
        // back to the standard model; an unchosen one can be removed without that.
        trash->setEnabled(model.snapshot() && model.snapshot()->state != SpeakerModelState::absent && manageable &&
                          !(chosen && !canSwitchSpeakerModel(facts)));
    });
    return section;
}

} // namespace orvane
