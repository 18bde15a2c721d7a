/*
 * Answers Qt's questions about how large a control is, where its parts lie and how it is painted,
 * and leaves whatever it does not handle to the Fusion style underneath. The three depend on one
 * another: room added in sizeFromContents() is taken off again in subElementRect() or
 * subControlRect(), and drawComplexControl() hands those same rectangles to the functions in
 * style::. No control's state is kept between calls; the look comes from the option and, in a few
 * cases, from the widget's class.
 */
#include "ui/kit/Style.h"

#include "ui/kit/StyleParts.h"
#include "ui/kit/Widgets.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QMenu>
#include <QScrollBar>

namespace orvane {
namespace {

// Added twice to a framed line edit's width and taken off again for its contents: text 100 wide
// gives a field of 114, whose contents are 100 wide again.
constexpr int fieldInset = 7;
// Both the arrow's own width and the strip that the combo box's text must keep clear of.
constexpr int comboArrowWidth = 26;

// Prepares the painter as the functions of StyleParts.h expect it, and restores it.
class PartPainter {
public:
    // Used as a temporary in a drawing call, so it lives until that call has returned and the
    // painter is restored straight after.
    PartPainter(QPainter* painter, const QStyleOption* option) : painter_(*painter) {
        painter_.save();
        painter_.setRenderHint(QPainter::Antialiasing);
        // Multiplies instead of setting, so that a painter which is already translucent stays so.
        if (!(option->state & QStyle::State_Enabled))
            painter_.setOpacity(painter_.opacity() * disabledOpacity);
    }
    // A copy would restore the painter a second time for a single save.
    PartPainter(const PartPainter&) = delete;
    ~PartPainter() { painter_.restore(); }

    operator QPainter&() const { return painter_; }

private:
    QPainter& painter_;
};

// False for a frameless line edit, such as the one inside a spin box, where the outer control
// draws the field. Such an edit gets no extra size, no inset and no face.
bool hasFrame(const QStyleOption* option) {
    const auto* frame = qstyleoption_cast<const QStyleOptionFrame*>(option);
    return frame && frame->lineWidth > 0;
}

} // namespace

Style::Style() : QProxyStyle("Fusion") {}

// The base goes first, so that the attribute cleared below is not set again by it. A scroll bar
// paints just its handle; if it still claimed to paint every pixel, Qt would not draw the
// background around the handle.
void Style::polish(QWidget* widget) {
    QProxyStyle::polish(widget);
    if (qobject_cast<QMenu*>(widget))
        roundCorners(widget);
    if (qobject_cast<QScrollBar*>(widget))
        widget->setAttribute(Qt::WA_OpaquePaintEvent, false);
}

// A metric that is not in the table goes to Fusion. Several entries fit numbers in StyleParts.cpp:
// the slider's 18 leaves a pixel around its knob of 16, and the scroll bar's 10 becomes a handle 6
// thick after an inset of 2 on both sides.
int Style::pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const {
    static const std::map<PixelMetric, int> metrics{{PM_IndicatorWidth, 17},
                                                    {PM_IndicatorHeight, 17},
                                                    {PM_ExclusiveIndicatorWidth, 17},
                                                    {PM_ExclusiveIndicatorHeight, 17},
                                                    {PM_CheckBoxLabelSpacing, 10},
                                                    {PM_RadioButtonLabelSpacing, 10},
                                                    {PM_ScrollBarExtent, 10},
                                                    {PM_ScrollBarSliderMin, 32},
                                                    {PM_SliderLength, 18},
                                                    {PM_SliderThickness, 18},
                                                    {PM_MenuHMargin, 5},
                                                    {PM_MenuVMargin, 5},
                                                    {PM_MenuPanelWidth, 0},
                                                    {PM_MenuBarHMargin, 8},
                                                    {PM_MenuBarVMargin, 3},
                                                    {PM_MenuBarItemSpacing, 0},
                                                    {PM_MenuBarPanelWidth, 0},
                                                    {PM_ToolTipLabelFrameWidth, 5},
                                                    {PM_SmallIconSize, 16},
                                                    {PM_SplitterWidth, 1}};
    if (metric == PM_DefaultFrameWidth && qobject_cast<const QAbstractScrollArea*>(widget))
        return 4; // Keeps the square viewport inside the round frame.
    const auto found = metrics.find(metric);
    return found != metrics.end() ? found->second : QProxyStyle::pixelMetric(metric, option, widget);
}

// Section support lets a menu separator carry a title, which the menu drawing relies on. With the
// two absolute position hints, a left click on a bar or slider brings the handle to the pointer
// instead of moving it by a page.
int Style::styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                     QStyleHintReturn* result) const {
    switch (hint) {
    case SH_Menu_SupportsSections:
    case SH_ScrollBar_LeftClickAbsolutePosition:
        return true;
    case SH_EtchDisabledText:
    case SH_UnderlineShortcut:
    case SH_DialogButtonBox_ButtonsHaveIcons:
    case SH_ItemView_ActivateItemOnSingleClick:
        return false;
    case SH_Slider_AbsoluteSetButtons:
        return Qt::LeftButton;
    default:
        return QProxyStyle::styleHint(hint, option, widget, result);
    }
}

