/*
 * Builds both stages of the title dialog at once and lets the controller's state decide which one
 * shows. Without a suggestion the sheet lists what would be sent, and the main button confirms;
 * with one it shows the new title, and the same button applies it. The widgets are filled from the
 * consent during construction, and afterwards the observer only switches their visibility, texts,
 * enabling and focus. The controller is held by reference in the callbacks, so it must outlive the
 * sheet.
 */
#include "ui/summary/TitleGenerationSheet.h"

#include "app/summary/TitleGenerationController.h"
#include "base/Text.h"
#include "core/providers/ProviderEndpoints.h"
#include "core/summary/TitleGenerationProtocol.h"
#include "ui/kit/Kit.h"

namespace orvane {
namespace {

Label* secondary(const UiText& text = {}) {
    return new Label(text, type::body, tone::secondaryInk);
}

FormSection* section(const UiText& title, Label* content) {
    auto* made = new FormSection(title);
    made->add(content->selectable());
    return made;
}

FormSection* makeSending(const TitleGenerationConsent& consent) {
    const ProviderFields& fields = consent.configuration.fields();
    // Compares what would be sent with the whole source: 3000 of 5000 characters read as “前 3000
    // 字”, and 5000 of 5000 as “全部 5000 字”.
    const auto count = static_cast<std::int64_t>(text::characterCount(consent.text));
    auto* sending = new FormSection("发送内容");
    sending->addValue("来源", consent.source.kind == SummarySourceKind::post ? "录后转写" : "实时最终正文");
    sending->addValue("文字范围",
                      fmt::format("{} {} 字", count < consent.source.characterCount ? "前" : "全部", count));
    sending->addValue("模型", fields.model);
    sending->add(secondary(endpoints::service(fields).value_or(""))->selectable());
    sending->add(secondary(fmt::format("发送转写文字，最多一次请求、{} tokens 输出，可能产生供应商费用。",
                                       TitleGenerationProtocol::maximumOutputTokens)));

    auto* toggle = (new Button("文字预览", Button::Role::plain))->symbol("chevron.right");
    sending->add(leading(toggle));
    QWidget* preview = sending->add((new Label(consent.text))->selectable());
    preview->hide();
    // The preview is the connection's context, so the connection ends with it. isHidden() tells
    // the label's own state, whereas isVisible() would also be false while a parent is hidden.
    QObject::connect(toggle, &Button::clicked, preview, [=] {
        preview->setVisible(preview->isHidden());
        toggle->symbol(preview->isHidden() ? "chevron.right" : "chevron.down");
    });
    return sending;
}

} // namespace

TitleGenerationSheet::TitleGenerationSheet(QWidget* parent, TitleGenerationController& controller)
    : Sheet(parent, 560, 500) {
    // A consent must be present when the sheet is made. The reference serves only the
    // construction; no callback keeps it.
    const TitleGenerationConsent& consent = *controller.consent();
    auto* askingTitle = sheetTitle("生成智能标题");
    auto* suggestedTitle = sheetTitle("标题建议");
    auto* sending = makeSending(consent);
    auto* suggestion = new Label;
    auto* suggested = section("建议标题", suggestion);
    auto* progress = box(row(6, {new Spinner, secondary("正在处理")}));
    auto* notice = secondary();
    // It also stops a request, which the close box leaves alone.
    auto* cancel = new Button("取消", [&controller] { controller.cancel(); });
    pressOnEscape(cancel);
    // Whether the press applies or confirms is decided when it happens, by the same test that sets
    // the button's text below.
    auto* proceed = defaultButton(
        "确认发送", [&controller] { controller.suggestion() ? controller.apply() : controller.confirm(); });
    onCancel([&controller] { controller.cancel(); });

    auto* form = formPage({section("当前标题", new Label(consent.originalTitle)), sending, suggested});
    // The status stands beside the buttons, where a long preview cannot push it out of sight.
    setLayout(column(0, {column(0, {askingTitle, suggestedTitle}, padding(20)), divider(), grow(form), divider(),
                         row(8, {progress, notice, stretch, cancel, proceed}, padding(20))}));
    observe(this, {&controller}, [=, this, &controller] {
        const bool hasSuggestion = controller.suggestion().has_value();
        askingTitle->setVisible(!hasSuggestion);
        sending->setVisible(!hasSuggestion);
        suggestedTitle->setVisible(hasSuggestion);
        suggested->setVisible(hasSuggestion);
        suggestion->setText(controller.suggestion());
        progress->setVisible(controller.busy());
        notice->showText(controller.notice());
        cancel->setText(controller.busy() ? "停止" : "取消");
        // Cancelling stays possible while a request runs, but not while the title is being
        // applied.
        cancel->setEnabled(!controller.applying());
        // While the controller is busy the sheet cannot be dismissed, which leaves the cancel
        // button as the way to stop.
        setDismissible(!controller.busy());
        proceed->setText(hasSuggestion ? "应用标题" : "确认发送");
        proceed->setEnabled(!controller.busy());
        // The main button is disabled while busy, so focus is placed only once the work is over:
        // on that button if there is a title to apply, otherwise on the content.
        if (controller.busy())
            return;
        if (hasSuggestion)
            proceed->setFocus();
        else
            focusContent();
    });
}

} // namespace orvane
