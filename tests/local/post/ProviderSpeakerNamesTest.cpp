/*
 * Exercises how names given to speaker labels are saved, read back and placed in summary text. The
 * fixture publishes two chunks for a new recording; the tests read a snapshot, build an intent
 * from the revisions seen in it and save that intent. An intent held back while something else
 * changes therefore serves as a stale edit. A new transcript starts without names, while a
 * manifest can still refer to the earlier one.
 */
#include "core/post/ProviderSpeakerNamesRules.h"
#include "core/summary/SummaryManifest.h"
#include "local/post/ProviderSpeakerNamesStore.h"
#include "support/base/Testing.h"
#include "support/local/TestLibrary.h"
#include "support/local/TestTranscripts.h"

namespace orvane::test {

namespace {

using enum ProviderSpeakerNamesError;
using testing::ElementsAre;
using testing::IsEmpty;
using testing::SizeIs;

TranscriptLine said(std::string speaker, std::string text) {
    return {.text = std::move(text), .speaker = std::move(speaker)};
}

class ProviderSpeakerNames : public testing::Test {
protected:
    ProviderSpeakerNamesSnapshot current() const { return names.snapshot(recording).value(); }

    // Takes its own snapshot, so the intent carries the revisions of the moment of this call;
    // calling it before a change is what makes an edit stale. A label without an alias counts as
    // revision 0.
    ProviderSpeakerNameIntent naming(std::size_t target, std::optional<std::string> name) const {
        const auto seen = current();
        const auto& key = seen.targets.at(target).id;
        return {.scope = seen.publication.scope(),
                .key = key,
                .aliasRevision = seen.alias(key) ? seen.alias(key)->revision : 0,
                .catalogRevision = seen.catalog.revision,
                .name = std::move(name)};
    }