// Heights are mostly fixed, so the height of the contents counts just for line edits and for what
// Fusion measures. A push button with contents 30 wide gets the minimum of 72, and one with
// contents 60 wide gets 88.
QSize Style::sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& contents,
                              const QWidget* widget) const {
    switch (type) {
    case CT_MenuItem:
        // The size passed in is ignored here, because the title and the detail have to be measured
        // separately.
        if (const auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(option))
            return style::menuItemSize(*item);
        break;
    case CT_MenuBarItem:
        return {contents.width() + 18, 24};
    case CT_PushButton:
        return {std::max(72, contents.width() + 28), controlHeight};
    case CT_ComboBox:
        return {contents.width() + fieldInset + comboArrowWidth + 10, controlHeight};
    case CT_SpinBox:
        // The 20 is the column of the step buttons, and subControlRect() takes the same 20 off the
        // edit field.
        return {contents.width() + 2 * fieldInset + 20, controlHeight};
    case CT_LineEdit:
        return hasFrame(option) ? QSize(contents.width() + 2 * fieldInset, std::max(contents.height(), controlHeight))
                                : contents;
    case CT_ProgressBar:
        return {contents.width(), 10};
    default:
        break;
    }
    return QProxyStyle::sizeFromContents(type, option, contents, widget);
}

QRect Style::subElementRect(SubElement element, const QStyleOption* option, const QWidget* widget) const {
    if (element == SE_LineEditContents && hasFrame(option))
        return option->rect.adjusted(fieldInset, 0, -fieldInset, 0);
    return QProxyStyle::subElementRect(element, option, widget);
}

// These rectangles serve painting and mouse hits alike, so a change here moves what can be clicked
// as well as what is seen.
QRect Style::subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl part,
                            const QWidget* widget) const {
    const QRect area = option->rect;
    if (control == CC_ComboBox && part == SC_ComboBoxArrow)
        return area.adjusted(area.width() - comboArrowWidth, 0, 0, 0);
    if (control == CC_ComboBox && part == SC_ComboBoxEditField)
        return area.adjusted(fieldInset + 2, 2, -comboArrowWidth, -2);
    if (control == CC_SpinBox && part == SC_SpinBoxEditField)
        return area.adjusted(fieldInset, 2, -20, -2);
    const auto* bar = qstyleoption_cast<const QStyleOptionSlider*>(option);
    if (control != CC_ScrollBar || !bar)
        return QProxyStyle::subControlRect(control, option, part, widget);

    // Our bars have no arrows: lay out a longer one whose arrows fall outside.
    if (part == SC_ScrollBarAddLine || part == SC_ScrollBarSubLine)
        return {};
    // A horizontal bar 200 long with an extent of 10 is laid out as 220. Its groove then runs from
    // 10 to 210, and the shift back by one arrow puts it at 0 to 200, the full length of the real
    // bar.
    const int extent = pixelMetric(PM_ScrollBarExtent, option, widget);
    const QPoint arrow = bar->orientation == Qt::Horizontal ? QPoint(extent, 0) : QPoint(0, extent);
    // The option is const and still describes the real bar, so the lengthened rectangle goes into
    // a copy.
    QStyleOptionSlider longer = *bar;
    longer.rect.setBottomRight(area.bottomRight() + 2 * arrow);
    return QProxyStyle::subControlRect(control, &longer, part, widget).translated(-arrow);
}

