/*
 * Checks how the transcript list shows keyboard focus and what it tells a screen reader. The
 * fixture fills a list with 40 sentences, puts a button before it in the tab order and scrolls a
 * little way down. The focus test reads the ring from the pixels of a grabbed image, because a
 * ring drawn in the wrong place or hidden by a child would not show in any property. The reader
 * test walks the accessible children and compares them with the rows in view.
 */
#include "ui/transcript/TranscriptList.h"

#include "support/ui/UiTest.h"
#include "ui/kit/Kit.h"
#include "ui/transcript/TranscriptSentenceRow.h"

#include <QAccessible>
#include <QApplication>
#include <QScrollBar>

namespace orvane::test {
namespace {

class TranscriptListTest : public UiTest {
protected:
    TranscriptListTest() {
        std::vector<TranscriptRow> rows;
        // Ids count from 0 and the texts from 1, with three seconds between starts: id 2 reads 第 3
        // 句 and starts at 00:06, and the last row, id 39, starts at 01:57.
        for (int index = 0; index < 40; ++index)
            rows.push_back({.id = std::to_string(index),
                            .text = fmt::format("第 {} 句，我们接着谈预算和排期。", index + 1),
                            .start = 3.0 * index,
                            .speaker = "speaker_1",
                            .seek = [] {}});
        list = new TranscriptList;
        list->setRows(std::move(rows));
        list->setMarks({.canSeek = true});
        // Gives the focus a place outside the list, from which one Tab leads in and one Shift+Tab
        // leads back out.
        before = new Button("上一项", Action());
        window.setLayout(column(0, {before, grow(list)}, padding(12)));
        window.resize(700, 460);
        showWindow(window);
        before->setFocus();
        // A row lies across the top edge.
        list->verticalScrollBar()->setValue(30);
        settle();
    }

    // The sides of the list, as the window shows it, along whose middle the accent runs.
    std::vector<std::string> ringedSides() {
        settle();
        // Grabbed through the window, so the scroll bar and the rows are in the picture along with
        // whatever they cover.
        const QImage image = window.grab(list->geometry()).toImage();
        const QColor accent = tone::accent.color();
        // Allows a total difference of less than 40 over red, green and blue, so slight blending
        // at the edge still counts as the accent.
        const auto isAccent = [&](QPoint point) {
            const QColor seen = image.pixelColor(point);
            return std::abs(seen.red() - accent.red()) + std::abs(seen.green() - accent.green()) +
                       std::abs(seen.blue() - accent.blue()) <
                   40;
        };
        const int right = image.width() - 1;
        const int bottom = image.height() - 1;
        // Each side is sampled at its outermost pixel and the one next to it, and one match is
        // enough. The order here is the order of the result, which the focus test compares as a
        // whole.
        const std::pair<std::string, std::array<QPoint, 2>> sides[] = {
            {"top", {{QPoint(right / 2, 0), QPoint(right / 2, 1)}}},
            {"left", {{QPoint(0, bottom / 2), QPoint(1, bottom / 2)}}},
            // Over the scroll bar.
            {"right", {{QPoint(right, bottom / 2), QPoint(right - 1, bottom / 2)}}},
            {"bottom", {{QPoint(right / 2, bottom), QPoint(right / 2, bottom - 1)}}},
        };
        std::vector<std::string> ringed;
        for (const auto& [side, points] : sides)
            if (std::ranges::any_of(points, isAccent))
                ringed.push_back(side);
        return ringed;
    }

    // The viewport comes first and then each row, so comparing two results shows whether the ring
    // has moved or resized anything.
    std::vector<QRect> rowPlaces() {
        std::vector<QRect> places{list->viewport()->geometry()};
        for (const QWidget* row : list->viewport()->findChildren<TranscriptSentenceRow*>(Qt::FindDirectChildrenOnly))
            places.push_back(row->geometry());
        return places;
    }

