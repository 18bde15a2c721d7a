/*
 * Registers the speaker screens with the workbench as closures: a toolbar button and banner for
 * each recording, menu entries, a command, the naming hook and the settings sections. They share
 * one context, which each closure that needs it copies. The toolbar button and the recording's
 * menu entry both take their state from speakerOffer and act through openSpeakers, so label and
 * outcome follow the same rules. The workbench and the controllers are captured by reference and
 * must outlive what is registered here.
 */
#include "ui/speakers/SpeakerViews.h"

#include "app/Activity.h"
#include "app/Admission.h"
#include "app/library/PeopleListRefresh.h"
#include "app/providers/ProviderSettingsController.h"
#include "app/speakers/SpeakerRequests.h"
#include "ui/kit/Kit.h"
#include "ui/shell/RecordingDetail.h"
#include "ui/speakers/SpeakerPeopleSheet.h"
#include "ui/speakers/SpeakerSettings.h"
#include "ui/speakers/SpeakerSheets.h"
#include "ui/speakers/SpeakerTaskStatus.h"
#include "ui/speakers/SpeakerTimelineView.h"

namespace orvane {
namespace {

// The callbacks capture the arguments themselves by reference, not the locals of this function, so
// the returned context can be copied freely as long as those objects live.
SpeakerViewContext contextOf(Workbench& workbench, SpeakerRequests& requests, PlaybackController& playback,
                             ProviderSettingsController& settings) {
    SpeakerController& speaker = requests.speaker();
    return {
        .app = workbench.context,
        .speaker = speaker,
        .playback = playback,
        .reanalyze = [&requests] { requests.analyzeSelected(); },
        .seek = [&requests](const SpeakerTurn& turn,
                            const SpeakerAnalysisToken& token) { requests.seekSpeaker(turn, token); },
        // Voiceprints are made with the standard model, whose installed version the model store names.
        .enrollmentDigest = [&requests]() -> std::optional<std::string> {
            const SpeakerModelController* models = requests.speakerModels();
            // A controller that is absent, has no snapshot yet or is in another state than ready
            // gives no digest, and comparableVoiceprints is then false.
            if (!models || !models->snapshot() || models->snapshot()->state != SpeakerModelState::ready)
                return std::nullopt;
            return models->snapshot()->digest;
        },
        .enhancedOffered = [&requests] { return requests.enhancedSpeakerModels() != nullptr; },
        .selectEnhanced = [&requests](bool enhanced) { requests.selectEnhancedModel(enhanced); },
        .openModelSettings =
            [&workbench, &settings] {
                settings.setModelLibrarySpeakers(true);
                workbench.openSettingsAt(SettingsPage::models);
            },
    };
}

// A coroutine that holds its argument by reference, so the requests must live until the task ends.
// Success of the switch is checked twice, by the result of selectEnhancedModel and by reading
// usesEnhancedModel again, and perform is reached only when the enhanced model is no longer in
// use.
Task<> removeEnhancedModel(SpeakerRequests& requests) {
    SpeakerModelController* models = requests.enhancedSpeakerModels();
    if (!models)
        co_return;
    // Analyses go back to the standard model first; when that is refused, nothing is removed.
    if (requests.speaker().usesEnhancedModel() &&
        (!requests.selectEnhancedModel(false) || requests.speaker().usesEnhancedModel()))
        co_return;
    co_await models->perform(true, false);
}

void openPeople(Workbench& workbench, const SpeakerViewContext& context, PeopleListRefresh& peopleRefresh) {
    auto* sheet = new SpeakerPeopleSheet(workbench.window, context);
    // Connected before the sheet is presented and tied to its destruction, so the refresh is told
    // however the sheet goes away. With the refresh object as the receiver, Qt drops the
    // connection if that object is destroyed first.
    QObject::connect(sheet, &QObject::destroyed, &peopleRefresh,
                     [&peopleRefresh] { peopleRefresh.peopleViewClosed(); });
    sheet->present();
}

// Each section is stored as a factory that runs after this function has returned. The context is
// therefore captured by value: the reference given here leads to a local of installSpeakerViews
// and would dangle.
void addSettings(Workbench& workbench, SpeakerRequests& requests, const SpeakerViewContext& context,
                 ProviderSettingsController& settings) {
    auto& sections = workbench.settings.sections;
    sections[SettingsSection::speakerSeparation] = [context, &settings] {
        return speakerSeparationSection(context, settings);
    };
    sections[SettingsSection::voiceprints] = [context] { return voiceprintSection(context); };
    // The controller is looked up when the section is built, not when the factory is registered,
    // so the same factory gives the full section or the explanatory one as things stand then. The
    // explicit return type lets the branches return different widget types.
    sections[SettingsSection::speakerModel] = [context, &requests]() -> QWidget* {
        if (SpeakerModelController* models = requests.speakerModels())
            return standardModelSection(context, *models);
        auto* section = new FormSection("说话人识别");
        section->addValue("模型", requests.unavailableMessage().value_or("模块未就绪"));
        return section;
    };
    sections[SettingsSection::enhancedSpeakerModel] = [context, &requests, &settings]() -> QWidget* {
        if (SpeakerModelController* models = requests.enhancedSpeakerModels())
            return enhancedModelSection(context, *models, settings,
                                        [&requests] { return removeEnhancedModel(requests); });
        auto* section = new FormSection("NVIDIA 增强");
        section->add(new Label(requests.enhancedUnavailableMessage(), type::body, tone::secondaryInk));
        // Without a message there is nothing to explain, so the section is hidden; it is still
        // returned, so that the factory yields a widget in either case.
        setShown(section, requests.enhancedUnavailableMessage().has_value());
        return section;
    };
}

// What the speaker action of a recording offers: the analysis it has, a new one by the chosen model, or the settings
// of the model that a recording of this length needs.
struct SpeakerOffer {
    bool analysed = false;
    bool analyse = false;
    bool enabled = false;
    std::string_view label;
    std::string_view tip;
};

// The id is only compared with the snapshot's recording; whether a model fits comes from the
// facts. With a snapshot of recording A, asking for A gives analysed. Asking for B gives analyse
// when the selected model is ready and no long model is needed, and otherwise neither flag, which
// leads to the model settings. A locked source disables all three cases.
SpeakerOffer speakerOffer(const SpeakerController& speaker, const ActivityFacts& facts, const Uuid& id) {
    const auto& snapshot = speaker.snapshot();
    SpeakerOffer offer{.analysed = snapshot && snapshot->token.source.recordingID == id};
    const bool modelFits = !needsLongSpeakerModel(facts) && selectedSpeakerModelReady(facts);
    // An existing analysis wins over a new one, so the two flags are never both true and
    // openSpeakers can test them in turn.
    offer.analyse = !offer.analysed && modelFits;
    // Only an analysis that could start now and may not is refused; the way to the settings is always open.
    offer.enabled = !speaker.sourceLocked() && !(offer.analyse && !canAnalyzeSpeakers(facts));
    offer.label = offer.analysed ? "本场说话人…" : "识别说话人";
    offer.tip = offer.analysed ? "本场说话人、声纹登记与发言时间线" : modelFits ? "在本机识别说话人" : "管理说话人模型";
    return offer;
}

void openSpeakers(Workbench& workbench, const SpeakerViewContext& context, SpeakerRequests& requests, const Uuid& id) {
    // Worked out again at the click instead of reusing what the button last showed, since the
    // snapshot or the model may have changed in between. The enabled flag is not looked at here;
    // the controls that lead here apply it.
    const SpeakerOffer offer = speakerOffer(context.speaker, context.app.activity.facts(), id);
    if (offer.analysed)
        (new SpeakerTimelineView(workbench.window, context, id, context.textScale()))->present();
    else if (offer.analyse)
        requests.analyzeSelected();
    else
        context.openModelSettings();
}

} // namespace

void installSpeakerViews(Workbench& workbench, SpeakerRequests& requests, PlaybackController& playback,
                         ProviderSettingsController& settings, PeopleListRefresh& peopleRefresh) {
    const SpeakerViewContext context = contextOf(workbench, requests, playback, settings);
    SpeakerController& speaker = requests.speaker();

    workbench.detailParts.emplace_back([&workbench, context, &requests, &speaker](RecordingDetail& detail) {
        // The id is copied so that the click handler does not depend on the detail.
        const Uuid id = detail.id();
        auto* action = new IconButton(
            "person.2", "识别说话人",
            [&workbench, context, &requests, id] { openSpeakers(workbench, context, requests, id); }, 32);
        detail.toolbar->add(ToolbarAction::speakers, action);
        // The speaker controller is added to the detail's own sources because the offer reads its
        // snapshot and its lock; without it, label and state could lag behind a finished analysis.
        observe(action, detail.sources({&speaker}), [action, context, &detail, &speaker, id] {
            const SpeakerOffer offer = speakerOffer(speaker, context.app.activity.facts(), id);
            action->setName(offer.label);
            action->tip(offer.tip);
            action->setEnabled(offer.enabled);
            // Visibility follows the audio alone, so a recording whose audio is not available
            // hides the button even when it has an analysis.
            action->setVisible(detail.item()->local.availability == AudioAvailability::available);
        });
        detail.banners->add(DetailBanner::speakers, new SpeakerTaskStatus(context, id, context.textScale()),
                            detail.sources(), [&detail] {
                                return detail.canProcess() &&
                                       detail.item()->local.availability == AudioAvailability::available;
                            });
    });
    workbench.moreMenu.add(MoreMenuPart::speakers, [&workbench, context, &requests, &speaker,
                                                    &peopleRefresh](QMenu& menu, RecordingDetail& detail) {
        const Uuid id = detail.id();
        addSection(menu, "说话人");
        if (detail.item()->local.availability == AudioAvailability::available) {
            // Read once while the menu is filled, so the entry needs no observer; its action goes
            // through openSpeakers, which reads the offer anew.
            const SpeakerOffer offer = speakerOffer(speaker, context.app.activity.facts(), id);
            addItem(menu,
                    {.text = offer.label,
                     .symbol = "person.wave.2",
                     .action = [&workbench, context, &requests, id] { openSpeakers(workbench, context, requests, id); },
                     .enabled = offer.enabled});
        }
        // Outside the audio check, because the people library does not depend on this recording;
        // it only needs the speaker controller to be ready.
        addItem(menu,
                {.text = "说话人库…",
                 .symbol = "person.2",
                 .action = [&workbench, context, &peopleRefresh] { openPeople(workbench, context, peopleRefresh); },
                 .enabled = speaker.ready()});
        addItem(menu, {.text = "说话人设置…", .symbol = "gearshape", .action = [&workbench] {
                           workbench.openSettingsAt(SettingsPage::local);
                       }});
    });
    // The controller is both the source that is observed and the object that the condition reads,
    // so the command follows its readiness.
    workbench.commands.add(
        Command::people, "说话人库…",
        [&workbench, context, &peopleRefresh] { openPeople(workbench, context, peopleRefresh); }, {&speaker},
        [&speaker] { return speaker.ready(); });
    workbench.libraryMenu.add(LibraryMenuPart::people, [&workbench, context, &speaker, &peopleRefresh](QMenu& menu) {
        addSection(menu);
        addItem(menu,
                {.text = "说话人库…",
                 .symbol = "person.2",
                 .action = [&workbench, context, &peopleRefresh] { openPeople(workbench, context, peopleRefresh); },
                 .enabled = speaker.ready()});
    });
    // The selection is built from the snapshot present at the call, and without one the call does
    // nothing.
    workbench.nameSpeaker = [&workbench, context](const Uuid& slot) {
        if (const auto& snapshot = context.speaker.snapshot())
            (new SpeakerNamingSheet(workbench.window, context, SpeakerNamingSelection::of(*snapshot, slot)))->present();
    };
    addSettings(workbench, requests, context, settings);
}

} // namespace orvane
