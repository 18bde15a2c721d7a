/*
 * Shows the models of an open ModelList in a popover: search field, filter, results and a switch
 * between presets and the provider's list. The widgets pass input to the ModelList and update when
 * it announces a change; its matches go into ModelRows, which the view, the delegate and the
 * footer read. The search field keeps the keyboard, and moves and confirms the selection in the
 * list below. Choosing closes the popover first and then reports the id.
 */
#include "ui/providers/ModelPicker.h"

#include <QListView>
#include <QStyledItemDelegate>

namespace orvane {

class ModelRows : public QAbstractListModel {
public:
    using QAbstractListModel::QAbstractListModel;

    // Announcements of the ModelList end here. A reset makes the view drop its current row, so it
    // is spared when the models are the same.
    void assign(std::vector<ModelItemPreset> models) {
        if (models == models_)
            return;
        beginResetModel();
        models_ = std::move(models);
        endResetModel();
    }

    // Needs a valid index: row -1 turns into a huge position, and at() throws.
    const ModelItemPreset& at(const QModelIndex& index) const { return models_.at(std::size_t(index.row())); }
    int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : int(models_.size()); }

    QVariant data(const QModelIndex& index, int role) const override {
        if (role == Qt::DisplayRole)
            return QString::fromStdString(at(index).displayName);
        return role == Qt::ToolTipRole ? plainTip(at(index).modelID) : QVariant();
    }

private:
    std::vector<ModelItemPreset> models_;
};

namespace {

constexpr QSize pickerSize{390, 378};
constexpr int pickerPadding = 16;

class ModelRow : public QStyledItemDelegate {
public:
    ModelRow(const ModelRows& rows, std::string current, QObject* parent)
        : QStyledItemDelegate(parent), rows_(rows), current_(std::move(current)) {}

    // A row with an id line is 2 * 7 + 19 + 16 = 49 high, one without it 33. The width of 0 leaves
    // it to the view to stretch the rows.
    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const override {
        return {0, 2 * inset + nameHeight + (showsId(rows_.at(index)) ? idHeight : 0)};
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        const ModelItemPreset& model = rows_.at(index);
        const QRect area = option.rect;
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        if (option.state & (QStyle::State_Selected | QStyle::State_MouseOver))
            fillRounded(*painter, area, controlRadius, tone::accentWash.color());
        painter->fillRect(area.left() + inset, area.bottom(), area.width() - 2 * inset, 1,
                          tone::subtleSeparator.color());
        // The strip of 30 at the right is kept free for the check mark: a row 358 wide leaves 358
        // - 7 - 30 = 321 for the text.
        const QRect name(area.left() + inset, area.top() + inset, area.width() - inset - markWidth, nameHeight);
        drawLine(*painter, name, model.displayName, type::body, tone::ink);
        // QRect::bottom() is the last pixel inside, so the id starts one below: a name from 7 to
        // 25 puts it at 26.
        if (showsId(model))
            drawLine(*painter, {name.left(), name.bottom() + 1, name.width(), idHeight}, model.modelID,
                     {11, QFont::Normal, true}, tone::secondaryInk);
        if (model.modelID == current_)
            drawSymbol(*painter, "checkmark", area.adjusted(area.width() - markWidth, 0, 0, 0), 12,
                       tone::accent.color());
        painter->restore();
    }

private:
    static constexpr int inset = 7;
    static constexpr int nameHeight = 19;
    static constexpr int idHeight = 16;
    static constexpr int markWidth = 30;

    static bool showsId(const ModelItemPreset& model) { return model.displayName != model.modelID; }

    static void drawLine(QPainter& painter, const QRect& area, const UiText& text, TextStyle style, Tone tone) {
        // The font is set first, because fontMetrics() measures with the painter's current one.
        // Cutting in the middle keeps both ends of a long id readable.
        painter.setFont(style.font());
        painter.setPen(tone.color());
        painter.drawText(area, Qt::AlignVCenter, painter.fontMetrics().elidedText(text, Qt::ElideMiddle, area.width()));
    }

    const ModelRows& rows_;
    const std::string current_;
};

} // namespace

ModelPicker::ModelPicker(QWidget* anchor, ModelList& models, const std::string& current,
                         std::function<void(std::string)> onChoose)
    : Popover(anchor, pickerSize.width()),
      models_(models),
      onChoose_(std::move(onChoose)),
      rows_(new ModelRows(this)),
      list_(new QListView) {
    auto* endpoint =
        (new Label(models.endpoint().value_or("请先填写有效的服务地址"), type::caption, tone::secondaryInk))->lines(2);
    setTip(endpoint, models.endpoint());
    auto* issue = caption();
    QWidget* content =
        box(column(10, {column(2, {header(), endpoint}), searchRow(), issue, grow(results(current)), footer()}));
    // 378 less 16 above and below leaves 346; the results take what the other rows do not use, so
    // the content keeps its height while those come and go.
    content->setFixedHeight(pickerSize.height() - 2 * pickerPadding);
    setLayout(column(0, {content}, padding(pickerPadding)));
    setAccessibleName("模型列表");
    // Works only after setLayout(), which makes the content, and with it the search field, a
    // descendant of the popover.
    findChild<QLineEdit*>()->setFocus();
    observe(this, {&models}, [this, issue] {
        issue->showText(models_.issue());
        if (!models_.isOpen())
            close();
    });
}

