/*
 * Checks the value types and pure rules behind the recording list. The constructors either hand
 * back an accepted value or throw a domain error, so most tests pair a few accepted inputs with a
 * table of refused ones. The search test runs the same recordings through LibraryRules::search and
 * then one by one through LibraryRules::find, to hold the two to the same hits. Nothing here
 * shares state between tests.
 */
#include "base/Json.h"
#include "core/library/LibraryPath.h"
#include "core/library/LibraryRules.h"
#include "core/library/RecordingTitle.h"
#include "core/library/TimeFormatting.h"
#include "core/speakers/SpeakerSource.h"
#include "support/base/Testing.h"

#include <ranges>

namespace orvane::test {

namespace {

using testing::ElementsAre;

// The limit is 500 characters as a reader sees them. Each "e" with its combining accent is two
// code points and three bytes, so the longest title has 1500 bytes and still passes, while one
// more letter makes 501 and is refused.
TEST(RecordingTitle, IsTrimmedAndCountedInCharacters) {
    // Trimming takes the ideographic space U+3000 as well as ASCII white space, but leaves the
    // space between the two characters.
    EXPECT_EQ(RecordingTitle("\u3000 周 会\t\n").value(), "周 会");
    std::string longest;
    for (int count = 0; count < 500; ++count)
        longest += "e\u0301";
    EXPECT_EQ(RecordingTitle(longest).value(), longest);
    // They would break the title over lines, and so are taken as a file name's are.
    for (const auto* separated : {"周\u2028会", "周\u2029\u2028会", "周 \u2029会"})
        EXPECT_EQ(RecordingTitle(separated).value(), "周 会") << separated;
    // A tab is dropped at the end of a title but refuses it in the middle, and a title of white
    // space alone is empty once trimmed.
    for (const auto& refused : std::vector<std::string>{"", " \n", longest + "x", "a\tb"})
        EXPECT_ERROR(AudioDomainError::invalidTitle, RecordingTitle(refused)) << refused;
}

TEST(RecordingTitle, HoldsAJoinerOnlyBetweenTwoVisibleCharactersAndTagsOnlyAsAWholeSequence) {
    // The flag of England is a black flag followed by the invisible tag letters g, b, e, n, g and
    // the cancel tag U+E007F that ends the sequence.
    const auto* england = "🏴\U000E0067\U000E0062\U000E0065\U000E006E\U000E0067\U000E007F";
    for (const auto* accepted : {"می\u200Cخواهم", "👩\u200D💻", "🏳\uFE0F\u200D🌈", england})
        EXPECT_EQ(RecordingTitle::accept(accepted), accepted);
    // Refused are joiners at an edge, beside a space or doubled, other invisible or
    // direction-changing characters, and tags without a flag, without an end or with nothing
    // between. The last literal is split because a hex escape swallows every hex digit after it,
    // so the "b" would become part of it.
    for (const auto* refused : {"\u200Da", "a\u200D", "a \u200Cb", "a\u200C b", "a\u200D\u200Db", "a\u200Bb",
                                "a\u00ADb", "a\u200Fb", "a\u202Eb", "\uFEFFa", "a\U000E0067b", "🏴\U000E0067\U000E0062",
                                "\U000E0067\U000E007Fa", "a \U000E0067\U000E007F", "🏴\U000E007F\U000E007F",
                                "a\x7F"
                                "b"})
        EXPECT_FALSE(RecordingTitle::accept(refused)) << refused;
}

TEST(LibraryPath, AdmitsOneKnownFolderAndOneUuidName) {
    // The UUID mixes lower and upper case, and the accepted paths must come back exactly as
    // spelled. The pattern is chosen at run time, which fmt takes only through fmt::runtime.
    const auto withId = [](const char* pattern) {
        return fmt::format(fmt::runtime(pattern), "0a1b2c3d-0000-4000-8000-00000000ABCD");
    };
    for (const auto* pattern : {"Audio/{}.m4a", "PostSnapshots/{}.audio", "SourceFinals/{}.caf", "Waveforms/{}.json"})
        EXPECT_EQ(LibraryPath(withId(pattern)).value(), withId(pattern));
    // Folder and extension are compared with their case, and the path is not normalised first: a
    // doubled slash, a parent step or a trailing slash refuses it.
    for (const auto* pattern :
         {"audio/{}.m4a", "/Audio/{}.m4a", "Audio//{}.m4a", "Audio/../{}.m4a", "Audio/{}.m4a/", "Audio/{}.M4A",
          "Audio/{}.x.m4a", "Audio/{}", "Audio/x.m4a", "Audio\\{}.m4a", "Quarantine/{}.m4a", "CaptureFinals/{}.caf"})
        EXPECT_ERROR(AudioDomainError::invalidPath, LibraryPath(withId(pattern))) << pattern;
    // The appended NUL is part of the std::string, so the check has to look at the full length.
    // Read as a C string, the path would end before it and pass.
    EXPECT_ERROR(AudioDomainError::invalidPath, LibraryPath(withId("Audio/{}.m4a") + '\0'));
}

TEST(AudioMetadata, RefusesWhatIsNoAudio) {
    // The sizes aim at narrowing and overflow. (1LL << 32) + 1 channels would become 1 if cut to
    // 32 bits, and INT64_MAX frames at a rate of 1e-308 give a duration beyond the range of a
    // double, though both numbers are finite and positive.
    const std::tuple<double, std::int64_t, std::int64_t> cases[] = {{0, 1, 1},        {NAN, 1, 1},
                                                                    {INFINITY, 1, 1}, {48000, 0, 1},
                                                                    {48000, 65, 1},   {48000, (1LL << 32) + 1, 1},
                                                                    {48000, 1, 0},    {1e-308, 1, INT64_MAX}};
    for (const auto& [rate, channels, frames] : cases)
        EXPECT_ERROR(AudioDomainError::invalidMetadata, AudioMetadata(rate, channels, frames));
}

TEST(SpeakerSource, IsValidatedAlsoWhenRead) {
    const SpeakerSource source(Uuid::random(), std::string(64, 'a'), AudioMetadata(44100, 2, 9));
    EXPECT_EQ(decodeJson<SpeakerSource>(encodeJson(source)), source);
    for (const auto* key : {"fingerprint", "preprocessing"}) {
        // A fresh copy for each key leaves the other one intact, so the error must come from the
        // one replaced. The replacement has the length of the accepted fingerprint and differs in
        // case.
        auto json = source.toJson();
        json[key] = std::string(64, 'A');
        EXPECT_ERROR(SpeakerError::invalidSource, SpeakerSource::fromJson(json));
    }
}

TEST(LibraryRules, SearchesTitlesAndFinishedTextNewestFirst) {
    const auto live = [](bool isFinal) {
        return std::vector{RealtimeDocument{.sentences = {RealtimeSentence(0, "CAFE", isFinal, {}, {}, {})}}};
    };
    // The two recordings dated 2 show that equal dates keep their input order. The full-width
    // title has the newest date but is not found, as folding covers case and accents and not
    // width.
    const std::vector<Recording> recordings = {
        {.title = "Café", .createdAt = {1}},
        {.title = "segment", .createdAt = {2}, .transcript = {{.range = {0, 1}, .text = "a cafe"}}},
        {.title = "post", .createdAt = {2}, .postTranscript = {{.fullText = "去 cafe"}}},
        {.title = "final", .createdAt = {3}, .realtimeTranscript = live(true)},
        {.title = "partial", .createdAt = {4}, .realtimeTranscript = live(false)},
        {.title = "ｃａｆｅ", .createdAt = {5}},
    };
    std::vector<std::string> titles;
    for (const auto& found : LibraryRules::search(recordings, " cafe\n"))
        titles.push_back(found.title);
    EXPECT_THAT(titles, ElementsAre("final", "segment", "post", "Café"));
    // A query that is blank after trimming filters nothing out.
    EXPECT_EQ(LibraryRules::search(recordings, " ").size(), recordings.size());
    // The list's search is given the texts of the post transcript and of the final live sentences apart, and finds
    // the same.
    for (const auto& recording : recordings) {
        std::vector<std::string> postTexts, liveTexts;
        for (const auto& chunk : recording.postTranscript)
            postTexts.push_back(chunk.fullText);
        for (const auto& document : recording.realtimeTranscript)
            for (const auto& sentence : document.sentences | std::views::filter(&RealtimeSentence::isFinal))
                liveTexts.push_back(sentence.text);
        // The copy loses both transcripts, so a hit in them can come only from the texts passed
        // beside it.
        Recording listed = recording;
        listed.postTranscript = {};
        listed.realtimeTranscript = {};
        const auto found = LibraryRules::find(listed, postTexts, liveTexts, LibraryRules::foldQuery("cafe"));
        // The live sentence that is not final has date 4 and the full-width title date 5, so the
        // date alone separates hits from misses.
        EXPECT_EQ(found.has_value(), recording.createdAt < Date{4}) << recording.title;
        const std::map<std::string, std::string> excerpts{
            {"segment", "a cafe"}, {"post", "去 cafe"}, {"final", "CAFE"}};
        const auto excerpt = excerpts.find(recording.title);
        // A title hit carries no excerpt. A miss falls back to an empty hit, whose excerpt is also
        // missing, so one comparison serves both. Excerpts show the text as written, "CAFE", not
        // as folded.
        EXPECT_EQ(found.value_or(LibraryRules::RecordingHit{}).excerpt,
                  excerpt == excerpts.end() ? std::nullopt : std::optional(excerpt->second))
            << recording.title;
    }
    // Matches do not overlap: after bytes 0 to 2 the search resumes at 2, so the pair at 1 to 3 is
    // not reported.
    EXPECT_THAT(LibraryRules::matchRanges("aaaa", " AA"), ElementsAre(ByteRange{0, 2}, ByteRange{2, 4}));
}

TEST(LibraryRules, ASelectionOrATimeFindsOnlyItsOwn) {
    const std::vector<Recording> visible = {{.id = Uuid::random()}};
    EXPECT_EQ(LibraryRules::reconciledSelection(visible[0].id, visible), visible[0].id);
    EXPECT_FALSE(LibraryRules::reconciledSelection(Uuid::random(), visible));
    // The end of a range is exclusive. Second 5 therefore belongs to the second segment alone, and
    // second 9 to none.
    const std::vector<TranscriptSegment> segments = {{.range = {0, 5}}, {.range = {5, 9}}};
    EXPECT_EQ(LibraryRules::segment(5, segments), segments[1]);
    EXPECT_FALSE(LibraryRules::segment(9, segments));
    for (const auto& [start, end] : {std::pair(-0.001, 1.0), {3, 2}, {0, INFINITY}, {NAN, 1}})
        EXPECT_ERROR(TimeRangeError::invalidBounds, TimeRange(start, end));
}

TEST(TimeFormatting, RoundsDownAndNamesWhatIsNoTime) {
    // 3659 s is 1 h 0 min 59 s: the position shows all three parts, while the length drops the
    // seconds from an hour on and leaves out zero minutes. Negative zero counts as zero, and 2^63
    // is the first value too large for a signed 64-bit integer.
    const std::tuple<double, const char*, const char*> cases[] = {
        {-0.0, "00:00", "0 秒"},           {59.9, "00:59", "59 秒"},    {60, "01:00", "1 分 0 秒"},
        {3599.99, "59:59", "59 分 59 秒"}, {3659, "1:00:59", "1 小时"}, {36122, "10:02:02", "10 小时 2 分"},
        {-1, "--:--", "时长未知"},         {NAN, "--:--", "时长未知"},  {0x1p63, "--:--", "时长未知"}};
    for (const auto& [seconds, position, length] : cases) {
        EXPECT_EQ(TimeFormatting::timestamp(seconds), position);
        EXPECT_EQ(TimeFormatting::duration(seconds), length);
    }
}

} // namespace

} // namespace orvane::test
