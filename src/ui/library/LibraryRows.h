#pragma once

#include "ui/shell/Workbench.h"

#include <QAbstractListModel>
#include <QStyledItemDelegate>

namespace orvane {

// The visible recordings, as the browser last had them.
class LibraryModel : public QAbstractListModel {
public:
    using QAbstractListModel::QAbstractListModel;

    // Resets only when the rows or their heights may differ, so that scrolling and the keyboard's place survive.
    // `found` is the search that the items are the result of; null when they are not.
    void assign(const LibraryItems& items, std::shared_ptr<const LibrarySearchResult> found);

    const LibraryItem& item(int row) const { return *items_.at(std::size_t(row)); }
    const std::string& query() const { return query_; }
    // Found when first asked for.
    const std::optional<std::string>& snippet(int row) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

private:
    LibraryItems items_;
    std::shared_ptr<const LibrarySearchResult> found_;
    std::string query_;
    mutable std::map<int, std::optional<std::string>> snippets_;
};

// Draws a recording: title, date and length, and during a search the transcript around the hit.
class LibraryRow : public QStyledItemDelegate {
public:
    LibraryRow(const LibraryModel& model, const Workbench& workbench, QObject* parent);

    // Moves the playing mark on by one step.
    void advancePlayingMark() { ++playingStep_; }

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    int snippetHeight(int row, int width) const;
    void paintBackground(QPainter& painter, const QStyleOptionViewItem& option, const QModelIndex& index) const;
    void paintTitleLine(QPainter& painter, QRect line, const LibraryItem& item, bool selected) const;
    void paintPlayingMark(QPainter& painter, const QRectF& area) const;

    const LibraryModel& model_;
    const Workbench& workbench_;
    int playingStep_ = 0;
};

} // namespace orvane