void Style::drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                          const QWidget* widget) const {
    switch (element) {
    case PE_PanelButtonCommand:
        return style::drawButton(PartPainter(painter, option), *option);
    case PE_PanelLineEdit:
        if (hasFrame(option))
            style::drawField(PartPainter(painter, option), *option);
        return;
    case PE_Frame:
        return style::drawField(PartPainter(painter, option), *option);
    case PE_IndicatorCheckBox:
    case PE_IndicatorItemViewItemCheck:
        return style::drawCheckBox(PartPainter(painter, option), *option);
    case PE_IndicatorRadioButton:
        return style::drawRadioButton(PartPainter(painter, option), *option);
    case PE_PanelMenu:
        // Just a QMenu has had its window corners rounded in polish(); any other popup keeps
        // square ones to match its window.
        return drawPopup(*painter, option->rect, qobject_cast<const QMenu*>(widget) ? popupRadius : 0);
    case PE_PanelTipLabel:
        return drawPopup(*painter, option->rect, 0);
    case PE_PanelItemViewItem:
        if (option->state & State_Selected)
            drawSelection(*painter, option->rect, controlRadius);
        return;
    // Drawn as nothing, to keep Fusion's versions out. The focus, for one, is already shown by the
    // functions in style::, and a second mark would lie over it.
    case PE_PanelItemViewRow:
    case PE_PanelScrollAreaCorner:
    case PE_FrameFocusRect:
    case PE_FrameMenu:
        return;
    default:
        QProxyStyle::drawPrimitive(element, option, painter, widget);
    }
}

void Style::drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                        const QWidget* widget) const {
    const auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(option);
    const auto* progress = qstyleoption_cast<const QStyleOptionProgressBar*>(option);
    if (element == CE_MenuItem && item) {
        // The rows of a combo box's list also arrive as menu items. drawMenuItem() paints no
        // background for an unselected row, so the face goes down first, and before PartPainter,
        // which would dim it for a disabled row.
        if (qobject_cast<const QComboBox*>(widget))
            painter->fillRect(option->rect, tone::popupFace.color());
        style::drawMenuItem(PartPainter(painter, option), *item, widget);
    } else if (element == CE_MenuBarItem && item) {
        style::drawMenuBarItem(PartPainter(painter, option), *item);
    } else if (element == CE_ProgressBar && progress) {
        // Takes over the whole bar, so Fusion's groove, contents and percentage text are not
        // drawn.
        style::drawProgressBar(PartPainter(painter, option), *progress);
    } else if (element == CE_Splitter) {
        // The splitter is one pixel wide by pixelMetric(), so filling it gives a hairline.
        painter->fillRect(option->rect, tone::subtleSeparator.color());
    } else if (element != CE_MenuBarEmptyArea && element != CE_MenuEmptyArea) {
        QProxyStyle::drawControl(element, option, painter, widget);
    }
}

// The order and the extra checks matter: combo and spin boxes are known by their option type
// alone, but scroll bars, sliders and dials share one type and need `control` as well. Dials and
// vertical sliders go to Fusion.
void Style::drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                               const QWidget* widget) const {
    const auto part = [&](SubControl which) { return subControlRect(control, option, which, widget); };
    const auto* slider = qstyleoption_cast<const QStyleOptionSlider*>(option);
    if (const auto* combo = qstyleoption_cast<const QStyleOptionComboBox*>(option))
        style::drawComboBox(PartPainter(painter, option), *combo, part(SC_ComboBoxArrow));
    else if (const auto* spin = qstyleoption_cast<const QStyleOptionSpinBox*>(option))
        style::drawSpinBox(PartPainter(painter, option), *spin, part(SC_SpinBoxUp), part(SC_SpinBoxDown));
    else if (control == CC_ScrollBar && slider)
        style::drawScrollBar(PartPainter(painter, option), *slider, part(SC_ScrollBarSlider));
    else if (control == CC_Slider && slider && slider->orientation == Qt::Horizontal)
        style::drawSlider(PartPainter(painter, option), *slider, part(SC_SliderHandle));
    else
        QProxyStyle::drawComplexControl(control, option, painter, widget);
}

} // namespace orvane
