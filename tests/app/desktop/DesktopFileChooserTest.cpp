#include "app/desktop/DesktopFileChooser.h"

#include "support/app/ChooserPortal.h"
#include "support/base/Testing.h"

#include <QDBusArgument>

namespace orvane::test {
namespace {

using Paths = std::vector<std::filesystem::path>;
using Answer = std::optional<std::pair<std::optional<Paths>, std::size_t>>;
using Failure = DesktopFileChooser::Failure;
using Filter = ChooserPortal::Filter;

class DesktopFileChooserTest : public testing::Test {
protected:
    // Asks the desktop, and keeps its answer, word that it offers no chooser, that it has the request, or why the
    // request ended without an answer.
    DesktopFileChooser* ask(DesktopFileRequest request, bool heedsFailures = true) {
        auto* chooser =
            new DesktopFileChooser(&owner, std::move(request), [this](std::optional<Paths> paths, std::size_t filter) {
                answer = {std::move(paths), filter};
            });
        chooser->setUnavailable([this] { unavailable = true; });
        chooser->setAsked([this] { asked = true; });
        if (heedsFailures)
            chooser->setFailed([this](Failure why) { failure = why; });
        return chooser;
    }

    ChooserPortal portal;
    QObject owner;
    Answer answer;
    bool unavailable = false, asked = false;
    std::optional<Failure> failure;
};

const DesktopFileRequest audio{
    .kind = DesktopFileRequest::Kind::openFiles,
    .title = "选择音频文件",
    .accept = "导入",
    .filters = {{.title = "音频文件", .patterns = {"*.wav", "*.M4A"}}, {.title = "压缩包", .patterns = {"*.tar.bz2"}}},
    .suggestedName = {},
    .parentWindow = {}};

// The desktop is asked with the program's words and filters, and the files chosen come back by the bytes of their
// names, with the filter chosen.
TEST_F(DesktopFileChooserTest, GivesTheFilesChosenInTheDesktopsChooser) {
    portal.offer();
    portal.uris = {"file:///srv/caf%E9.wav", "file:///srv/%E5%91%A8%E4%BC%9A.m4a"};
    portal.filter = "压缩包";
    ask(audio);
    ASSERT_TRUE(waitUntil([&] { return answer.has_value(); }));
    EXPECT_EQ(answer->first, (Paths{"/srv/caf\xE9.wav", "/srv/周会.m4a"}));
    EXPECT_EQ(answer->second, 1);
    EXPECT_TRUE(asked);
    EXPECT_EQ(portal.method, "OpenFile");
    EXPECT_EQ(portal.title, "选择音频文件");
    EXPECT_EQ(portal.options.value("accept_label").toString(), "导入");
    EXPECT_TRUE(portal.options.value("multiple").toBool());
    EXPECT_EQ(portal.options.value("filters").value<QDBusArgument>().currentSignature(), "a(sa(us))");

    answer.reset();
    auto save = audio;
    save.kind = DesktopFileRequest::Kind::save;
    save.suggestedName = "会议.wav";
    ask(save);
    ASSERT_TRUE(waitUntil([&] { return answer.has_value(); }));
    EXPECT_EQ(portal.method, "SaveFile");
    EXPECT_EQ(portal.options.value("current_name").toString(), "会议.wav");
}

// A recorder's ZOOM0001.WAV and a phone's .m4a are both offered, and every file can be: the desktop's chooser matches
// patterns by case. A name to save as is of one of the program's filters.
TEST_F(DesktopFileChooserTest, OffersEachPatternInEitherCaseAndEveryFile) {
    portal.offer();
    portal.uris = {"file:///srv/notes.txt"};
    portal.filter = "所有文件";
    ask(audio);
    ASSERT_TRUE(waitUntil([&] { return answer.has_value(); }));
    const std::vector<Filter> offered{
        {"音频文件", {"*.[wW][aA][vV]", "*.[mM]4[aA]"}}, {"压缩包", {"*.[tT][aA][rR].[bB][zZ]2"}}, {"所有文件", {"*"}}};
    EXPECT_EQ(portal.filters(), offered);
    EXPECT_EQ(portal.currentFilter(), offered.front());
    EXPECT_EQ(answer->second, 0);

    answer.reset();
    auto save = audio;
    save.kind = DesktopFileRequest::Kind::save;
    ask(save);
    ASSERT_TRUE(waitUntil([&] { return answer.has_value(); }));
    EXPECT_EQ(portal.filters(), std::vector(offered.begin(), offered.end() - 1));
}

// Backed out of, closed by the program, or not offered at all, where the program then shows its own.
TEST_F(DesktopFileChooserTest, SaysWhenTheUserBacksOutOrTheDesktopOffersNone) {
    ask(audio);
    EXPECT_TRUE(waitUntil([&] { return unavailable; }));
    EXPECT_FALSE(answer);

    portal.offer();
    portal.response = 1;
    ask(audio);
    ASSERT_TRUE(waitUntil([&] { return answer.has_value(); }));
    EXPECT_EQ(answer->first, std::nullopt);
    EXPECT_FALSE(failure);

    answer.reset();
    portal.answers = false;
    portal.options.clear();
    auto* chooser = ask(audio);
    ASSERT_TRUE(waitUntil([&] { return !portal.options.isEmpty(); }));
    chooser->close();
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->first, std::nullopt);
    EXPECT_TRUE(waitUntil([&] { return portal.closed.contains("/request/"); }));
}

// A desktop chooser may stay open for minutes, and nothing ends it but an answer. A portal that leaves the bus while it
// holds the request, or that says the request failed, ends it with a word, as no answer and no backing out; the
// caller closes it, or uses its own chooser.
TEST_F(DesktopFileChooserTest, SaysWhyARequestEndedWithoutAnAnswer) {
    portal.offer();
    portal.answers = false;
    auto* held = ask(audio);
    ASSERT_TRUE(waitUntil([&] { return asked; }));
    EXPECT_FALSE(failure);
    portal.leave();
    ASSERT_TRUE(waitUntil([&] { return failure.has_value(); }));
    EXPECT_EQ(failure, Failure::left);
    EXPECT_FALSE(answer);
    EXPECT_FALSE(unavailable);
    held->useOwn();
    EXPECT_TRUE(unavailable);
    EXPECT_FALSE(answer);

    failure.reset();
    portal.offer();
    portal.answers = true;
    portal.response = 2;
    auto* failed = ask(audio);
    ASSERT_TRUE(waitUntil([&] { return failure.has_value(); }));
    EXPECT_EQ(failure, Failure::failed);
    EXPECT_FALSE(answer);
    failed->close();
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->first, std::nullopt);

    // A caller that heeds no failure is given the program's own chooser.
    unavailable = false;
    ask(audio, false);
    EXPECT_TRUE(waitUntil([&] { return unavailable; }));
}

} // namespace
} // namespace orvane::test
