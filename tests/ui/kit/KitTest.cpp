/*
 * Drives the widget kit the way a user, an input method or a screen reader would, and checks what
 * the widgets report, draw and say to accessibility. Tests that use the fixture put widgets into
 * one shared window and let callbacks append strings to one event list, so an exact match on that
 * list proves both what was reported and what stayed silent. Values set by code come first and
 * must leave the list empty; simulated clicks, keys and typing follow. The focus tests build a
 * window of their own whose Tab handling goes through the reading order. A last test needs no
 * window and turns dropped URLs into file paths.
 */
#include "ui/kit/Kit.h"

#include "support/ui/AccessibleWalk.h"
#include "support/ui/UiTest.h"
#include "ui/kit/LocalPaths.h"
#include "ui/kit/ReadingOrder.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>

namespace orvane::test {
namespace {

// The state that a sheet follows in these tests. A change has to go through setKey(), because
// set() is given both the field and the new value; assigning key directly would bypass Observable.
struct Request : Observable {
    void setKey(std::optional<std::string> value) { set(key, std::move(value)); }
    std::optional<std::string> key;
};

// Tests derived from this share the window and the event list by member access, and their lambdas
// capture both by reference. GoogleTest builds a new fixture for each test, so no event carries
// over from one test to the next.
class KitTest : public UiTest {
protected:
    // Qt refuses a second layout on a widget that already has one, so a test calls this once and
    // hands over everything it wants shown. The size is set before the window appears.
    void show(const LayoutItems& items) {
        window.setLayout(column(12, items, padding(20)));
        window.resize(760, 780);
        showWindow(window);
    }

