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
        setShown(this, index_ < controller.unfinished().size());
        if (index_ >= controller.unfinished().size())
            return;
        job_ = controller.unfinished()[index_];
        const std::string title = requests_.unfinishedSummaryTitle(job_);
        const bool here = browser_.selectedID() == job_.recordingID && browser_.tab() == DetailTab::summary;
        visit_->fit((job_.status == SummaryJobStatus::interrupted ? "纪要已中断 · " : "纪要未完成 · ") + title,
                    width() - cancel_->sizeHint().width());
        visit_->setEnabled(!here);
        visit_->tip(here ? "当前录音的纪要可在下方重试或取消" : "前往该录音查看并重试纪要");
        visit_->setAccessibleName(UiText("前往未完成纪要：" + title));
        cancel_->setEnabled(!controller.sourceLocked() && !controller.cancelling());
        cancel_->tip(controller.sourceLocked() ? "纪要正在处理，完成后可取消这个任务"
                                               : "取消这个纪要任务，原资料与已完成阶段保留");
        cancel_->setAccessibleName(UiText("取消未完成纪要：" + title));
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
        setShown(this, count > 0);
        setShown(overflow, count > listedJobs);
        overflow->setText(fmt::format("另有 {} 个未完成纪要", count - std::min(count, listedJobs)));
    });
}

} // namespace orvane
