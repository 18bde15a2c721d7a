#include "app/library/PeopleListRefresh.h"

#include "support/app/TestApp.h"

namespace orvane::test {
namespace {

struct Speakers : Observable {
    bool changing = false;
    void change(bool now) {
        changing = now;
        notify();
    }
};

class PeopleListRefreshTest : public testing::Test {
protected:
    PeopleListRefreshTest() {
        QObject::connect(&app->browser, &LibraryBrowser::refreshed, &app->browser, [this] { ++refreshes; });
        speakers.onChange(&speakers, [this] { ++heard; });
    }
    // Returns once the refresh has heard of the change too, since it listens first.
    void change(bool changing) {
        const int before = heard;
        speakers.change(changing);
        ASSERT_TRUE(waitUntil([&] { return heard > before; }));
    }
    // How many reloads there were, once one more has been made and waited for.
    int refreshesThen() {
        app.run(app->browser.refresh());
        // Takes off the reload made just above and starts the count again from 0: with 2 signals
        // counted it returns 1.
        return std::exchange(refreshes, 0) - 1;
    }

    TestApp app;
    Speakers speakers;
    PeopleListRefresh refresh{app->context, speakers, [this] { return speakers.changing; }};
    int refreshes = 0;
    int heard = 0;
};

TEST_F(PeopleListRefreshTest, ClosingThePeopleViewReloadsTheListAtOnceWhenNothingChanges) {
    refresh.peopleViewClosed();
    EXPECT_FALSE(refresh.owed());
    EXPECT_EQ(refreshesThen(), 1);
    change(false);
    EXPECT_EQ(refreshesThen(), 0);
}

TEST_F(PeopleListRefreshTest, TheReloadWaitsForAChangeOfNamesToEndAndHappensOnce) {
    change(true);
    refresh.peopleViewClosed();
    // A second notice while the change still runs must neither set off the reload nor add another.
    change(true);
    EXPECT_TRUE(refresh.owed());
    EXPECT_EQ(refreshesThen(), 0);

    change(false);
    EXPECT_FALSE(refresh.owed());
    EXPECT_EQ(refreshesThen(), 1);
    change(false);
    EXPECT_EQ(refreshesThen(), 0);
}

} // namespace
} // namespace orvane::test
