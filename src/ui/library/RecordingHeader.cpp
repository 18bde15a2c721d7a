/*
 * Fills the title row, the metadata row and the banners of one recording's detail. Widgets are
 * created once and then updated by observers on the detail's sources, while clicks call
 * RecordingActions with the recording's id. The observers dereference the detail's item without a
 * test, so an item has to be there whenever they run.
 */
#include "ui/library/RecordingHeader.h"

#include "app/Activity.h"
#include "app/Admission.h"
#include "ui/kit/Kit.h"
#include "ui/library/LibraryTexts.h"
#include "ui/library/RecordingTitleField.h"
#include "ui/shell/RecordingDetail.h"

namespace orvane {
namespace {

void addTitle(RecordingDetail& detail, const Activity& activity, RecordingActions& actions) {
    // The id is copied, so a new title goes to the recording that this field was made for.
    auto* title = new RecordingTitleField(
        [&actions, id = detail.id()](std::string text) { actions.rename(id, std::move(text)); });
    // Reads the favorite flag at the click, not at creation, so each click turns the current state
    // around.
    auto* star = new IconButton(
        "star", {}, [&] { actions.setFavorite(!detail.item()->local.isFavorite, {detail.id()}); }, 28, 16);
    detail.titleRow->add(TitlePart::title, title);
    detail.titleRow->add(TitlePart::favorite, star);
    observe(title, detail.sources(), [=, &detail, &activity] {
        const ActivityFacts& facts = activity.facts();
        const LocalRecording& local = detail.item()->local;
        // Editing the title asks for more than the star does: no active capture, a selection that
        // may be changed, and a list other than the deleted one. The star goes by the recording's
        // own deletion date and is hidden once there is one.
        title->setTitle(local.title, !captureActive(facts) && canMutateSelection(facts) && !facts.showDeleted);
        star->setVisible(!local.deletedAt);
        setEnabledKeepingFocus(star, canManageRecordings(facts));
        star->setName(local.isFavorite ? "取消收藏" : "收藏录音");
        star->symbol(local.isFavorite ? "star.fill" : "star")
            ->tone(local.isFavorite ? tone::favorite : tone::secondaryInk);
    });
}

void addMetadata(RecordingDetail& detail, const Activity& activity, RecordingActions& actions) {
    // Makes a click handler for one action. Action and id are copied into it because it runs long
    // after this function has returned.
    const auto request = [&actions, id = detail.id()](RecordingRequest::Action action) -> Action {
        return [&actions, id, action] { actions.requestRecordingAction(action, id); };
    };
    auto* text = (new Label({}, type::banner, tone::secondaryInk))->lines(1);
    text->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    text->setMinimumHeight(24);
    QWidget* trashButtons = box(
        row(6, {(new Button("恢复", Button::Role::link, request(RecordingRequest::Action::restore)))->tip("恢复录音"),
                (new Button("彻底删除…", Button::Role::destructiveLink, request(RecordingRequest::Action::erase)))
                    ->tip("彻底删除录音")}));
    detail.metadataRow->add(MetadataPart::text, text);
    detail.metadataRow->add(MetadataPart::trashButtons, trashButtons);
    observe(text, detail.sources(), [=, &detail, &activity] {
        text->setText(metadataText(*detail.item(), detail.participants()));
        // The label is held to one line, so the tip carries the whole text for when the row is too
        // narrow.
        setTip(text, text->text());
        // The buttons have no observer of their own; the one of the text keeps them in step, and
        // shows them just for a recording with a deletion date.
        trashButtons->setVisible(detail.item()->local.deletedAt.has_value());
        // Disabled while what they ask runs, they keep the focus for the page that follows.
        setEnabledKeepingFocus(trashButtons, canManageRecordings(activity.facts()));
    });
}

void addWarning(RecordingDetail& detail) {
    auto* text = (new Label({}, type::banner, tone::secondaryInk))->symbol("info.circle");
    auto* banner = new StatusBanner({grow(text)});
    detail.banners->add(DetailBanner::warning, banner);
    // The banner always exists and is merely hidden without a warning, so one that turns up later
    // needs no new widget.
    observe(banner, detail.sources(), [=, &detail] {
        const auto warning = audioWarning(*detail.item());
        text->setText(warning);
        banner->setVisible(warning.has_value());
    });
}

} // namespace

void addRecordingHeader(RecordingDetail& detail, const AppContext& context, RecordingActions& actions) {
    addTitle(detail, context.activity, actions);
    addMetadata(detail, context.activity, actions);
    addWarning(detail);
}

} // namespace orvane