    QWidget window;
    std::vector<std::string> events;
    // The returned action holds its own copy of the text, so it can run long after this call has
    // returned. It also holds the fixture pointer and is valid only as long as the fixture lives.
    Action record(std::string event) {
        return [this, event] { events.push_back(event); };
    }
};

TEST_F(KitTest, ControlsReportWhatTheUserDoesAndNothingElse) {
    auto* toggle = new Switch("自动识别", [&](bool on) { events.push_back(on ? "on" : "off"); });
    auto* picker =
        new Picker("音源", {"麦克风", "系统音频"}, [&](int index) { events.push_back(std::to_string(index)); });
    auto* tabs =
        new SegmentedControl("引擎", {"云端", "本机"}, [&](int index) { events.push_back(std::to_string(index)); });
    auto* field = new TextField("地址", [&](std::string text) { events.push_back(text); });
    auto* progress = new ProgressBar("进度");
    auto* section = new FormSection("录音", "只影响之后的录音。");
    section->addRow("自动识别", {toggle}, "录音保存后在本机识别说话人");
    section->addRow("音源", {picker});
    section->addRow("引擎", {new Badge("推荐"), tabs});
    section->addRow("地址", {grow(field)});
    section->add(row(12, {checkBox("记住", {}), new QRadioButton("全部"), new QSpinBox, new QSlider(Qt::Horizontal)}));
    section->add(row(8, {new Spinner, grow(progress), new Button("A & B", record("button")),
                         new Button("删除", Button::Role::destructive), new Button("保存", Button::Role::prominent)}));
    // The banner and the card are only laid out and drawn for the screenshot; no later step acts
    // on them.
    show({new StatusBanner({grow((new Label("音频缺失", type::banner))->symbol("info.circle")),
                            new Button("撤销", Button::Role::link), new IconButton("xmark", "关闭", {}, 24, 10)}),
          grow(formPage({section, new QPlainTextEdit("文字")})),
          new Card(column(0, {new EmptyDetail("star", "暂无收藏")}))});

    // Each setter moves its control away from the value that the user picks below: the switch goes
    // on so that a click reports "off", and picker and tabs go to 1 so that choosing the first
    // option reports "0". None of these calls may itself report anything.
    toggle->setChecked(true);
    picker->setCurrentIndex(1);
    tabs->setCurrent(1);
    field->setValue("https://example.org");
    progress->setFraction(0.4);
    EXPECT_THAT(events, testing::IsEmpty());
    // This check box was built with an empty callback, so the click must pass without adding an
    // event; the full list compared at the end would show one.
    click(window, "记住");
    screenshot(window, "kit");

    click(window, "自动识别");
    pick(window, "音源", "麦克风");
    click(window, "云端");
    fill(window, "地址", "新");
    // Qt reads an ampersand in button text as a shortcut mark, so a name with one in it checks
    // that the button can still be found by its whole label.
    click(window, "A & B");
    // The match fixes order and count, so a control that reported one action twice would fail here
    // as well.
    EXPECT_THAT(events, testing::ElementsAre("off", "0", "0", "新", "button"));
}

// Whatever a reader toggles goes the user's one way, the click, so that it is saved as a click would be.
TEST_F(KitTest, AReaderTogglesAControlAsTheUserClicksIt) {
    auto* radio = new QRadioButton("全部");
    // QRadioButton emits clicked for a click but not for setChecked(), so this handler stays
    // silent if the reader's toggle merely changes the checked state.
    QObject::connect(radio, &QRadioButton::clicked, [&] { events.push_back("全部"); });
    auto* tabs =
        new SegmentedControl("引擎", {"云端", "本机"}, [&](int index) { events.push_back(std::to_string(index)); });
    show({new Switch("自动识别", [&](bool on) { events.push_back(on ? "on" : "off"); }),
          checkBox("记住", [&](bool on) { events.push_back(on ? "记住" : "不记住"); }), radio, tabs});
    // Each row names a control, the role it must expose and the one event it must report. A switch
    // counts as a check box and a single segment as a radio button; "本机" is the second segment,
    // hence the event "1".
    const struct {
        const char* control;
        QAccessible::Role role;
        const char* heard;
    } cases[] = {{"自动识别", QAccessible::CheckBox, "on"},
                 {"记住", QAccessible::CheckBox, "记住"},
                 {"全部", QAccessible::RadioButton, "全部"},
                 {"本机", QAccessible::RadioButton, "1"}};
    for (const auto& [control, role, heard] : cases) {
        QWidget& widget = find(window, control);
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(&widget);
        EXPECT_EQ(accessible->role(), role) << control;
        EXPECT_EQ(accessible->text(QAccessible::Name).toStdString(), control);
        EXPECT_TRUE(accessible->state().checkable) << control;
        // Clearing before each toggle leaves exactly one expected event per case. All four
        // controls start unchecked, so one toggle must also end in the checked state.
        events.clear();
        toggleAsReader(widget);
        EXPECT_THAT(events, testing::ElementsAre(heard)) << control;
        EXPECT_TRUE(accessible->state().checked) << control;
    }
    EXPECT_EQ(tabs->current(), 1);
}

TEST_F(KitTest, AWrappingFieldTakesNoLineBreak) {
    auto* field = new WrappingTextField("地址", [&](std::string text) { events.push_back(text); });
    show({field, stretch});
    field->setValue("https://example.org");
    EXPECT_THAT(events, testing::IsEmpty());

    // The clipboard mixes both kinds of line break. "\r\n" has to count as one break: replacing
    // its two characters separately would give "a b  c" with two spaces.
    QApplication::clipboard()->setText("a\nb\r\nc");
    field->setFocus();
    field->selectAll();
    field->paste();
    // Return would insert a line break in an ordinary multi-line editor; the value compared next
    // shows that it added none here.
    press("Return");
    EXPECT_EQ(field->value(), "a b c");
    // Only the last report is compared, so the number of reports that lead up to it is left open.
    EXPECT_EQ(events.back(), "a b c");
}

TEST_F(KitTest, ASheetFollowsItsStateAndOnlyTheUserCancels) {
    Request request;
    show({});
    // The sheet depends on three things: the observables to watch, a function that reads the key,
    // and a builder. The builder dereferences request.key, so it may run only while a key is set.
    presentFor(
        &window, {&request}, [&] { return request.key; },
        [&] {
            return new Alert(&window, "删除 " + *request.key, "此操作无法撤销。",
                             {{"取消", AlertButton::Role::cancel, record("cancel")},
                              {"删除", AlertButton::Role::destructive, record("delete")}});
        });
    // Here only the state changes: "a" opens a sheet, "b" replaces it with one for the new key,
    // and an empty key takes it away. None of this may run the cancel or delete action.
    request.setKey("a");
    EXPECT_TRUE(shows(window, "删除 a"));
    screenshot(window, "alert");
    request.setKey("b");
    EXPECT_TRUE(shows(window, "删除 b"));
    request.setKey({});
    EXPECT_TRUE(hides(window, "删除"));
    EXPECT_THAT(events, testing::IsEmpty());

    // Four ways for the user to end the alert, in the order of the events expected below. Return
    // is third and must give "cancel": with a destructive button in the alert, the key must not
    // delete.
    const Action ways[] = {[] { press("Esc"); }, [] { openSheet().close(); }, [] { press("Return"); },
                           [&] { click(window, "删除"); }};
    for (const Action& way : ways) {
        // Each way adds one event, so the keys run "0", "1", "2", "3". The key is not cleared when
        // the user closes the sheet, so a new value is what makes every round a real change of
        // state.
        request.setKey(std::to_string(events.size()));
        openSheet();
        way();
        EXPECT_TRUE(hides(window, "删除"));
    }
    EXPECT_THAT(events, testing::ElementsAre("cancel", "cancel", "cancel", "delete"));
}

TEST_F(KitTest, ASheetIsHeardUnderItsTitleAndTabReadsItAsItIsDrawn) {
    show({});
    auto* sheet = new Sheet(&window, 400);
    // The default button is made first, as a sheet usually makes it, and drawn last.
    Button* confirm = sheet->defaultButton("确认发送", {});
    sheet->setLayout(column(12, {sheetTitle("发送文字生成纪要？"), row(8, {stretch, sheet->cancelButton(), confirm})},
                            sheetPadding));
    sheet->focusContent();
    sheet->present();
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(&openSheet());
    EXPECT_EQ(accessible->role(), QAccessible::Dialog);
    EXPECT_EQ(accessible->text(QAccessible::Name), "发送文字生成纪要？");
    std::vector<std::string> stops;
    // Two buttons can take the focus, so the third press has to wrap round to the first. The title
    // must not appear among the stops.
    for (int presses = 0; presses < 3; ++presses) {
        press("Tab");
        stops.push_back(focusName());
    }
    screenshot(window, "sheet-tab");
    EXPECT_THAT(stops, testing::ElementsAre("取消", "确认发送", "取消"));
    // The focus is on the first button now, so going backwards checks the wrap in the other
    // direction.
    press("Shift+Tab");
    EXPECT_EQ(focusName(), "确认发送");
}

TEST_F(KitTest, AFieldLeavesKeysToTheInputMethodAndRegainsTheFocusAfterADisable) {
    auto* field = new TextField("标题");
    // The comma expression records the event and then makes the lambda return true.
    field->onKey(Qt::Key_Return, [&] { return events.emplace_back("return"), true; });
    show({field, new TextField("其他")});
    field->setFocus();
    // The text is given as preedit, not as a commit, so the composition is still open. Return now
    // belongs to the input method, and the field's own key handler must stay quiet.
    QInputMethodEvent composing("lu yin", {});
    QCoreApplication::sendEvent(field, &composing);
    press("Return");
    EXPECT_THAT(events, testing::IsEmpty());
    typeText("录音");
    // The handler was registered for Key_Return, yet Enter has to reach it too. A count of one
    // also shows that the Return pressed during the composition was not delivered late.
    press("Enter");
    EXPECT_EQ(events.size(), 1u);

    // When a focused widget is disabled, Qt by itself moves the focus to the next one, here the
    // second field. The helper must park it on the window instead, so that enabling the field can
    // give it back.
    setEnabledKeepingFocus(field, false);
    EXPECT_EQ(QApplication::focusWidget(), &window);
    setEnabledKeepingFocus(field, true);
    EXPECT_TRUE(field->hasFocus());
}

TEST_F(KitTest, APopoverGrowsWithItsContentAndEndsOnEscape) {
    auto* anchor = new Button("提问", Button::Role::normal);
    show({anchor, stretch});
    // QPointer turns null once its object is destroyed, so the last check proves that Escape
    // deleted the popover and did not just hide it.
    const QPointer popover = new Popover(anchor, 240);
    auto* answer = new Label("回答");
    popover->setLayout(column(8, {answer}, padding(16)));
    popover->present();
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(popover);
    EXPECT_EQ(accessible->role(), QAccessible::Dialog);
    EXPECT_EQ(accessible->text(QAccessible::Name), "提问");
    const int height = popover->height();
    // Two hundred letters without a space offer no word boundary, so the text must break inside
    // the word and the open popover must grow taller to hold it.
    answer->setText(QString(200, 'x'));
    screenshot(window, "popover");
    EXPECT_GT(popover->height(), height);
    press("Esc");
    EXPECT_FALSE(popover);
}

TEST_F(KitTest, APickerListShowsItsLongestOptionWhole) {
    auto* picker = new Picker("识别语言", {"英语（美国）", "普通话（中国大陆）"}, {});
    // The stretch pushes the picker to the right side of the window. The option shown is the
    // shorter one, so a list sized only by the current text would cut off the other.
    show({row(0, {stretch, picker}), stretch});
    picker->showPopup();
    QAbstractItemView* list = picker->view();
    ASSERT_TRUE(waitUntil([&] { return list->isVisible(); }));
    // Both the box and its open list are called by what they choose; the box's value is the option shown.
    QAccessibleInterface* box = QAccessible::queryAccessibleInterface(picker);
    EXPECT_EQ(box->text(QAccessible::Name), "识别语言");
    EXPECT_EQ(box->text(QAccessible::Value), "英语（美国）");
    EXPECT_EQ(QAccessible::queryAccessibleInterface(list)->text(QAccessible::Name), "识别语言");
    screenshot(*list->window(), "picker-list");
    // The viewport is measured because it leaves out the frame and any scroll bar; the column's
    // size hint is the width its widest option asks for.
    EXPECT_GE(list->viewport()->width(), list->sizeHintForColumn(0));
    // It keeps to the box's right edge.
    EXPECT_EQ(list->window()->geometry().right(), picker->mapToGlobal(picker->rect().bottomRight()).x());
    picker->hidePopup();
}

// What an input method types on a closed picker opens its list at the option it finds, as a letter does, and chooses
// nothing: a Chinese keyboard types by the input method.
TEST_F(KitTest, WhatAnInputMethodTypesOnAClosedPickerOpensItsListAndChoosesNothing) {
    auto* picker =
        new Picker("音源", {"麦克风", "系统音频"}, [&](int index) { events.push_back(std::to_string(index)); });
    show({picker, stretch});
    picker->setFocus();
    ASSERT_TRUE(waitUntil([&] { return picker->hasFocus(); }));
    QInputMethodEvent typed;
    // The event carries a commit string and no preedit. "系" begins the second option, so the list
    // must open at row 1 while the picker itself stays at index 0.
    typed.setCommitString("系");
    QApplication::sendEvent(picker, &typed);
    QAbstractItemView* list = picker->view();
    ASSERT_TRUE(waitUntil([&] { return list->isVisible(); }));
    EXPECT_EQ(list->currentIndex().row(), 1);
    EXPECT_EQ(picker->currentIndex(), 0);
    // Closing the list with another row highlighted must not choose that row either, so the events
    // are checked only after this.
    picker->hidePopup();
    EXPECT_THAT(events, testing::IsEmpty());
}

// Where along the track the bar's tint is drawn, or nothing.
std::optional<std::pair<int, int>> tintedSpan(QWidget& bar) {
    const QImage image = bar.grab().toImage();
    const QColor tint = tone::controlTint.color();
    std::optional<std::pair<int, int>> span;
    for (int x = 0; x < image.width(); ++x) {
        const QColor seen = image.pixelColor(x, image.height() / 2);
        // The differences of the three channels are added up, which leaves room for blended edges:
        // 10 off in each channel makes 30 and still matches, while 20 off in two makes 40 and does
        // not.
        if (std::abs(seen.red() - tint.red()) + std::abs(seen.green() - tint.green()) +
                std::abs(seen.blue() - tint.blue()) <
            40)
            span = std::pair(span ? span->first : x, x);
    }
    return span;
}

TEST_F(KitTest, ABarWithoutAMeasureSweepsAlongItsTrackOrStandsStillWithoutMotion) {
    auto* bar = new ProgressBar("正在区分说话人");
    // A range of 0 to 0 is Qt's way of saying that the progress is unknown.
    bar->setRange(0, 0);
    bar->setFixedWidth(300);
    show({bar, stretch});
    EXPECT_EQ(tintedSpan(*bar), std::nullopt); // Only a pale track: nothing reads as a measure.

    theme().apply({}, false);
    std::optional<std::pair<int, int>> first;
    // The predicate also stores the span it saw, so the checks below refer to the very frame that
    // ended the wait. Polling is needed because the tint need not be on the track in the first
    // frame.
    ASSERT_TRUE(waitUntil([&] { return (first = tintedSpan(*bar)).has_value(); }));
    // A tint over less than half the track tells a moving sweep from a filled bar. The next wait
    // accepts any different span, including none at all when the sweep has left the track.
    EXPECT_LT(first->second - first->first, bar->width() / 2);
    EXPECT_TRUE(waitUntil([&] { return tintedSpan(*bar) != first; }));
    screenshot(window, "progress-sweep");
}

TEST_F(KitTest, LongTextWrapsOrEndsInAnEllipsis) {
    const MarkedText text{QString(200, 'x')};
    const QFont font = type::body.font();
    EXPECT_GT(TextBlock(text, font, 100).layout().lineCount(), 5);
    // The fourth argument caps the lines at two. The ellipsis has to fit into the 100 pixels as
    // well, so the width is checked along with the ending.
    const TextBlock cut(text, font, 100, 2);
    EXPECT_EQ(cut.layout().lineCount(), 2);
    EXPECT_TRUE(cut.layout().text().endsWith("…"));
    EXPECT_LE(cut.size().width(), 100);
}

TEST_F(KitTest, SpaceBetweenLinesAddsToTheHeightOnlyBetweenLinesAndKeepsMarkupAsText) {
    // The tags must come back as plain characters, and the newline gives a break that does not
    // depend on the width. The repeated sentence then adds lines by wrapping.
    std::string words = "<b>一</b>\n";
    for (int n = 0; n < 12; ++n)
        words += "读书会周六举行。";
    const UiText text(words);
    for (const bool selectable : {false, true}) {
        auto* plain = new Label(text);
        auto* spaced = (new Label(text))->lineSpacing(6);
        if (selectable)
            plain->selectable(), spaced->selectable();
        // The lines are counted separately from the labels, with the same font and width. Spacing
        // belongs only between lines, so n lines gain n - 1 gaps: 4 lines at 6 pixels make the
        // label 18 pixels taller.
        const int lines = TextBlock({text}, plain->font(), 200).layout().lineCount();
        ASSERT_GT(lines, 2);
        EXPECT_EQ(spaced->heightForWidth(200), plain->heightForWidth(200) + 6 * (lines - 1)) << selectable;
        EXPECT_EQ(spaced->text(), QString(text));
        // These labels were never given a parent, so nothing else deletes them.
        delete plain;
        delete spaced;
    }
    auto* single = (new Label("一行"))->lineSpacing(6);
    EXPECT_EQ(single->heightForWidth(200), Label("一行").heightForWidth(200));
    delete single;
}

TEST_F(KitTest, ABannerGrowsToShowEveryLineOfItsText) {
    auto* text = new Label("资料库无法打开，已保存文件未修改。“/home/user/.local/share/Orvane/Library”中缺少 "
                           "library.sqlite，但仍有录音：放回该文件，或将该文件夹移到别处后重新打开 Orvane。",
                           type::banner);
    auto* banner = new StatusBanner({grow(text), new IconButton("xmark", "关闭", {}, 24, 10)});
    window.setLayout(column(0, {readingColumn(banner), grow(new QWidget)}));
    window.resize(520, 400);
    showWindow(window);
    screenshot(window, "wrapped-banner");

    // This secures the premise: at its actual width the text needs more height than its size hint
    // asks for. Without that, the check below would pass even if the layout ignored wrapping.
    ASSERT_GT(text->heightForWidth(text->width()), text->sizeHint().height());
    EXPECT_GE(text->height(), text->heightForWidth(text->width()));
}

TEST_F(KitTest, HitsAreMarkedInUtf16AndTheCurrentOneStandsOut) {
    const WorkbenchPalette dark{ColorScheme::dark};
    // The query has spaces around it, capitals and no accent, yet it must match both words. The
    // last argument is the zero-based index of the current hit, so the second mark gets the
    // brighter background.
    const MarkedText marked = markedText("😀Café 和 cafe", " CAFE ", dark, 1);
    EXPECT_EQ(marked.text, "😀Café 和 cafe");
    ASSERT_EQ(marked.marks.size(), 2);
    // The emoji takes two UTF-16 units, so the first hit starts at 2. Counting whole characters
    // would give 1, and mid(1, 4) would return half the emoji followed by "Caf".
    EXPECT_EQ(marked.text.mid(marked.marks[0].start, marked.marks[0].length), "Café");
    EXPECT_EQ(marked.marks[0].format.background().color(), QColor(43, 74, 107));
    EXPECT_EQ(marked.marks[1].format.background().color(), QColor(124, 192, 255));
    // Once trimmed, this query is empty and must mark nothing, although the text does contain a
    // space.
    EXPECT_TRUE(markedText("a b", " ", dark).marks.isEmpty());
}

// Tab and a hidden focus go through the reading order, as in the main window.
class ReadingWindow : public QWidget {
protected:
    // Qt passes a child's Tab request up to its window, so this one override serves every control
    // inside. The argument is true for Tab and false for Shift+Tab, and the result tells Qt
    // whether the focus moved.
    bool focusNextPrevChild(bool next) override { return moveFocusInReadingOrder(*this, next); }
};

TEST_F(KitTest, TabMovesOnInReadingOrderPastPartsWithoutHeight) {
    ReadingWindow reading;
    // With a name this makes a button that Tab can stop at, without one a plain widget that takes
    // no focus by default. The geometry is relative to the parent, which also owns the widget.
    const auto place = [&](QWidget* parent, QRect geometry, const char* name = nullptr) {
        QWidget* widget = name ? new QPushButton(name, parent) : new QWidget(parent);
        widget->setGeometry(geometry);
        return widget;
    };
    // Without height a part's middle lies below its own bottom: at the top, between two lines, and inside a part.
    place(&reading, {0, 0, 300, 0});
    // "乙" is created before "甲" but stands to its right on the same line, so following the order
    // of creation, as Qt does by default, would give the wrong result.
    place(&reading, {200, 10, 80, 30}, "乙");
    place(&reading, {10, 10, 80, 30}, "甲");
    place(&reading, {0, 50, 300, 0});
    QWidget* panel = place(&reading, {0, 60, 300, 80});
    place(panel, {0, 0, 300, 0});
    place(panel, {10, 10, 80, 30}, "丙");
    place(&reading, {10, 150, 80, 30}, "丁");
    reading.resize(300, 200);
    showWindow(reading);
    reading.setFocus();

    std::vector<std::string> met;
    // Four buttons and five presses: the fifth shows the wrap from the last back to the first.
    for (int presses = 0; presses < 5; ++presses) {
        press("Tab");
        met.push_back(QApplication::focusWidget()->property("text").toString().toStdString());
    }
    EXPECT_THAT(met, testing::ElementsAre("甲", "乙", "丙", "丁", "甲"));
    press("Shift+Tab");
    EXPECT_EQ(QApplication::focusWidget()->property("text").toString(), "丁");

    // A focused control that goes away hands the focus on along the same order.
    QApplication::focusWidget()->hide();
    settle();
    EXPECT_EQ(QApplication::focusWidget()->property("text").toString(), "甲");
}

// An offer that goes away for a moment, as while the question that it asks is prepared, hands the focus to the control
// before it, and takes it back when it returns, unless the focus was used or moved meanwhile.
TEST_F(KitTest, AControlThatGoesForAMomentTakesTheFocusBackWhereItWasLeftUntouched) {
    ReadingWindow reading;
    auto* before = new QPushButton("甲", &reading);
    auto* offer = new QPushButton("乙", &reading);
    auto* after = new QPushButton("丙", &reading);
    reading.setLayout(column(8, {before, offer, after}));
    showWindow(reading);
    // Each run starts with the focus on the offer, hides it, lets something happen and shows it
    // again, then returns whoever has the focus. Setting the focus first makes the runs
    // independent of one another.
    const auto goAndReturn = [&](const Action& meanwhile) {
        offer->setFocus();
        setShownKeepingFocus(offer, false);
        EXPECT_TRUE(before->hasFocus());
        meanwhile();
        setShownKeepingFocus(offer, true);
        settle();
        return QApplication::focusWidget();
    };
    EXPECT_EQ(goAndReturn([] {}), offer);
    // Space uses the button that was lent the focus without moving it, and that alone must stop
    // the offer from taking the focus back.
    EXPECT_EQ(goAndReturn([] { press("Space"); }), before);
    EXPECT_EQ(goAndReturn([] { press("Tab"); }), after);
    EXPECT_EQ(goAndReturn([&] { after->setFocus(Qt::MouseFocusReason); }), after);
}

// A window over another, as a file dialog, gives the keys back to the one below when it goes, also while a popup that
// it opened holds them, as the completions of its field do when Return there closes it.
TEST_F(KitTest, AWindowOverAnotherGivesTheKeysBackThoughItsPopupHeldThem) {
    auto* field = new QLineEdit(&window);
    show({field});
    field->setFocus();
    auto* dialog = new QWidget(&window, Qt::Dialog);
    handKeysBackWhenHidden(dialog);
    dialog->setLayout(column(0, {new QLineEdit}));
    dialog->show();
    dialog->activateWindow();
    ASSERT_TRUE(waitUntil([&] { return dialog->isActiveWindow(); }));
    // The window system gives a popup the keys through its grab, as X does.
    auto* completions = new QWidget(dialog, Qt::Popup);
    completions->show();
    QApplication::setActiveWindow(completions);
    ASSERT_TRUE(waitUntil([&] { return QApplication::activeWindow() == completions; }));
    // The order matters: when the dialog goes, the active window is its popup and not the dialog
    // itself. A check for the dialog being active would miss this case and leave the keys with
    // neither window.
    dialog->hide();
    completions->hide();
    EXPECT_TRUE(waitUntil([&] { return window.isActiveWindow() && field->hasFocus(); }));
}

// Tab meets a row of segments once, at the current one, also where a command made it current, as Ctrl+2 does a tab.
TEST_F(KitTest, TabReachesSegmentsAtTheCurrentOne) {
    ReadingWindow reading;
    auto* before = new QPushButton("甲");
    auto* tabs = new SegmentedControl("详情视图", {"转写", "纪要"}, {});
    auto* after = new QPushButton("乙");
    reading.setLayout(row(8, {before, tabs, after}));
    showWindow(reading);
    // Puts the focus on a given widget, presses Tab once and names the control reached, so each
    // expectation below is independent of where the previous one ended.
    const auto tabFrom = [](QWidget* from) {
        from->setFocus();
        press("Tab");
        return focusName();
    };
    EXPECT_EQ(tabFrom(before), "转写");
    tabs->setCurrent(1);
    EXPECT_EQ(tabFrom(before), "纪要");
    // Leaving from the current segment must skip the other one and go straight to the button after
    // the row.
    EXPECT_EQ(tabFrom(tabs->segment(1)), "乙");
    // A focus on the segment that was current moves with it, so that Tab goes on from the row.
    tabs->segment(1)->setFocus();
    tabs->setCurrent(0);
    EXPECT_EQ(focusName(), "转写");
    press("Tab");
    EXPECT_EQ(focusName(), "乙");
}

// As a file manager drops them: a name in UTF-8, a name in Latin-1 byte for byte, and an address that is no file.
TEST(LocalPaths, FindsEachFileByTheBytesOfItsName) {
    // The first name holds a space and a bare percent sign, so it must be decoded exactly once. In
    // the second, %E9 is a single byte that is not valid UTF-8 here, and a detour through text
    // would lose it.
    const QList<QUrl> urls = {QUrl::fromLocalFile("/tmp/会议 1%.wav"), QUrl("file:///tmp/caf%E9-latin1.wav"),
                              QUrl("https://example.com/a.wav")};
    // The web address is dropped and the files keep their order. The hyphen after \xe9 ends the
    // escape; a hexadecimal digit in its place would be read as part of it.
    EXPECT_THAT(localPaths(urls), testing::ElementsAre(std::filesystem::path("/tmp/会议 1%.wav"),
                                                       std::filesystem::path("/tmp/caf\xe9-latin1.wav")));
}

} // namespace
} // namespace orvane::test
