/*
 * Builds the player bar and keeps it in step with playback. The make methods create the controls
 * together with observers that reread the controller or the selection's audio, so a click changes
 * the controller and the look follows from its state. Without available audio the buttons are
 * disabled rather than removed. Space goes to the focused control first and reaches the play
 * button when that leaves it. installPlaybackViews adds the bar to the window and mirrors the
 * player's state into the workbench.
 */
#include "ui/playback/AudioTransportView.h"

#include "app/Activity.h"
#include "app/Admission.h"
#include "app/playback/PlaybackController.h"
#include "app/playback/SelectionAudio.h"
#include "base/ScopeExit.h"
#include "core/library/TimeFormatting.h"
#include "ui/kit/Kit.h"
#include "ui/playback/WaveformSurface.h"

#include <QAbstractItemView>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QShortcut>

namespace orvane {
namespace {

constexpr double skipSeconds = 15;

// Tells why there is nothing to play. The order matters: the deleted list comes before the
// selection, and a missing selection before the file's state. A file that is available, but not in
// the player, leaves the switch and gets the last text.
std::string_view availabilityLabel(const LibraryBrowser& browser) {
    if (browser.showDeleted())
        return "最近删除中的音频保留";
    const auto item = browser.selectedItem();
    if (!item)
        return "未包含音频";
    switch (item->local.availability) {
    case AudioAvailability::missing:
        return "音频文件缺失";
    case AudioAvailability::invalid:
        return "音频与资料库记录不符";
    case AudioAvailability::unreadable:
        return "音频暂时无法读取";
    case AudioAvailability::available:
        break;
    }
    return "音频尚未就绪";
}

// Hands Space to the control that has the focus, however it got it: by Tab, or from a screen reader. True where the
// control, or one that holds it, takes the key: a button, a picker, a check box. A list's Space would only choose the
// row that is chosen, so a list leaves it to the player. The shortcut is off meanwhile, or the key would come back to
// it.
bool giveSpaceToFocus(QShortcut& space) {
    QWidget* focused = space.parentWidget()->window()->focusWidget();
    if (!focused || qobject_cast<QAbstractItemView*>(focused))
        return false;
    space.setEnabled(false);
    const ScopeExit again([&space] { space.setEnabled(true); });
    // A key event starts out accepted and is passed up the parents while widgets ignore it, so
    // isAccepted afterwards tells whether one of them took it.
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, " ");
    QCoreApplication::sendEvent(focused, &press);
    if (!press.isAccepted())
        return false;
    // A button acts, and a check box turns, as the key comes up.
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_Space, Qt::NoModifier, " ");
    QCoreApplication::sendEvent(focused, &release);
    return true;
}

// 1.0× and 0.75×.
std::string rateText(float rate) {
    // Plain formatting prints 1.0 as 1, so whole rates ask for one decimal. The others must not,
    // or 0.75 would lose a digit.
    return rate == std::floor(rate) ? fmt::format("{:.1f}×", rate) : fmt::format("{}×", rate);
}

bool isPlaying(const PlaybackController& playback) {
    return playback.snapshot().status == PlaybackStatus::playing;
}

} // namespace

AudioTransportView::AudioTransportView(Workbench& workbench, const SelectionAudio& audio, PlaybackController& playback)
    : browser_(workbench.context.browser), audio_(audio), playback_(playback) {
    workbench.playerTools->add(PlayerTool::speed, makeSpeedMenu());
    workbench.playerTools->add(PlayerTool::enhancement, makeEnhancementButton());
    auto* error = caption()->symbol("exclamationmark.triangle")->lines(2);
    error->setObjectName("playback-error");
    auto* controls = row(14, {grow(makeTime()), makeSkipButton("gobackward.15", "后退 15 秒", -skipSeconds),
                              makePlayButton(), makeSkipButton("goforward.15", "前进 15 秒", skipSeconds),
                              grow(row(0, {stretch, workbench.playerTools}))});
    setLayout(column(6, {makeWaveformArea(), error, controls}, padding(20, 9)));
    observe(this, {&playback}, [this, error] {
        setAccessibleName(playback_.available() ? "播放器" : "播放器，无可用音频");
        error->showText(playback_.errorMessage());
        // The label is limited to two lines, so the tooltip carries the message in full.
        setTip(error, playback_.errorMessage());
    });
}

QWidget* AudioTransportView::makeWaveformArea() {
    auto* surface = new WaveformSurface(audio_, playback_);
    surface->setLayout(column(0, {aligned(makeLoadingBadge(), Qt::AlignRight), stretch}));
    auto* spinner = new Spinner;
    auto* reason = new Label({}, type::body, tone::tertiaryInk);
    QWidget* message = box(row(8, {stretch, spinner, reason, stretch}));
    QWidget* area = box(row(0, {surface, message}));
    // The surface and the message take turns in one fixed height, so switching between them does
    // not change the height of the bar.
    area->setFixedHeight(54);
    observe(area, {&audio_, &playback_, &browser_}, [=, this] {
        // Either playable audio or a finished waveform is enough for the surface. If the audio
        // comes first, the surface draws flat bars and the loading badge lies on it.
        const bool hasSurface = playback_.available() || audio_.waveform();
        const bool loading = audio_.audioLoading() || audio_.waveformLoading();
        surface->setVisible(hasSurface);
        message->setVisible(!hasSurface);
        spinner->setVisible(loading);
        reason->symbol(loading ? "" : "waveform");
        reason->setText(loading ? "正在读取音频" : availabilityLabel(browser_));
    });
    return area;
}

