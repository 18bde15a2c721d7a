/*
 * Holds the visible recordings as a list model and paints each as a title, a date with a length,
 * and a snippet if the search gave one. assign chooses between a full reset and a mere change of
 * data; snippets are then worked out on demand and kept by row, so that measuring, painting and
 * the accessible text share one result. sizeHint and paint must agree on insets, fonts and line
 * heights, because the text is drawn into the room that was measured. The playing mark is read
 * from the workbench's state at each paint.
 */
#include "ui/library/LibraryRows.h"

#include "base/Text.h"
#include "ui/kit/Painting.h"
#include "ui/kit/Symbols.h"
#include "ui/kit/TextBlock.h"
#include "ui/kit/Theme.h"
#include "ui/library/LibraryTexts.h"

#include <QAbstractItemView>

namespace orvane {
namespace {

constexpr TextStyle titleStyle{14, QFont::DemiBold};
constexpr int titleHeight = 21;
constexpr int lineHeight = 18;
constexpr int lineSpacing = 3;
// 9 + 21 + 3 + 18 + 9 = 60 pixels. paint also starts 9 pixels below the row's top, so a change of
// that margin has to be made there too.
constexpr int plainRowHeight = 9 + titleHeight + lineSpacing + lineHeight + 9;
constexpr int backgroundInset = 10;
constexpr int contentInset = 22;
constexpr int snippetLines = 2;
// Measuring a snippet lays out its text, so only the rows that show at once are measured; the rest get full room.
constexpr int measuredRows = 12;

// The scroll bar stands in the right inset, so that rows keep their shape when it appears.
QRect inset(const QStyleOptionViewItem& option, int amount) {
    // Takes the width from the widget, as option.rect may be narrower beside a scroll bar. For a
    // widget 300 wide and an amount of 22 the content is 256 wide.
    return {amount, option.rect.top(), option.widget->width() - 2 * amount, option.rect.height()};
}

} // namespace

void LibraryModel::assign(const LibraryItems& items, std::shared_ptr<const LibrarySearchResult> found) {
    const std::string_view query = found ? text::trim(found->query) : std::string_view();
    // Search results are compared by pointer, so a new result object counts as a change even if it
    // found the same.
    if (items == items_ && found == found_)
        return;
    // Rows count as the same if their ids match in order and there is no query before or after.
    // During a search the snippets, and with them the heights, may change although the ids do not,
    // so that takes the reset.
    const bool sameRows =
        query.empty() && query_.empty() && std::ranges::equal(items, items_, {}, &LibraryItem::id, &LibraryItem::id);
    // The begin call must come before items_ changes, as views expect the old rows until then.
    if (!sameRows)
        beginResetModel();
    items_ = items;
    query_ = query;
    found_ = std::move(found);
    // The cache is keyed by row number, which means nothing once the items or the search have
    // changed.
    snippets_.clear();
    if (sameRows)
        Q_EMIT dataChanged(index(0), index(rowCount() - 1));
    else
        endResetModel();
}

const std::optional<std::string>& LibraryModel::snippet(int row) const {
    // An empty entry is stored first, so a row without a snippet is also remembered and not looked
    // up again. The returned reference holds until the next assign, as a std::map does not move
    // its entries.
    const auto [entry, isNew] = snippets_.try_emplace(row);
    if (isNew && found_) {
        const auto excerpt = found_->excerpts.find(item(row).id());
        if (excerpt != found_->excerpts.end())
            entry->second = searchSnippet(item(row).recording, query_, excerpt->second);
    }
    return entry->second;
}

int LibraryModel::rowCount(const QModelIndex& parent) const {
    // A valid parent is a row, and rows in a flat list have no children.
    return parent.isValid() ? 0 : int(items_.size());
}

QVariant LibraryModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid())
        return {};
    const LibraryItem& shown = item(index.row());
    const std::string& title = shown.recording.title;
    switch (role) {
    case Qt::DisplayRole:
        return QString::fromStdString(title);
    case Qt::ToolTipRole:
        return plainTip(title + (shown.hasTranscript() ? " · 已转写" : ""));
    case Qt::AccessibleTextRole:
        // Asking for this text may work out the row's snippet, if painting or measuring has not
        // done so yet.
        return QString::fromStdString(fmt::format("{}，{}{}，{} {}", title, shown.local.isFavorite ? "已收藏，" : "",
                                                  rowDateText(shown), rowDurationText(shown),
                                                  snippet(index.row()).value_or("")));
    default:
        return {};
    }
}

LibraryRow::LibraryRow(const LibraryModel& model, const Workbench& workbench, QObject* parent)
    : QStyledItemDelegate(parent), model_(model), workbench_(workbench) {}

int LibraryRow::snippetHeight(int row, int width) const {
    const auto& snippet = model_.snippet(row);
    if (!snippet)
        return 0;
    // Rows 0 to 11 are measured. From row 12 on the snippet gets 3 + 2 * 18 = 39 pixels, so the
    // row is 99 high, and a snippet of one line leaves some room below it.
    if (row >= measuredRows)
        return lineSpacing + snippetLines * lineHeight;
    return lineSpacing + TextBlock({UiText(snippet)}, type::callout.font(), width, snippetLines).size().height();
}

