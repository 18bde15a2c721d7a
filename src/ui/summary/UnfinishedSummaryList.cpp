#include "ui/summary/UnfinishedSummaryList.h"

#include "app/LibraryBrowser.h"
#include "app/summary/SummaryRequests.h"
#include "ui/kit/Kit.h"

namespace orvane {
namespace {

constexpr std::size_t listedJobs = 3;

// A link that gives way where there is no room, by losing the middle of its text.
class ShortenedLink : public Button {
public:
    explicit ShortenedLink(Action action) : Button({}, Role::link, std::move(action)) {
        symbol("doc.text")->textStyle(type::caption);
    }

    void fit(const UiText& text, int room) {
        setText({});
        constexpr int symbolGap = 8;
        setText(fontMetrics().elidedText(text, Qt::ElideMiddle, room - sizeHint().width() - symbolGap));
    }
};

// What a reader hears a job's controls called: its recording's title, and where the titles of listed jobs are the
// same, as for those of recordings that are not shown, which of them it is, so that its 取消 is told from the others.
std::string readerTitle(const SummaryRequests& requests, std::size_t index) {
    const auto& jobs = requests.summary().unfinished();
    const std::string title = requests.unfinishedSummaryTitle(jobs[index]);
    std::size_t before = 0;
    std::size_t alike = 0;
    for (std::size_t other = 0; other < std::min(jobs.size(), listedJobs); ++other)
        if (requests.unfinishedSummaryTitle(jobs[other]) == title) {
            alike += 1;
            before += other < index;
        }
    return alike > 1 ? fmt::format("{}（第 {} 个）", title, before + 1) : title;
}

class UnfinishedSummaryRow : public QWidget {
public:
    UnfinishedSummaryRow(std::size_t index, const LibraryBrowser& browser, SummaryRequests& requests)
        : index_(index), browser_(browser), requests_(requests) {
        cancel_->tone(tone::secondaryInk)->textStyle(type::caption);
        setLayout(row(0, {visit_, stretch, cancel_}));
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        layout()->setSizeConstraint(QLayout::SetNoConstraint);
        observe(this, {&browser, &requests}, [this] { refresh(); });
    }

protected:
    void resizeEvent(QResizeEvent*) override { refresh(); }

private:
    void refresh() {
        const SummaryController& controller = requests_.summary();
        // A row that goes hands the focus of its 取消 to its neighbour, not to the next field of the window.
        setShownKeepingFocus(this, index_ < controller.unfinished().size());
        if (index_ >= controller.unfinished().size())
            return;
        job_ = controller.unfinished()[index_];
        const std::string title = requests_.unfinishedSummaryTitle(job_);
        const bool here = browser_.selectedID() == job_.recordingID && browser_.tab() == DetailTab::summary;
        visit_->fit((job_.status == SummaryJobStatus::interrupted ? "纪要已中断 · " : "纪要未完成 · ") + title,
                    width() - cancel_->sizeHint().width());
        // Controls that are disabled for a moment, as 取消 is while it cancels, keep the focus for when they are back.
        setEnabledKeepingFocus(visit_, !here);
        visit_->tip(here ? "当前录音的纪要可在下方重试或取消" : "前往该录音查看并重试纪要");
        const std::string heard = readerTitle(requests_, index_);
        visit_->setAccessibleName(UiText("前往未完成纪要：" + heard));
        setEnabledKeepingFocus(cancel_, !controller.sourceLocked() && !controller.cancelling());
        cancel_->tip(controller.sourceLocked() ? "纪要正在处理，完成后可取消这个任务"
                                               : "取消这个纪要任务，原资料与已完成阶段保留");
        cancel_->setAccessibleName(UiText("取消未完成纪要：" + heard));
    }

    const std::size_t index_;
    const LibraryBrowser& browser_;
    SummaryRequests& requests_;
    SummaryUnfinishedJob job_;
    ShortenedLink* visit_ = new ShortenedLink([this] { requests_.goToUnfinishedSummary(job_); });
    Button* cancel_ =
        new Button("取消", Button::Role::plain, [this] { requests_.summary().cancelUnfinished(job_.id); });
};

} // namespace

UnfinishedSummaryList::UnfinishedSummaryList(const LibraryBrowser& browser, SummaryRequests& requests) {
    setLayout(column(6));
    for (std::size_t index = 0; index < listedJobs; ++index)
        layout()->addWidget(new UnfinishedSummaryRow(index, browser, requests));
    auto* overflow = new Label({}, type::caption, tone::secondaryInk);
    layout()->addWidget(overflow);
    observe(this, {&requests}, [this, overflow, &requests] {
        const std::size_t count = requests.summary().unfinished().size();
        setShownKeepingFocus(this, count > 0);
        setShown(overflow, count > listedJobs);
        overflow->setText(fmt::format("另有 {} 个未完成纪要", count - std::min(count, listedJobs)));
    });
}

} // namespace orvane
