/*
 * Shows a recording's transcript in one of two versions, steps through search hits and scrolls
 * along with playback. A change in an observed source enters at refresh, which takes in a new item
 * or query, rebuilds the rows where needed and ends by finding the playing row. Hits and the
 * playing row belong to a version, so a switch rebuilds the rows first and then looks up the
 * playing row again. The list follows playback only while following_ holds, and stepping to a hit
 * clears it.
 */
#include "ui/transcript/TranscriptTab.h"

#include "app/Activity.h"
#include "app/Admission.h"
#include "app/playback/PlaybackController.h"
#include "app/speakers/SpeakerController.h"
#include "app/transcript/ProviderSpeakerLabels.h"
#include "app/transcript/ProviderSpeakerNamesController.h"
#include "app/transcript/RecordingSeeks.h"
#include "base/Text.h"
#include "ui/kit/Kit.h"
#include "ui/post/PostStartView.h"
#include "ui/shell/RecordingDetail.h"
#include "ui/transcript/ProviderSpeakerViews.h"
#include "ui/transcript/TranscriptList.h"

namespace orvane {
namespace {

constexpr int navigationHeight = 32;

// Empty while the item has no provider speaker presentation. takeItem compares the old and new
// values to notice that a different job was published.
std::optional<Uuid> publishedJob(const LibraryItem& item) {
    return item.providerSpeakerPresentation.transform(
        [](const auto& presentation) { return presentation.publication.scope().publishedJobID; });
}

// The provider's labels, while it gave any; else the speakers of the local analysis.
std::vector<std::string> participants(const LibraryItem& item, const SpeakerController& speaker) {
    // Names without targets count as none, so the local analysis is asked then too.
    if (const auto* names = providerSpeakerNames(item); names && !names->targets.empty())
        return providerParticipants(*names);
    const auto& snapshot = speaker.snapshot();
    const auto roster = snapshot ? MeetingSpeakers::of(*snapshot, item.id()) : std::nullopt;
    return roster ? roster->names() : std::vector<std::string>();
}

// Tied to the detail and not to the tab, so the participants stay current without a TranscriptTab.
void followParticipants(RecordingDetail& detail, const SpeakerController& speaker) {
    observe(&detail, detail.sources({&speaker}),
            [&detail, &speaker] { detail.setParticipants(participants(*detail.item(), speaker)); });
}

} // namespace

void installTranscriptViews(Workbench& workbench, const TranscriptControllers& controllers) {
    // The struct is copied because the stored lambda outlives this call. Its members are
    // references, so the copy still reaches the same controllers.
    workbench.tabs[DetailTab::transcript] = [&workbench, controllers](RecordingDetail& detail) {
        return new TranscriptTab(workbench, detail, controllers);
    };
    workbench.detailParts.emplace_back(
        [&speaker = controllers.speaker](RecordingDetail& detail) { followParticipants(detail, speaker); });
    ProviderSpeakerNamesController& names = controllers.names;
    presentWhile(
        workbench.window, {&names}, [&names] { return names.draft().has_value(); },
        [&workbench, &names] { return new ProviderSpeakerNameSheet(workbench.window, names); });
}

TranscriptTab::TranscriptTab(const Workbench& workbench, RecordingDetail& detail,
                             const TranscriptControllers& controllers)
    : context_(workbench.context),
      detail_(detail),
      controllers_(controllers),
      content_(
          context_, controllers.seeks, controllers.names, controllers.speaker, [this] { setFollowing(true); },
          [&workbench](const Uuid& slot) {
              if (workbench.nameSpeaker)
                  workbench.nameSpeaker(slot);
          }),
      list_(new TranscriptList([this] { setFollowing(false); })) {
    navigationBar_ = makeNavigationBar();
    versionRow_ = makeVersionRow();
    emptyState_ = makeEmptyState(workbench);
    setLayout(column(0, {readingColumn(navigationBar_), readingColumn(versionRow_), grow(list_), grow(emptyState_)}));
    observe(this, detail.sources({&controllers.seeks.playback(), &controllers.names, &controllers.speaker}),
            [this] { refresh(); });
}

QWidget* TranscriptTab::makeNavigationBar() {
    const auto step = [this](std::string_view symbol, const UiText& name, QKeyCombination keys, int distance) {
        auto* button = new IconButton(symbol, name, [this, distance] { selectHit(hitNumber_ + distance); }, 26, 12);
        button->tone(tone::accent);
        button->addAction(name, keys, button, &Button::click);
        return button;
    };
    counter_ = new Label({}, type::banner, tone::secondaryInk);
    stepper_ = box(row(4, {counter_, gap(4), step("chevron.up", "上一处", Qt::CTRL | Qt::SHIFT | Qt::Key_G, -1),
                           step("chevron.down", "下一处", Qt::CTRL | Qt::Key_G, 1)}));
    auto* back = new Button("回到播放处", Button::Role::link, [this] {
        // The list is centred here as well, because followPlayback moves it only once the playing
        // row changes.
        setFollowing(true);
        list_->centerOn(playingRow_.value_or(""));
    });
    backToPlayback_ = back->symbol("waveform")->textStyle(type::banner);
    QWidget* bar = box(row(12, {stepper_, stretch, back}));
    bar->setFixedHeight(navigationHeight);
    return bar;
}

QWidget* TranscriptTab::makeVersionRow() {
    // Index 0 is the post transcript and index 1 the live one; showRows sets the picker by the
    // same order.
    versionPicker_ =
        new SegmentedControl("转写版本", {"录后稿", "实时稿"}, [this](int index) { pickVersion(index == 1); });
    versionNotice_ = new Label({}, type::banner, tone::secondaryInk);
    return box(row(12, {versionPicker_, versionNotice_, stretch}, padding(0, 6)));
}

QWidget* TranscriptTab::makeEmptyState(const Workbench& workbench) {
    auto* title = (new Label({}, {16, QFont::Medium}))->centered();
    observe(title, {&context_.activity}, [this, title] {
        title->setText(captureActive(context_.activity.facts()) ? "录音结束后可回听和转写" : "暂无转写");
    });
    return box(column(14,
                      {centered(new SymbolView("text.bubble", 30, tone::accent)), title,
                       new PostStartView(workbench, detail_, controllers_.postRequests), stretch},
                      {0, 72, 0, 0}));
}

// Without a post transcript the live version is shown whatever was picked. Otherwise a pick of
// live counts only while there is live text.
bool TranscriptTab::liveShown() const {
    const Recording& recording = item_->recording;
    return recording.postTranscript.empty() || (detail_.realtimeVersion() && !recording.realtimeTranscript.empty());
}

// hitNumber_ stays in range because takeItem resets it to 0 with each new index_ and selectHit
// wraps it.
const TranscriptIndex::Hit* TranscriptTab::hit() const {
    return index_.hits.empty() ? nullptr : &index_.hits[hitNumber_];
}

void TranscriptTab::refresh() {
    // Work is skipped while another tab is open, except for the first item. shownAnalysis_ is left
    // alone too, so a later refresh still sees that the analysis changed.
    if (item_ && context_.browser.tab() != DetailTab::transcript)
        return;
    const auto& analysis = controllers_.speaker.snapshot();
    auto analysisToken = analysis ? std::optional(analysis->token) : std::nullopt;
    const bool analysisChanged = analysisToken != shownAnalysis_;
    shownAnalysis_ = std::move(analysisToken);
    // The query is compared trimmed, so a space typed after a word does not throw the user back to
    // the first hit.
    if (const auto query = text::trim(context_.browser.query()); item_ != detail_.item() || query != query_)
        takeItem(std::string(query));
    else if (analysisChanged && item_)
        showRows();
    followPlayback();
}

void TranscriptTab::takeItem(std::string query) {
    const LibraryItemPtr old = std::exchange(item_, detail_.item());
    // An item whose recording is unchanged, as when only its speaker names differ, gets new rows
    // but keeps the current hit and the following state.
    if (old && query == query_ && old->recording == item_->recording)
        return showRows();
    query_ = std::move(query);
    index_ = TranscriptIndex(item_->recording, query_);
    hitNumber_ = 0;
    // This also stops following for a query without hits, where selectHit returns before it could
    // do so.
    following_ = query_.empty();
    // The version of the first hit is chosen before the rows are built, so selectHit need not
    // build them again.
    if (hit())
        detail_.setRealtimeVersion(hit()->live);
    showRows();
    // This comes before selectHit, so that with a search the centring on the hit has the last
    // word.
    if (old && publishedJob(*old) != publishedJob(*item_))
        list_->scrollToTop();
    selectHit(0);
}

// The marks are not set here: a caller must go on to followPlayback, which looks up the playing
// row in the version now shown and passes the marks to the list.
void TranscriptTab::showRows() {
    const Recording& recording = item_->recording;
    const bool live = liveShown();
    auto rows = content_.rows(*item_, index_, live);
    setShownKeepingFocus(list_, !rows.empty());
    setShownKeepingFocus(emptyState_, rows.empty());
    list_->setRows(std::move(rows));

    const bool both = !recording.postTranscript.empty() && !recording.realtimeTranscript.empty();
    // Live text is flawed by a gap in any document, a post transcript by any chunk with partial
    // coverage. A recording with only a flawed post transcript shows the row with the notice but
    // no picker.
    const bool flawed =
        live
            ? std::ranges::any_of(recording.realtimeTranscript, [](const auto& document) { return bool(document.gap); })
            : std::ranges::count(recording.postTranscript, TranscriptCoverage::partial, &PostChunkText::coverage) > 0;
    setShownKeepingFocus(versionPicker_, both);
    setShownKeepingFocus(versionRow_, both || flawed);
    versionPicker_->setCurrent(live ? 1 : 0);
    versionNotice_->setVisible(flawed);
    versionNotice_->symbol(live ? "exclamationmark.circle" : "clock.badge.questionmark");
    versionNotice_->setText(live ? "实时转写有中断" : "部分文字无时间信息");
}

void TranscriptTab::showState() {
    // The way back is offered only when there is a playing row to return to.
    const bool strayed = !following_ && playingRow_;
    setShownKeepingFocus(stepper_, hit() != nullptr);
    setShownKeepingFocus(backToPlayback_, strayed);
    setShownKeepingFocus(navigationBar_, hit() || strayed);
    if (hit())
        counter_->setText(fmt::format("正文匹配 {} / {}", hitNumber_ + 1, index_.hits.size()));
    list_->setMarks({.query = query_,
                     .hitRow = hit() ? hit()->row : "",
                     .hitOccurrence = hit() ? hit()->occurrence : 0,
                     .playingRow = playingRow_,
                     .canSeek = controllers_.seeks.canSeek(item_->id()),
                     .canName = controllers_.names.canAsk()});
}

void TranscriptTab::selectHit(int number) {
    const int count = int(index_.hits.size());
    if (count == 0)
        return;
    // Steps wrap around: with 5 hits, going back from hit 0 gives (-1 + 5) % 5 = 4, and going on
    // from hit 4 gives 0.
    hitNumber_ = (number + count) % count;
    following_ = false;
    // The hit's row is in the rows of its own version, so these must be in the list before it is
    // centred.
    if (detail_.realtimeVersion() != hit()->live) {
        detail_.setRealtimeVersion(hit()->live);
        showRows();
    }
    // With following_ cleared this refreshes the marks and the counter without moving the list.
    followPlayback();
    list_->centerOn(hit()->row);
}

void TranscriptTab::pickVersion(bool live) {
    detail_.setRealtimeVersion(live);
    showRows();
    const auto first = std::ranges::find(index_.hits, live, &TranscriptIndex::Hit::live);
    // A hit already in the picked version is kept. A found element also means that hit() is not
    // null.
    if (first != index_.hits.end() && hit()->live != live)
        selectHit(int(first - index_.hits.begin()));
    followPlayback();
}

void TranscriptTab::followPlayback() {
    const PlaybackSnapshot& player = controllers_.seeks.playback().snapshot();
    const bool playing = player.status == PlaybackStatus::playing;
    // A paused player keeps its mark on the row, though only a playing one moves the list.
    const bool placed = player.recordingID == item_->id() && (playing || player.status == PlaybackStatus::paused);
    const auto before = std::exchange(playingRow_, placed ? index_.rowAt(player.position, liveShown()) : std::nullopt);
    showState();
    // Position updates within one row leave the list still; it moves when playback enters another.
    if (playingRow_ && playingRow_ != before && following_ && playing)
        list_->centerOn(*playingRow_);
}

void TranscriptTab::setFollowing(bool following) {
    following_ = following;
    showState();
}

} // namespace orvane