QLayout* ModelPicker::header() {
    auto* title = new Label({}, type::headline);
    auto* cancel = new IconButton("xmark.circle", "取消", [this] { models_.cancelFetch(); }, 24, 13);
    cancel->tip("取消获取");
    auto* reload = new IconButton("arrow.clockwise", "刷新列表", [this] { models_.fetch(); }, 24, 13);
    reload->tip("刷新模型列表");
    QWidget* progress = box(row(6, {new Spinner(14), caption("正在获取模型…"), cancel}));
    auto* noKey = caption("当前服务无可用 API Key");
    observe(this, {&models_}, [=, this] {
        title->setText(models_.showsPresets() ? "内置预设" : "服务商模型");
        setShown(progress, models_.isFetching());
        setShown(reload, !models_.isFetching() && models_.canRefresh());
        reload->setEnabled(!models_.settingsBusy());
        // Without an endpoint the line under the title already asks for an address, so a missing
        // key is not mentioned.
        setShown(noKey, !models_.canRefresh() && models_.endpoint());
    });
    auto* line = row(6, {title, stretch, progress, reload, noKey});
    // Holds the height of the buttons, so the header does not jump while they are hidden.
    line->addStrut(24);
    return line;
}

QLayout* ModelPicker::searchRow() {
    auto* search =
        new TextField("搜索名称或模型 ID", [this](std::string query) { models_.setQuery(std::move(query)); });
    search->onKey(Qt::Key_Down, [this] { return moveSelection(1), true; });
    search->onKey(Qt::Key_Up, [this] { return moveSelection(-1), true; });
    search->onKey(Qt::Key_Return, [this] { return choose(list_->currentIndex()), true; });
    QCheckBox* showAll = checkBox("全部模型", [this](bool on) { models_.setShowAll(on); });
    observe(this, {&models_}, [=, this] {
        search->setValue(models_.query());
        showAll->setChecked(models_.showAll());
        setShown(showAll, models_.offersFilter());
    });
    return row(10, {grow(search), showAll});
}

QWidget* ModelPicker::results(const std::string& current) {
    list_->setAccessibleName("模型");
    list_->setModel(rows_);
    list_->setItemDelegate(new ModelRow(*rows_, current, list_));
    list_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    list_->setFocusPolicy(Qt::NoFocus); // The search field steers it.
    list_->viewport()->setAttribute(Qt::WA_Hover);
    makeTransparent(list_);
    connect(list_, &QListView::clicked, this, &ModelPicker::choose);
    auto* placeholder = (new Label({}, type::body, tone::secondaryInk))->centered();
    placeholder->setContentsMargins(padding(0, 36));
    observe(this, {&models_}, [this, placeholder] {
        rows_->assign(models_.matches());
        placeholder->setText(models_.hasFetched() || !models_.query().empty() ? "没有匹配的模型" : "无内置预设");
        setShown(placeholder, rows_->rowCount() == 0 && !models_.isFetching());
    });
    return box(column(0, {divider(), placeholder, grow(list_)}));
}

QWidget* ModelPicker::footer() {
    auto* count = caption();
    auto* source = (new Button({}, Button::Role::link, [this] { models_.switchSource(); }))->textStyle(type::callout);
    QWidget* line = box(row(8, {count, stretch, source}));
    observe(this, {&models_}, [=, this] {
        // Counts the rows that the observer in results() has filled in; the constructor calls
        // results() before footer(), so that observer is registered first.
        count->setText(fmt::format("{} 个匹配", rows_->rowCount()));
        source->setText(models_.showsPresets() ? "查看服务商模型" : "查看内置预设");
        setShown(line, models_.hasFetched());
    });
    return line;
}

// Stops at both ends, since index() is invalid beyond them. With no current row, row() is -1: Down
// goes to 0, the first row, and Up to -2, which changes nothing.
void ModelPicker::moveSelection(int step) {
    if (const QModelIndex next = rows_->index(list_->currentIndex().row() + step); next.isValid())
        list_->setCurrentIndex(next);
}

void ModelPicker::choose(const QModelIndex& index) {
    if (!index.isValid())
        return;
    // A copy, because close() also closes the ModelList, and rows_ may be refilled before the id
    // is passed on.
    const std::string id = rows_->at(index).modelID;
    close();
    onChoose_(id);
}

// A close() from whatever side comes through here, so the ModelList does not stay open behind the
// popover.
void ModelPicker::closeEvent(QCloseEvent*) {
    models_.close();
}

} // namespace orvane