QWidget* AudioTransportView::makeLoadingBadge() {
    auto* text = new Label({}, type::caption, tone::tertiaryInk);
    QWidget* badge = box(row(6, {new Spinner(12), text->lines(1)}, padding(6)));
    badge->setAccessibleName("正在读取波形");
    badge->setToolTip("正在读取波形");
    observe(badge, {&audio_}, [=, this] {
        const auto progress = audio_.waveformProgress();
        setShown(badge, !audio_.waveform() && audio_.waveformLoading());
        // The percentage is cut, not rounded: 0.426 shows as 42, and 0.999 still as 99.
        text->showText(progress ? fmt::format("正在读取波形 {}%", int(*progress * 100)) : "");
    });
    return badge;
}

QLayout* AudioTransportView::makeTime() {
    auto* position = (new Label({}, {13, QFont::Medium}))->lines(1);
    auto* duration = (new Label({}, type::body, tone::secondaryInk))->lines(1);
    observe(this, {&playback_}, [=, this] {
        const auto text = [&](double time) {
            return playback_.available() ? TimeFormatting::timestamp(time) : "--:--";
        };
        position->setText(text(playback_.snapshot().position));
        duration->setText("  /  " + text(playback_.snapshot().duration));
    });
    return row(0, {position, duration, stretch});
}

QWidget* AudioTransportView::makePlayButton() {
    auto* button = new IconButton("play.fill", {}, [this] { playback_.toggle(); }, 40, 15);
    button->filled(tone::transportFill)->tone(tone::transportGlyph);
    auto* space = new QShortcut(Qt::Key_Space, button);
    connect(space, &QShortcut::activated, button, [button, space] {
        // click() does nothing on a disabled button, so Space cannot toggle playback without
        // audio.
        if (!giveSpaceToFocus(*space))
            button->click();
    });
    // Holding the key down would otherwise switch between play and pause over and over.
    space->setAutoRepeat(false);
    observe(button, {&playback_}, [=, this] {
        const char* name = isPlaying(playback_) ? "暂停" : "播放";
        button->setEnabled(playback_.available());
        button->setAccessibleName(name);
        button->symbol(isPlaying(playback_) ? "pause.fill" : "play.fill")
            ->tip(playback_.available() ? name : "无可用音频");
    });
    return button;
}

// The target is counted from the position at the time of the click and is not bounded here: 4
// seconds into a recording, the back button asks for -11, so seek must accept targets outside it.
QWidget* AudioTransportView::makeSkipButton(std::string_view symbol, const std::string& name, double seconds) {
    auto* button =
        new IconButton(symbol, name, [=, this] { playback_.seek(playback_.snapshot().position + seconds); }, 34, 21);
    // The observer holds its own copy of name, since the reference may be to a temporary made for
    // the call.
    observe(button, {&playback_}, [=, this] {
        button->setEnabled(playback_.available());
        button->tip(playback_.available() ? name : name + "：无可用音频");
    });
    return button;
}

QWidget* AudioTransportView::makeSpeedMenu() {
    const auto fill = [this](QMenu& menu) {
        addSection(menu, "播放速度");
        // The check mark compares floats exactly, which works as long as rate() returns the very
        // value that setRate was given from this list.
        for (const float rate : playbackRates)
            addItem(menu, {.text = rate == 1 ? "1× · 正常" : fmt::format("{}×", rate),
                           .action = [this, rate] { playback_.setRate(rate); },
                           .checked = rate == playback_.rate()});
    };
    auto* button =
        (new Button({}, Button::Role::plain))->textStyle({13, QFont::Medium})->tip("播放速度")->menu(fill, true);
    button->setFixedHeight(30);
    observe(button, {&playback_}, [=, this] {
        button->setEnabled(playback_.available());
        button->tone(playback_.rate() == 1 ? tone::ink : tone::accent)->setText(rateText(playback_.rate()));
        button->setAccessibleName(UiText(fmt::format("播放速度 {} 倍", playback_.rate())));
    });
    return button;
}

QWidget* AudioTransportView::makeEnhancementButton() {
    auto* button = new IconButton("waveform", {}, [this] { playback_.toggleEnhancement(); });
    auto* progress = new Spinner;
    button->setLayout(row(0, {progress}));
    observe(button, {&playback_}, [=, this] {
        // A fraction exists while enhancement is in progress, and it comes before the on or off
        // state: the button then offers to cancel. The icon is cleared meanwhile because the
        // spinner is laid out inside the button, where the icon stands.
        const auto fraction = playback_.enhancementProgress();
        button->setEnabled(playback_.available());
        button->setName(fraction ? "取消人声增强" : playback_.enhanced() ? "关闭人声增强" : "开启人声增强");
        button->symbol(fraction ? "" : "waveform")->tone(playback_.enhanced() ? tone::accent : tone::ink);
        progress->setFraction(fraction);
        progress->setVisible(fraction.has_value());
    });
    return button;
}

void installPlaybackViews(Workbench& workbench, const SelectionAudio& audio, PlaybackController& playback) {
    // The condition below keeps a reference to this context, which belongs to the workbench. It
    // takes the player away while a capture is active.
    const AppContext& context = workbench.context;
    // It stays with nothing to play, disabled and saying why, so the window keeps its shape.
    workbench.bottomBar->add(BottomBar::player, new AudioTransportView(workbench, audio, playback), {&context.activity},
                             [&context] { return !captureActive(context.activity.facts()); });
    observe(&workbench.state, {&playback}, [&state = workbench.state, &playback] {
        using enum WindowState::Player;
        // Availability is tested first, so the status counts only when there is audio to play.
        // Playing has its own value, and other statuses, such as a pause, count as loaded.
        state.setPlayer(!playback.available() ? unavailable : isPlaying(playback) ? playing : loaded);
    });
}

} // namespace orvane