QSize LibraryRow::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    // The width is left at 0, as painting takes it from the widget.
    return {0, plainRowHeight + snippetHeight(index.row(), inset(option, contentInset).width())};
}

void LibraryRow::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const LibraryItem& item = model_.item(index.row());
    const bool selected = option.state & QStyle::State_Selected;
    // The view uses one painter for many rows, so the font and pen set here must not carry over to
    // the next.
    painter->save();
    paintBackground(*painter, option, index);

    QRect line = inset(option, contentInset).adjusted(0, 9, 0, 0);
    line.setHeight(titleHeight);
    paintTitleLine(*painter, line, item, selected);

    // In a row that starts at 0 the title begins at 9, this line at 9 + 21 + 3 = 33 and a snippet
    // at 33 + 18 + 3 = 54.
    line = {line.left(), line.top() + titleHeight + lineSpacing, line.width(), lineHeight};
    painter->setFont(type::callout.font());
    painter->setPen((selected ? tone::selectedSecondaryInk : tone::tertiaryInk).color());
    painter->drawText(line, Qt::AlignVCenter, UiText(rowDateText(item)));
    painter->drawText(line, Qt::AlignVCenter | Qt::AlignRight, UiText(rowDurationText(item)));

    // Font, width and line limit must be those of snippetHeight, or the text would not fit the
    // room reserved for it.
    if (const auto& snippet = model_.snippet(index.row()))
        TextBlock(markedText(*snippet, model_.query(), theme().palette(), {}, selected), type::callout.font(),
                  line.width(), snippetLines)
            .draw(*painter, line.topLeft() + QPoint(0, lineHeight + lineSpacing),
                  (selected ? tone::selectedSecondaryInk : tone::secondaryInk).color());
    painter->restore();
}

void LibraryRow::paintBackground(QPainter& painter, const QStyleOptionViewItem& option,
                                 const QModelIndex& index) const {
    // One pixel off the top and bottom leaves a gap of two between the fills of neighbouring rows.
    const QRect area = inset(option, backgroundInset).adjusted(0, 1, 0, -1);
    const QModelIndex next = index.siblingAtRow(index.row() + 1);
    const auto* view = static_cast<const QAbstractItemView*>(option.widget);
    // At most one of the three is drawn: selection before hover before hairline. The hairline is
    // left out under the last row and above a selected one, whose fill already marks the edge.
    if (option.state & QStyle::State_Selected) {
        drawSelection(painter, area);
    } else if (option.state & QStyle::State_MouseOver && view->underMouse()) {
        fillRounded(painter, area, 10, tone::ink.color(0.04));
    } else if (next.isValid() && !view->selectionModel()->isSelected(next)) {
        const QRect content = inset(option, contentInset);
        painter.fillRect(content.left(), content.bottom(), content.width(), 1, tone::subtleSeparator.color());
    }
    if (option.state & QStyle::State_HasFocus && hasKeyboardFocus(view))
        drawFocusRing(painter, area, 10);
}

void LibraryRow::paintTitleLine(QPainter& painter, QRect line, const LibraryItem& item, bool selected) const {
    constexpr int markWidth = 15;
    constexpr int starWidth = 13;
    constexpr int spacing = 6;
    if (workbench_.context.browser.selectedID() == item.id() &&
        workbench_.state.player() != WindowState::Player::unavailable) {
        paintPlayingMark(painter, line.adjusted(line.width() - markWidth, 0, 0, 0));
        line.setRight(line.right() - markWidth - spacing);
    }
    const TextBlock title(markedText(item.recording.title, model_.query(), theme().palette(), {}, selected),
                          titleStyle.font(), line.width() - (item.local.isFavorite ? starWidth + spacing : 0), 1);
    // The star follows the end of the text as laid out, so it stands right behind a short title
    // and still has room behind one that is cut off.
    title.draw(painter, line.topLeft(), tone::ink.color());
    if (item.local.isFavorite)
        drawSymbol(painter, "star.fill",
                   QRect(line.left() + title.size().width() + spacing, line.top(), starWidth, line.height()), 10,
                   tone::favorite.color());
}

void LibraryRow::paintPlayingMark(QPainter& painter, const QRectF& area) const {
    constexpr std::array heights{5, 11, 15, 8, 4};
    const bool moving = workbench_.state.player() == WindowState::Player::playing && !theme().reduceMotion();
    for (int bar = 0; bar < std::ssize(heights); ++bar) {
        const double height = heights[std::size_t(bar)];
        // While playing, one bar is at full strength: step 7 gives 7 % 5 = 2, the third bar. At
        // rest all five are.
        const bool lit = !moving || bar == playingStep_ % std::ssize(heights);
        // Bars 2 wide at every third pixel span 4 * 3 + 2 = 14, which fits the 15 pixels of the
        // mark. Each is centred on the line's middle.
        fillRounded(painter, {area.left() + bar * 3, area.center().y() - height / 2, 2, height}, fullyRound,
                    tone::accent.color(lit ? 1 : 0.4));
    }
}

} // namespace orvane