    QWidget window;
    Button* before;
    TranscriptList* list;
};

TEST_F(TranscriptListTest, TheListRingsItselfWhileItHasTheKeyboardFocusAndOnlyThen) {
    // Without a visible scroll bar the right side would not test that the ring is drawn over it.
    ASSERT_TRUE(list->verticalScrollBar()->isVisible());
    // Taken before the list has the focus, as the layout that the ring must leave unchanged.
    const std::vector<QRect> places = rowPlaces();
    EXPECT_THAT(ringedSides(), testing::IsEmpty());

    press("Tab");
    ASSERT_EQ(QApplication::focusWidget(), list);
    screenshot(window, "transcript-list-focused");
    EXPECT_THAT(ringedSides(), testing::ElementsAre("top", "left", "right", "bottom"));
    EXPECT_EQ(rowPlaces(), places);

    // The arrows scroll the list, and the ring stays on it.
    press("Down");
    // The fixture had scrolled to 30, so anything above that is the work of the arrow key.
    EXPECT_GT(list->verticalScrollBar()->value(), 30);
    EXPECT_EQ(QApplication::focusWidget(), list);
    EXPECT_THAT(ringedSides(), testing::SizeIs(4));

    // On to the first row's time: the ring is the row's.
    press("Tab");
    // The focus is now inside the list but not on it, and the list must give up its own ring.
    ASSERT_TRUE(list->isAncestorOf(QApplication::focusWidget()));
    EXPECT_THAT(ringedSides(), testing::IsEmpty());
    press("Shift+Tab");
    EXPECT_THAT(ringedSides(), testing::SizeIs(4));
    press("Shift+Tab");
    ASSERT_EQ(QApplication::focusWidget(), before);
    EXPECT_THAT(ringedSides(), testing::IsEmpty());
}

// A reader finds a list under the transcript's name, of the sentences in view, each under who said it and when with
// what was said as its text, and the one that plays selected.
TEST_F(TranscriptListTest, AReaderFindsTheSentencesInViewAsItemsOfTheList) {
    // Row 2 is near enough to the top to be in view and serves as the one selected item.
    list->setMarks({.playingRow = "2", .canSeek = true});
    settle();
    QAccessibleInterface* reading = QAccessible::queryAccessibleInterface(list);
    EXPECT_EQ(reading->role(), QAccessible::List);
    EXPECT_EQ(reading->text(QAccessible::Name), "转写正文");
    const auto shown = list->shownRows();
    // Checked before the loop, which uses the same index for the accessible children and for the
    // rows.
    ASSERT_EQ(reading->childCount(), int(shown.size()));
    ASSERT_GT(shown.size(), 3U);
    std::vector<std::string> items;
    for (int index = 0; index < reading->childCount(); ++index) {
        // The links must agree both ways: the child stands for the row at this index, names the
        // list as its parent and is found again under the same number.
        QAccessibleInterface* item = reading->child(index);
        ASSERT_EQ(item->object(), shown[index]);
        EXPECT_EQ(item->role(), QAccessible::ListItem);
        EXPECT_EQ(item->parent(), reading);
        EXPECT_EQ(reading->indexOfChild(item), index);
        const QAccessibleTextInterface* said = item->textInterface();
        // An item without a text interface gives null, and the next statement would read through
        // it.
        ASSERT_NE(said, nullptr);
        items.push_back(fmt::format("{}: {}{}", item->text(QAccessible::Name).toStdString(),
                                    said->text(0, said->characterCount()).toStdString(),
                                    item->state().selected ? " (selected)" : ""));
    }
    // A superset is enough, because the number of rows in view depends on their height. Name, text
    // and selection are joined so that a mix-up between rows shows.
    EXPECT_THAT(items, testing::IsSupersetOf({"speaker_1 · 00:03: 第 2 句，我们接着谈预算和排期。",
                                              "speaker_1 · 00:06: 第 3 句，我们接着谈预算和排期。 (selected)"}));
    // Those scrolled away go from the list.
    list->verticalScrollBar()->setValue(list->verticalScrollBar()->maximum());
    settle();
    // The same interface is asked again after the scroll, so its children have to follow the rows
    // now in view.
    EXPECT_EQ(reading->childCount(), int(list->shownRows().size()));
    EXPECT_EQ(reading->child(reading->childCount() - 1)->text(QAccessible::Name), "speaker_1 · 01:57");
}

} // namespace
} // namespace orvane::test
