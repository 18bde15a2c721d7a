/*
 * Builds the sheet on which the user confirms that text may be sent to a provider for a summary.
 * The facts of the request, its address, the cost note and, where one applies, a note on the
 * replaced key lie in a scrolling area above a fixed row of buttons. What is shown is read once
 * from the controller's consent during construction, while confirming and cancelling go back to
 * the controller.
 */
#include "ui/summary/SummaryConsentView.h"

#include "app/summary/SummaryController.h"
#include "base/Ascii.h"
#include "core/providers/ProviderEndpoints.h"
#include "core/summary/SummaryProtocol.h"
#include "ui/kit/Kit.h"

#include <QFormLayout>

namespace orvane {
namespace {

std::string requestLimitText(const SummaryConsent& consent) {
    constexpr std::size_t limit = SummaryProtocol::maximumRequests;
    if (consent.retry)
        return fmt::format("仅未完成阶段，每任务累计最多 {} 次", limit);
    // A first run shows the size of its stage graph, cut to the limit: were the limit 10, a graph
    // of 4 would show 4 and one of 12 would show 10.
    return fmt::format("{} 次，重试计入每任务 {} 次上限",
                       std::min(SummaryProtocol::graph(consent.manifest).size(), limit), limit);
}

// Only a service on this computer is reached over plain HTTP, and the sheet says so.
std::string_view protocolText(std::string_view destination) {
    return ascii::lowercased(destination).starts_with("http://") ? "OpenAI-compatible · HTTP"
                                                                 : "OpenAI-compatible · HTTPS";
}

QLayout* makeFacts(const SummaryConsent& consent, std::string_view destination) {
    const ProviderFields& fields = consent.configuration.fields();
    auto* facts = new QFormLayout;
    facts->setContentsMargins({});
    facts->setHorizontalSpacing(16);
    facts->setVerticalSpacing(12);
    facts->setLabelAlignment(Qt::AlignLeft);
    const auto add = [facts](const UiText& name, const UiText& value) {
        facts->addRow(new Label(name, type::body, tone::secondaryInk), new Label(value));
    };
    add("协议", protocolText(destination));
    add("模型", fields.model);
    add("文字来源", consent.manifest.kind == SummarySourceKind::live ? "已保存实时最终正文" : "录后转写正文");
    add("范围", consent.scopeLabel());
    add("请求上限", requestLimitText(consent));
    add("每阶段输出预算", fmt::format("{} tokens", fields.effectiveSummaryOutputTokens()));
    return facts;
}

} // namespace

// A consent must be present, as both the initializer and the body dereference it. The sheet is 510
// high instead of 460 when it also has to fit the note on the replaced key.
SummaryConsentView::SummaryConsentView(QWidget* parent, SummaryController& controller)
    : Sheet(parent, 540, controller.consent()->replacedKey ? 510 : 460) {
    const SummaryConsent& consent = *controller.consent();
    // The buttons capture the controller and not `consent`, which refers to the controller's
    // current one and is used just while building.
    onCancel([&controller] { controller.dismissConsent(); });
    auto* confirm = defaultButton("确认发送", [&controller] { controller.confirm(); });
    const std::string address = endpoints::summary(consent.configuration.fields());
    auto* destination = (new Label(address))->selectable();
    auto* cost = new Label("仅文字发送到上述地址，音频不发送。可能产生供应商费用，重试可能再次计费。", type::body,
                           tone::secondaryInk);
    QWidget* replacedKey = nullptr;
    if (consent.replacedKey)
        replacedKey = (new Label(replacedKeyNote(*consent.replacedKey, "取消纪要"), type::body, tone::secondaryInk))
                          ->symbol("exclamationmark.triangle");
    auto* content = column(
        16, {sheetTitle("发送文字生成纪要？"), makeFacts(consent, address), destination, cost, replacedKey, stretch},
        sheetPadding);
    setLayout(column(0, {grow(scrolled(content)), divider(), row(8, {stretch, cancelButton(), confirm}, padding(20))}));
    focusContent();
}

} // namespace orvane