    TestLibrary library;
    const Uuid recording = library.add().id;
    const ProviderSpeakerNamesStore names{*library};
    const ProviderPostPublication published = publishChunks(
        *library, recording, {{said("1", "开会。"), said("2", "好。"), said("1", "散会。")}, {said("1", "再见。")}});
};

TEST_F(ProviderSpeakerNames, ALabelIsNamedWithinItsChunkAndItsJob) {
    EXPECT_THAT(current().targets, SizeIs(3));
    // Built before the first save and still accepted after it: naming one label does not make an
    // edit of another label stale.
    const auto other = naming(1, "李四");
    names.save(naming(0, "  张三 "));
    names.save(other);
    names.save(naming(1, "王五"));
    const auto seen = current();
    EXPECT_EQ(seen.alias(seen.targets[0].id)->name, "张三");
    EXPECT_EQ(seen.alias(seen.targets[1].id)->name, "王五");
    EXPECT_EQ(seen.alias(seen.targets[1].id)->revision, 2);
    EXPECT_FALSE(seen.alias(seen.targets[2].id));

    publishTranscript(*library, recording, {said("1", "新的。")});
    EXPECT_THAT(current().aliases, IsEmpty());
    EXPECT_FALSE(names.snapshot(library.add().id));
}

TEST_F(ProviderSpeakerNames, AnEditOfWhatHasChangedSinceIsRefused) {
    // Each change outdates the intent built just before it: the alias goes from revision 0 to 1,
    // the catalog revision moves on, the recording is deleted and restored, or another transcript
    // is published.
    const std::function<void()> changes[] = {[&] { names.save(naming(0, "先到")); },
                                             [&] { library.sql("UPDATE speaker_catalog SET revision=revision+1"); },
                                             [&] {
                                                 library->softDelete(recording);
                                                 EXPECT_ERROR(conflict, names.snapshot(recording));
                                                 library->restore(recording);
                                             },
                                             [&] { publishTranscript(*library, recording, {said("1", "新的。")}); }};
    for (const auto& change : changes) {
        const auto stale = naming(0, "后到");
        change();
        EXPECT_ERROR(conflict, names.save(stale));
    }
    auto unknown = naming(0, "后到");
    unknown.key.rawLabel = "9";
    EXPECT_ERROR(conflict, names.save(unknown));
    EXPECT_ERROR(invalidTarget, names.save(naming(0, {})));
    EXPECT_ERROR(SpeakerError::invalidProfile, names.save(naming(0, "张\n三")));
    // The one row comes from the first change, so none of the refused saves wrote anything.
    EXPECT_EQ(library.count("provider_speaker_names"), 1);
}

TEST_F(ProviderSpeakerNames, ANameTakenFromAPersonOutlivesThem) {
    const auto person = Uuid::random();
    library.sql("INSERT INTO speaker_people VALUES(?,'赵六',3,0)", {person});
    auto link = naming(0, {});
    link.personID = person;
    link.personRevision = 2;
    EXPECT_ERROR(conflict, names.save(link));
    link.personRevision = 3;
    names.save(link);
    EXPECT_THAT(current().aliases, ElementsAre(ProviderSpeakerAlias{link.key, "赵六", person, false, 1}));
    // Only the flag in the alias turns true; the name, the person and revision 1 stay as saved.
    library.sql("UPDATE speaker_people SET deleted=1");
    EXPECT_THAT(current().aliases, ElementsAre(ProviderSpeakerAlias{link.key, "赵六", person, true, 1}));
}

TEST_F(ProviderSpeakerNames, AnnotatesOnlyWhatASummaryStillHoldsAlsoAfterANewTranscript) {
    // The second sentence lies across two units, and the third is not unique.
    const auto publication = publishTranscript(*library, recording,
                                               {said("2", std::string(8185, 'x')), said("1", "跨过两段。"),
                                                said("1", "好"), said("2", "好"), said("1", "完。")});
    // Targets follow the first appearance of each label, here 2 and then 1, so index 1 is label 1.
    names.save(naming(1, "张三"));
    const auto& document = publication.documents().at(0);
    const auto origin = ProviderSpeakerNamesRules::originText(document.origin);
    auto manifestOf = [&](std::string text) {
        return SummaryManifest::make({.recordingID = recording,
                                      .version = publication.scope().version(),
                                      .audioFingerprint = publication.scope().fingerprint,
                                      .parts = {{origin, std::move(text)}}});
    };
    publishTranscript(*library, recording, {said("1", "新的。")});

    auto manifest = manifestOf(document.fullText);
    // Offsets count UTF-8 bytes with an exclusive end, and one byte separates two lines. The
    // second line starts at 8185 + 1 = 8186 and its 15 bytes end at 8201; the two short lines end
    // at 8205 and 8209, so the last runs from 8210 to 8216.
    const ProviderSpeakerAnnotation last{"1", "张三", false, origin, 8210, 8216};
    EXPECT_THAT(names.annotations(manifest),
                ElementsAre(ProviderSpeakerAnnotation{"1", "张三", false, origin, 8186, 8201}, last));
    // Swaps the fourth character of the second sentence for another of three bytes, so that
    // sentence no longer matches while the offsets of the last one stay put.
    EXPECT_THAT(names.annotations(manifestOf(std::string(document.fullText).replace(8195, 3, "截"))),
                ElementsAre(last));
    manifest.version += "0";
    EXPECT_ERROR(conflict, names.annotations(manifest));
    manifest.version += "/";
    EXPECT_ERROR(invalidTarget, names.annotations(manifest));
}

TEST_F(ProviderSpeakerNames, OffersNoLabelThatIsUnusable) {
    const auto origin = published.documents().at(0).origin;
    const auto targetsOf = [&](const std::vector<TranscriptLine>& lines, std::optional<bool> namedSpeakers = {}) {
        auto chunk = chunkText(origin, lines);
        chunk.namedSpeakers = namedSpeakers;
        return ProviderSpeakerNamesRules::targets({published.scope(), {chunk}});
    };
    EXPECT_THAT(targetsOf({said("未知说话人", "a")}), SizeIs(1));
    EXPECT_THAT(targetsOf({said("未知说话人", "a")}, true), IsEmpty());
    // An empty label, a control character or invalid UTF-8 fails the whole call; the label is not
    // just skipped.
    for (const auto* label : {"", "a\tb", "\xFF"})
        EXPECT_ERROR(invalidTarget, targetsOf({said(label, "a")}));
    std::vector<TranscriptLine> crowd;
    // The bound is inclusive, so this makes 1025 different labels.
    for (int index = 0; index <= 1024; ++index)
        crowd.push_back(said(std::to_string(index), "a"));
    EXPECT_ERROR(resourceLimit, targetsOf(crowd));
}

} // namespace

} // namespace orvane::test
