/*
 * Lets the user put a question about a transcript to the configured language model, from a popover
 * opened by a toolbar button. open() takes the excerpt and builds the popover's parts, or a prompt
 * to configure a model if there is no destination. Typing, answers and errors are stored in the
 * button's fields, and `changes_` then has the parts redraw from them. ask() starts the request
 * and awaitAnswer() stores its outcome; in between, a non-empty `task_` locks the question field
 * and swaps the send button for a cancel button.
 */
#include "ui/summary/AskTranscriptButton.h"

#include "app/Activity.h"
#include "app/Admission.h"
#include "app/capture/CaptureController.h"
#include "app/live/RealtimeController.h"
#include "app/providers/ProviderSettings.h"
#include "app/providers/SettingsPage.h"
#include "base/Text.h"
#include "core/library/TimeFormatting.h"
#include "core/providers/ProviderEndpoints.h"
#include "core/summary/TranscriptQuestion.h"
#include "ui/kit/Kit.h"
#include "ui/shell/RecordingDetail.h"
#include "ui/shell/Workbench.h"

#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QUrl>

namespace orvane {
namespace {

constexpr int popoverWidth = 402;
constexpr int popoverPadding = 18;
constexpr int excerptHeight = 110;
constexpr int maximumAnswerHeight = 162;
constexpr int questionHeight = 64;
constexpr int answerLineSpacing = 4;

// An input method does not reach a popup, so this is a tool window that closes like one.
class TypingPopover : public Popover {
public:
    TypingPopover(QWidget* anchor, Action onClose) : Popover(anchor, popoverWidth), onClose_(std::move(onClose)) {
        setWindowFlags(Qt::Tool | Qt::FramelessWindowHint);
    }

protected:
    // Escape and the loss of activation both call close(), as the close button does, and closing
    // sends a Close event back through this function. That makes it the one place where onClose_
    // runs. Escape is reported as handled and does not reach the base class.
    bool event(QEvent* event) override {
        const bool escape =
            event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape;
        if (escape || event->type() == QEvent::WindowDeactivate)
            close();
        if (event->type() == QEvent::Close)
            onClose_();
        return escape || Popover::event(event);
    }

private:
    Action onClose_;
};

Label* secondary(const UiText& text) {
    return new Label(text, type::body, tone::secondaryInk);
}

// Where a question would go: nowhere without a language model or with an address that cannot be built.
std::optional<std::string> destinationOf(const ProviderSettings& providers) {
    const auto& saved = providers.saved();
    if (!saved.capabilities().language)
        return std::nullopt;
    const auto address = outcomeOf([&] { return endpoints::summary(saved[ProviderPurpose::summary].fields()); });
    return address ? std::optional(*address) : std::nullopt;
}

// One line per excerpt entry. An entry with a start time gets its timestamp and two spaces in
// front, one without shows its text alone.
std::string excerptText(const TranscriptExcerpt& excerpt) {
    std::string joined;
    for (const auto& [start, text] : excerpt.lines)
        joined += (joined.empty() ? "" : "\n") + (start ? TimeFormatting::timestamp(*start) + "  " : "") + text;
    return joined;
}

// The live job's button lasts as long as its job is the capture's: another job, or none, takes the question with it.
void addLiveQuestions(Workbench& workbench, TranscriptQuestions& questions, const ProviderSettings& providers,
                      const RealtimeController& realtime) {
    auto* holder = box(row(0));
    const Sources sources{&realtime, &questions.capture(), &workbench.context.activity};
    workbench.toolbarActions->add(ToolbarAction::ask, holder, sources, [&] {
        return realtime.activeJob() && showsLiveDetail(workbench.context.activity.facts());
    });
    // `owner` remembers the capture session of the current button between notifications; it is
    // shared so that the closure can change it. While the session stays the same nothing is
    // rebuilt, which keeps a typed question and a running request alive.
    observe(holder, sources, [&, holder, owner = std::make_shared<std::optional<Uuid>>()] {
        const RealtimeJobSnapshot* job = realtime.activeJob();
        const auto current = job ? std::optional(job->origin.captureSessionID) : std::nullopt;
        if (std::exchange(*owner, current) == current)
            return;
        // Deleting the old button also cancels its request and removes its popover, through its
        // destructor.
        qDeleteAll(holder->findChildren<QWidget*>(Qt::FindDirectChildrenOnly));
        if (!current)
            return;
        // Looks the job up at each call instead of keeping a pointer to it. Once another job or
        // none is active the excerpt is empty, and sendable() refuses an empty one.
        const auto excerpt = [&realtime, id = job->id()] {
            const RealtimeJobSnapshot* live = realtime.activeJob();
            return live && live->id() == id ? TranscriptExcerpt::ofLive(live->document.sentences, live->origin)
                                            : TranscriptExcerpt::of({});
        };
        holder->layout()->addWidget(new AskTranscriptButton(workbench, questions, providers, *current, excerpt, true));
    });
}

} // namespace

AskTranscriptButton::AskTranscriptButton(const Workbench& workbench, TranscriptQuestions& questions,
                                         const ProviderSettings& providers, Uuid owner,
                                         std::function<TranscriptExcerpt()> excerpt, bool live)
    : IconButton(
          "bubble.left", "向转写内容提问", [this] { open(); }, 32),
      workbench_(workbench),
      questions_(questions),
      providers_(providers),
      owner_(owner),
      live_(live),
      excerpt_(std::move(excerpt)) {}

AskTranscriptButton::~AskTranscriptButton() {
    // Comes first because awaitAnswer() writes to this object: after cancellation,
    // checkCancelled() ends it before it reaches the fields.
    task_.cancel();
    // They refer to this object, so they go before its members do.
    qDeleteAll(findChildren<QWidget*>(Qt::FindDirectChildrenOnly));
}

void AskTranscriptButton::open() {
    // A snapshot: the text on display is the text that is sent, even if the live transcript grows
    // in the meantime.
    source_ = excerpt_();
    auto* popover = new TypingPopover(this, [this] { cancel(); });
    auto* close = new IconButton("xmark", "关闭", [popover] { popover->close(); }, 22, 11);
    const UiText title = live_ ? "问本场" : "问这份转写";
    popover->setAccessibleName(title);
    auto* content = column(12, {row(8, {new Label(title, type::title), stretch, close})}, padding(popoverPadding));
    popover->setLayout(content);
    // Decided once per opening. The braces evaluate the calls from left to right, so the parts are
    // created in the order in which they appear.
    if (destinationOf(providers_))
        for (QWidget* part : {makeExcerpt(), makeAnswer(), makeQuestion(), makeSendRow()})
            append(content, part);
    else
        append(content, makeSetup(popover));
    popover->present();
    popover->activateWindow();
    // The setup prompt has no text field, so there is nothing to focus in that case.
    if (auto* field = popover->findChild<QPlainTextEdit*>())
        field->setFocus();
}

QWidget* AskTranscriptButton::makeSetup(Popover* popover) {
    auto* configure = new Button("配置语言模型…", [this, popover] {
        popover->close();
        workbench_.openSettingsAt(SettingsPage::summary);
    });
    return box(column(12, {secondary("需要先在「纪要与标题」中配置语言模型。"), leading(configure)}));
}

QWidget* AskTranscriptButton::makeExcerpt() {
    auto* toggle = new Button({}, Role::plain, [this] {
        preview_ = !preview_;
        changes_.notify();
    });
    Label* cut = secondary("节选");
    // Only a live excerpt can be taken again, so this stays null for a saved recording and the
    // redraw below has to test it.
    Button* refresh = nullptr;
    if (live_)
        refresh = (new Button("更新原文", Role::plain, [this] { refreshExcerpt(); }))->symbol("arrow.clockwise");
    auto* text = (new Label({}, type::callout))->selectable();
    auto* lines = scrolled(column(0, {text, stretch}));
    lines->setFixedHeight(excerptHeight);
    QWidget* excerpt = box(column(12, {row(8, {toggle, cut, stretch, refresh}), lines}));
    observe(excerpt, {&changes_}, [=, this] {
        toggle->setText(source_.lines.empty() ? "暂无已确认原文" : fmt::format("最近 {} 段原文", source_.lines.size()));
        toggle->symbol(preview_ ? "chevron.down" : "chevron.right");
        toggle->setEnabled(!source_.lines.empty());
        cut->setVisible(source_.truncated);
        if (refresh)
            refresh->setEnabled(!task_);
        text->setText(excerptText(source_));
        lines->setVisible(preview_);
    });
    return excerpt;
}

QWidget* AskTranscriptButton::makeAnswer() {
    auto* text = (new Label)->selectable()->lineSpacing(answerLineSpacing);
    auto* area = scrolled(column(0, {text, stretch}));
    QWidget* answer = box(column(12, {area, divider()}));
    observe(answer, {&changes_}, [=, this] {
        text->setText(answer_);
        // The text is 402 - 2 * 18 = 366 wide. A text 90 high gets an area of 90, one 400 high
        // scrolls within 162; the lower bound also catches the -1 that Qt uses for "no height for
        // width".
        area->setFixedHeight(
            std::clamp(text->heightForWidth(popoverWidth - 2 * popoverPadding), 0, maximumAnswerHeight));
        setShown(answer, !answer_.empty());
    });
    return answer;
}

// The field starts from `question_` and writes each edit back, so the text outlives the popover.
// The redraw never sets the field's text, so an edit does not trigger itself again.
QWidget* AskTranscriptButton::makeQuestion() {
    auto* field = new QPlainTextEdit(QString::fromStdString(question_));
    field->setPlaceholderText("刚才提到了哪些要点？");
    field->setAccessibleName(field->placeholderText());
    field->setTabChangesFocus(true);
    field->setFixedHeight(questionHeight);
    connect(field, &QPlainTextEdit::textChanged, field, [this, field] {
        question_ = field->toPlainText().toStdString();
        changes_.notify();
    });
    Label* destination = caption();
    Label* failure = secondary({});
    QWidget* question = box(column(12, {field, destination, failure}));
    // Observes the providers as well, because ask() reads them when sending: the line has to name
    // the host and model in force at that time, not those at opening.
    observe(question, {&changes_, &providers_}, [=, this] {
        const ProviderFields& fields = providers_.saved()[ProviderPurpose::summary].fields();
        const auto address = destinationOf(providers_).value_or("");
        destination->setText(fmt::format("仅将问题与上述原文发送至 {} · {}。不发送音频。",
                                         QUrl(QString::fromStdString(address)).host().toStdString(), fields.model));
        setTip(destination, address);
        field->setEnabled(!task_);
        failure->showText(failure_);
    });
    return question;
}

QWidget* AskTranscriptButton::makeSendRow() {
    Label* counter = caption();
    QWidget* waiting = box(row(8, {new Spinner(14), new Button("取消", [this] { cancel(); })}));
    auto* send = new Button("发送并提问", Role::prominent, [this] { ask(); });
    QWidget* sendRow = box(row(8, {counter, stretch, waiting, send}));
    observe(sendRow, {&changes_}, [=, this] {
        const auto count = text::characterCount(question_);
        counter->setText(fmt::format("{} / {}", count, TranscriptQuestion::maximumCharacters));
        waiting->setVisible(bool(task_));
        send->setVisible(!task_);
        send->setEnabled(sendable());
    });
    // The end of a capture does not notify `changes_`, yet sendable() depends on it for a live
    // transcript, hence the second observer.
    if (live_)
        observe(sendRow, {&questions_.capture()}, [=, this] { send->setEnabled(sendable()); });
    return sendRow;
}

// The old answer and error go too, since they refer to the excerpt being replaced. While a request
// runs nothing is replaced, so its answer still belongs to the text shown.
void AskTranscriptButton::refreshExcerpt() {
    if (task_)
        return;
    source_ = excerpt_();
    answer_.clear();
    failure_.reset();
    changes_.notify();
}

// The limit is inclusive and counts characters, not bytes. A live question also needs its capture
// to be the current one. ask() itself checks just for a running request, so these conditions take
// effect through the send button's enabled state.
bool AskTranscriptButton::sendable() const {
    return !text::isBlank(question_) && text::characterCount(question_) <= TranscriptQuestion::maximumCharacters &&
           !source_.lines.empty() && (!live_ || questions_.isCurrentCapture(owner_));
}

void AskTranscriptButton::ask() {
    if (task_)
        return;
    answer_.clear();
    failure_.reset();
    preview_ = false;
    // The question, the excerpt and the provider's saved settings are all read at this moment.
    auto answering =
        questions_.answer({question_, source_, providers_.saved()[ProviderPurpose::summary], owner_, live_});
    task_ = spawnLogged(workbench_.context.executor, awaitAnswer(std::move(answering)));
    // Has to follow the assignment of `task_`, which the redraw reads to show the waiting row and
    // lock the field.
    changes_.notify();
}

// `answered` has two layers: the outer tells whether the task completed, the inner holds the
// answer or an error text. Only the inner error is shown; if the outer layer failed, both fields
// end up empty.
Task<> AskTranscriptButton::awaitAnswer(Task<std::expected<std::string, std::string>> answering) {
    const auto answered = co_await attempt(std::move(answering));
    // The button may be gone, in which case it has cancelled.
    co_await checkCancelled();
    answer_ = answered && *answered ? **answered : "";
    failure_ = answered && !*answered ? std::optional(answered->error()) : std::nullopt;
    task_ = {};
    changes_.notify();
}

// `task_` is emptied before the request is cancelled, so whatever reacts to that already sees no
// request. Closing the popover comes here too, with or without one. The question and an earlier
// answer are kept.
void AskTranscriptButton::cancel() {
    std::exchange(task_, {}).cancel();
    changes_.notify();
}

void installTranscriptQuestions(Workbench& workbench, TranscriptQuestions& questions, const ProviderSettings& providers,
                                const RealtimeController& realtime) {
    // The closure keeps references to the arguments, which must outlive the workbench's detail
    // parts. The excerpt is computed on opening, so it follows the version that the detail shows
    // then.
    workbench.detailParts.emplace_back([&](RecordingDetail& detail) {
        const auto excerpt = [&detail] { return savedExcerpt(detail.item()->recording, detail.realtimeVersion()); };
        detail.toolbar->add(ToolbarAction::ask,
                            new AskTranscriptButton(workbench, questions, providers, detail.id(), excerpt),
                            detail.sources(), [&detail] { return detail.item()->hasTranscript(); });
    });
    addLiveQuestions(workbench, questions, providers, realtime);
}

} // namespace orvane
