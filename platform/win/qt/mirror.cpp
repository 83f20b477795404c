/*
 * Shows the model's windows as Qt widgets and carries the user's input back to the model. kind_of
 * picks a widget kind from a window's class and style, make_widget builds the widget and sets an
 * InputFilter on it, and update_contents copies the model's state into it. update_contents must
 * come after make_widget, because it casts mirror.widget by mirror.kind. Keys and most clicks go
 * through the filter to the input functions; combo boxes, scroll bars and sliders let Qt work the
 * mouse and report through their signals.
 */
#include "platform/win/qt/mirror.h"

#include "platform/win/gdi/gdi.h"
#include "platform/win/gdi/surfaces.h"
#include "platform/win/text.h"
#include "platform/win/win.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QGroupBox>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMdiArea>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QHeaderView>
#include <QSizeGrip>
#include <QTableWidget>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QSlider>
#include <QTextEdit>

namespace win {

using Kind = QtView::Mirror::Kind;

namespace {

// The items of an owner-drawn combo box whose items are only data (colour lists) as their
// owner draws them, one picture an item, shown as the items' icons.
void show_owner_drawn(QComboBox* combo, HWND window, int count)
{
    // Room for the drop-down arrow and a small margin is taken off: a combo 200 wide with a
    // 16-pixel arrow leaves 176. The lower bounds here and for the height keep the bitmap's size
    // positive when the combo is still tiny or the message answers with an error.
    const int width = std::max(8, combo->width() - GetSystemMetrics(SM_CXVSCROLL) - 8);
    const int height = std::max(4, static_cast<int>(SendMessage(window, CB_GETITEMHEIGHT, 0, 0)));
    // Drawn again only when the items or the size change.
    QList<QVariant> key {width, height};
    // The key is the size followed by each item's data, so three items make a list of five values.
    // A changed number of items changes its length and so also forces a redraw.
    for (int i = 0; i < count; ++i)
        key.append(QVariant::fromValue<qulonglong>(SendMessage(window, CB_GETITEMDATA, static_cast<WPARAM>(i), 0)));
    // The key of the last drawing is kept on the combo itself as a dynamic property, so it lives
    // as long as the pictures it describes. A combo without the property compares unequal and is
    // filled.
    if (combo->property("kelora_items") != QVariant(key)) {
        combo->setProperty("kelora_items", QVariant(key));
        // Clearing and refilling moves the current index, which would otherwise send signals as if
        // something had been chosen.
        QSignalBlocker quiet(combo);
        combo->clear();
        combo->setIconSize(QSize(width, height));
        for (int i = 0; i < count; ++i) {
            const HDC dc = CreateCompatibleDC(nullptr);
            const HBITMAP picture = CreateBitmap(width, height, 1, 32, nullptr);
            const HBITMAP previous = SelectObject(dc, picture);
            // A bitmap made without bits has undefined contents, and the owner need not paint the
            // whole rectangle.
            PatBlt(dc, 0, 0, width, height, WHITENESS);
            ComboBox_DrawItem(window, i, dc, RECT {0, 0, width, height}, 0);
            // The picture is read while the bitmap is still selected into the DC. The previous
            // bitmap goes back in before the deletes, since a bitmap must not be deleted while a
            // DC holds it.
            const std::optional<QImage> image = image_of_dc(dc);
            SelectObject(dc, previous);
            DeleteObject(picture);
            DeleteDC(dc);
            // An item without a picture still gets an entry with an empty icon, so that row
            // numbers keep matching the model's indexes.
            combo->addItem(image ? QIcon(QPixmap::fromImage(*image)) : QIcon(), QString());
        }
    }
    // The first blocker ended with the block above, so the index needs its own. With nothing
    // selected CB_GETCURSEL answers -1, which Qt also takes as no current item.
    QSignalBlocker quiet(combo);
    combo->setCurrentIndex(static_cast<int>(SendMessage(window, CB_GETCURSEL, 0, 0)));
}

// A grid control as a table: the model's cells, widths and heights, the fixed cells grey and
// the focus cell marked.
void show_grid(QTableWidget* table, HWND grid)
{
    const int rows = Grid_GetRowCount(grid);
    const int columns = Grid_GetColumnCount(grid);
    const int fixed_rows = Grid_GetFixedRows(grid);
    const int fixed_columns = Grid_GetFixedColumns(grid);
    const int focus_row = Grid_GetFocusRow(grid);
    const int focus_column = Grid_GetFocusColumn(grid);
    table->setRowCount(rows);
    table->setColumnCount(columns);
    const int first_shown = Grid_GetFirstColumn(grid);
    for (int column = 0; column < columns; ++column) {
        table->setColumnWidth(column, Grid_GetColumnWidth(grid, column));
        // Horizontal scrolling is shown by hiding the columns between the fixed ones and the first
        // shown one. With one fixed column and column 4 shown first, columns 1, 2 and 3 are hidden
        // and column 0 stays.
        table->setColumnHidden(column, column >= fixed_columns && column < first_shown);
    }
    for (int row = 0; row < rows; ++row) {
        table->setRowHeight(row, Grid_GetRowHeight(grid, row));
        for (int column = 0; column < columns; ++column) {
            QTableWidgetItem* item = table->item(row, column);
            // Cells are made at first need and used again on later updates; setItem gives the
            // table ownership. Being only enabled, a cell can be neither selected nor edited by
            // Qt, so the model alone decides both.
            if (!item) {
                item = new QTableWidgetItem;
                item->setFlags(Qt::ItemIsEnabled);
                table->setItem(row, column, item);
            }
            item->setText(to_qstring(Grid_GetText(grid, row, column)));
            const UINT format = Grid_GetFormat(grid, row, column);
            // Left alignment has no bit of its own to test, so it is what remains when neither the
            // centre nor the right bit is set.
            item->setTextAlignment(Qt::AlignVCenter
                | ((format & DT_CENTER)      ? Qt::AlignHCenter
                        : (format & DT_RIGHT) ? Qt::AlignRight
                                              : Qt::AlignLeft));
            const bool fixed = row < fixed_rows || column < fixed_columns;
            const bool focus = row == focus_row && column == focus_column;
            // Fixed wins over focus: a focus cell that lies in a fixed row or column stays grey.
            item->setBackground(fixed ? QColor(192, 192, 192) : focus ? QColor(204, 224, 255) : QColor(Qt::white));
            item->setForeground(QColor(Qt::black));
        }
    }
}

// A window of the program's own class: its picture, as its painting left it.
class SurfaceWidget : public QWidget {
public:
    // The picture function is asked at each paint, so the widget keeps no copy that could grow
    // old. Mouse tracking makes Qt report moves with no button held, which the model needs as
    // WM_MOUSEMOVE.
    SurfaceWidget(QWidget* parent, std::function<std::optional<QImage>()> picture)
        : QWidget(parent)
        , picture_(std::move(picture))
    {
        setMouseTracking(true);
        setAttribute(Qt::WA_OpaquePaintEvent);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        // With WA_OpaquePaintEvent set Qt does not clear the background, so all of the widget must
        // be painted here. The white shows where the picture is smaller than the widget or when
        // there is none.
        painter.fillRect(rect(), Qt::white);
        if (const auto image = picture_())
            painter.drawImage(0, 0, *image);
    }

private:
    std::function<std::optional<QImage>()> picture_;
};

// Letters and digits have their upper-case ASCII codes as virtual keys, so Qt::Key_C gives 'A' +
// 2, which is 'C'. Zero means no counterpart; InputFilter::key then passes no key on but still
// consumes the event.
UINT virtual_key(int key)
{
    if (key >= Qt::Key_A && key <= Qt::Key_Z)
        return static_cast<UINT>('A' + (key - Qt::Key_A));
    if (key >= Qt::Key_0 && key <= Qt::Key_9)
        return static_cast<UINT>('0' + (key - Qt::Key_0));
    if (key >= Qt::Key_F1 && key <= Qt::Key_F12)
        return VK_F1 + static_cast<UINT>(key - Qt::Key_F1);
    switch (key) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return VK_RETURN;
    case Qt::Key_Escape:
        return VK_ESCAPE;
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
        return VK_TAB;
    case Qt::Key_Backspace:
        return VK_BACK;
    case Qt::Key_Delete:
        return VK_DELETE;
    case Qt::Key_Insert:
        return VK_INSERT;
    case Qt::Key_Home:
        return VK_HOME;
    case Qt::Key_End:
        return VK_END;
    case Qt::Key_PageUp:
        return VK_PRIOR;
    case Qt::Key_PageDown:
        return VK_NEXT;
    case Qt::Key_Left:
        return VK_LEFT;
    case Qt::Key_Up:
        return VK_UP;
    case Qt::Key_Right:
        return VK_RIGHT;
    case Qt::Key_Down:
        return VK_DOWN;
    case Qt::Key_Shift:
        return VK_SHIFT;
    case Qt::Key_Control:
        return VK_CONTROL;
    case Qt::Key_Alt:
        return VK_MENU;
    case Qt::Key_Space:
        return VK_SPACE;
    default:
        return 0;
    }
}

// The platform numbers down, up and double-click in a row for the left button, then the same three
// for the right and for the middle one, hence the steps of 3 and 6. A right release is
// WM_LBUTTONUP + 3, which is WM_RBUTTONUP. A move ignores the button.
UINT mouse_message(QEvent::Type type, Qt::MouseButton button)
{
    const int offset = button == Qt::RightButton ? 3 : button == Qt::MiddleButton ? 6 : 0;
    switch (type) {
    case QEvent::MouseButtonPress:
        return WM_LBUTTONDOWN + static_cast<UINT>(offset);
    case QEvent::MouseButtonRelease:
        return WM_LBUTTONUP + static_cast<UINT>(offset);
    case QEvent::MouseButtonDblClick:
        return WM_LBUTTONDBLCLK + static_cast<UINT>(offset);
    default:
        return WM_MOUSEMOVE;
    }
}

// Turns the user's keys and clicks on a widget into the model's input, and keeps them from
// the widget itself: the widget changes only when the model does.
class InputFilter : public QObject {
public:
    // Copies what it needs out of the mirror, so it does not depend on the mirror staying in
    // place, but it keeps a reference to the view, which must outlive it. As a child of the outer
    // widget it is deleted with it.
    InputFilter(QtView& view, QtView::Mirror& mirror, QWidget* outer)
        : QObject(outer)
        , view_(view)
        , window_(mirror.window)
        , kind_(mirror.kind)
        , top_level_(mirror.top_level)
        , outer_(outer)
    {
    }

protected:
    // Returning true stops the event before the widget sees it. The filter sits on the outer
    // widget and also on its viewport or line edit, so watched may be any of these. Wheel events
    // are dropped without reaching the model.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        switch (event->type()) {
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
            return key(static_cast<QKeyEvent*>(event));
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove:
            return mouse(watched, static_cast<QMouseEvent*>(event));
        case QEvent::Wheel:
            return true;
        case QEvent::Close:
            if (watched == outer_ && top_level_) {
                // The close is posted, not sent, so the model handles it from its message loop and
                // not inside Qt's close event. A close event starts out accepted and Qt would hide
                // the widget, so it is ignored here and the window stays until the model closes
                // it.
                PostMessage(window_, WM_SYSCOMMAND, SC_CLOSE, 0);
                view_.input_arrived();
                event->ignore();
                return true;
            }
            return false;
        default:
            return false;
        }
    }

private:
    bool key(QKeyEvent* event)
    {
        const QString text = event->text();
        // Only a single printable Latin-1 character without Ctrl or Alt counts as typed. Ctrl+C
        // has the text 0x03 and goes on as the virtual key 'C'; Space is exactly 0x20, fails the
        // test too and goes as VK_SPACE.
        const bool typed = text.size() == 1 && text[0].unicode() > 0x20 && text[0].unicode() != 0x7F
            && text[0].unicode() <= 0xFF
            && !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier));
        // Virtual keys go to the model on press and release, a typed character on press alone; its
        // release is consumed without effect.
        const bool press = event->type() == QEvent::KeyPress;
        if (typed) {
            // A character as the platform's keyboard delivers it to the focus.
            if (press)
                input::character(static_cast<char>(text[0].unicode()));
        } else if (const UINT vk = virtual_key(event->key())) {
            input::key(vk, press);
        }
        view_.input_arrived();
        return true;
    }

    bool mouse(QObject* watched, QMouseEvent* event)
    {
        // Combo boxes, scroll bars and sliders are worked by Qt; their results come back as
        // gestures (signals connected in make_widget).
        if (kind_ == Kind::combo || kind_ == Kind::scroll_bar || kind_ == Kind::slider)
            return false;
        // The grip's clicks are consumed, so Qt does not resize the window on its own behind the
        // model's back.
        if (kind_ == Kind::size_grip)
            return true;
        const auto* source = static_cast<QWidget*>(watched);
        const QPoint local = event->position().toPoint();
        // A list reports rows, not points. Releases, moves and clicks below the last item are
        // consumed without a gesture. Qt delivers a press before the double-click, so a
        // double-click gives a plain GESTURE_PICK first and then one with GESTURE_DOUBLE.
        if (kind_ == Kind::list) {
            const auto* list = static_cast<QListWidget*>(outer_.data());
            if (event->type() == QEvent::MouseButtonPress
                || event->type() == QEvent::MouseButtonDblClick) {
                // indexAt counts from the viewport, so a point on the list's own frame has to be
                // mapped into it first.
                const QPoint at
                    = source == list->viewport() ? local : list->viewport()->mapFrom(source, local);
                const int row = list->indexAt(at).row();
                if (row >= 0) {
                    const bool twice = event->type() == QEvent::MouseButtonDblClick;
                    input::gesture(window_, GESTURE_PICK, static_cast<WPARAM>(row),
                        twice ? GESTURE_DOUBLE : 0);
                    view_.input_arrived();
                }
            }
            return true;
        }
        // Events from a viewport count from its corner, which lies inside the outer widget's
        // frame, so they are first brought to the outer widget's coordinates.
        const QPoint on_widget = source == outer_ ? local : source->mapTo(outer_, local);
        QPoint client = on_widget;
        if (!top_level_) {
            // The widget covers the whole window; the model counts from its client area.
            RECT frame;
            GetWindowRect(window_, &frame);
            POINT origin {0, 0};
            ClientToScreen(window_, &origin);
            // The distance from the window's corner to its client area is taken off. With the
            // frame at 100,100 and the client origin at 102,102 on the screen, a click at 10,10 on
            // the widget becomes 8,8. Clicks on the border can come out negative. Positions on a
            // top-level widget already count from the client area.
            client -= QPoint(origin.x - frame.left, origin.y - frame.top);
        }
        input::mouse(
            window_, mouse_message(event->type(), event->button()), {client.x(), client.y()});
        view_.input_arrived();
        return true;
    }

    QtView& view_;
    HWND window_;
    Kind kind_;
    bool top_level_;
    // Becomes null by itself when the widget is destroyed.
    QPointer<QWidget> outer_;
};

bool is_class(HWND window, std::string_view name)
{
    return equal_no_case(GetClassName(window), name);
}

QString qt_text(std::string_view text)
{
    return to_qstring(text);
}

// Text of an edit control as Qt shows it: line breaks without carriage returns.
QString plain_text(HWND window)
{
    QString text = qt_text(GetWindowText(window));
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    return text;
}

// Translates Qt's slider actions into the scroll codes a scroll bar sends its owner. Actions
// without a counterpart are dropped. The position shares a WPARAM with the code and so travels as
// its low 16 bits only.
void scroll_gesture(QtView& view, HWND window, int action, int position)
{
    UINT code = 0;
    switch (action) {
    case QAbstractSlider::SliderSingleStepAdd:
        code = SB_LINEDOWN;
        break;
    case QAbstractSlider::SliderSingleStepSub:
        code = SB_LINEUP;
        break;
    case QAbstractSlider::SliderPageStepAdd:
        code = SB_PAGEDOWN;
        break;
    case QAbstractSlider::SliderPageStepSub:
        code = SB_PAGEUP;
        break;
    case QAbstractSlider::SliderToMinimum:
        code = SB_TOP;
        break;
    case QAbstractSlider::SliderToMaximum:
        code = SB_BOTTOM;
        break;
    case QAbstractSlider::SliderMove:
        code = SB_THUMBTRACK;
        break;
    default:
        return;
    }
    input::gesture(
        window, GESTURE_SCROLL, MAKEWPARAM(code, static_cast<unsigned>(position)), SB_CTL);
    view.input_arrived();
}

} // namespace

// The class decides first, then the style where one class covers several looks. Button types are
// values and not flags, so they are compared after masking: BS_GROUPBOX contains the bit of
// BS_CHECKBOX. Button types not listed become push buttons, and a class not known here becomes a
// surface, which shows what the window painted itself.
Kind kind_of(HWND window)
{
    const auto style = static_cast<DWORD>(GetWindowLongPtr(window, GWL_STYLE));
    if (is_class(window, WC_BUTTON)) {
        switch (style & BS_TYPEMASK) {
        case BS_CHECKBOX:
        case BS_AUTOCHECKBOX:
        case BS_3STATE:
        case BS_AUTO3STATE:
            return Kind::check_box;
        case BS_RADIOBUTTON:
        case BS_AUTORADIOBUTTON:
            return Kind::radio_button;
        case BS_GROUPBOX:
            return Kind::group_box;
        default:
            return Kind::push_button;
        }
    }
    if (is_class(window, WC_STATIC))
        return Kind::label;
    if (is_class(window, WC_EDIT))
        return (style & ES_MULTILINE) ? Kind::text_edit : Kind::line_edit;
    if (is_class(window, RICHEDIT_CLASS) || is_class(window, "RichEdit20A"))
        return Kind::rich_edit;
    if (is_class(window, WC_LISTBOX))
        return Kind::list;
    if (is_class(window, WC_COMBOBOX))
        return Kind::combo;
    if (is_class(window, WC_SCROLLBAR))
        return (style & SBS_SIZEGRIP) ? Kind::size_grip : Kind::scroll_bar;
    if (is_class(window, GRID_CLASS))
        return Kind::grid;
    if (is_class(window, PROGRESS_CLASS))
        return Kind::progress;
    if (is_class(window, TRACKBAR_CLASS))
        return Kind::slider;
    if (is_class(window, MDICLIENT_CLASS))
        return Kind::mdi_area;
    if (is_class(window, DIALOG_CLASS))
        return Kind::container;
    return Kind::surface;
}

// Builds the widget for mirror.kind, which must be set before, along with mirror.window and
// mirror.top_level. Style bits read here fix the widget's form; text, values and selection come
// from update_contents. The picture function is used by surfaces only.
void make_widget(QtView& view, QtView::Mirror& mirror, QWidget* parent,
    std::function<std::optional<QImage>()> picture)
{
    const auto style = static_cast<DWORD>(GetWindowLongPtr(mirror.window, GWL_STYLE));
    QWidget* widget = nullptr;
    switch (mirror.kind) {
    case Kind::container:
        widget = new QWidget(parent);
        widget->setAutoFillBackground(true);
        break;
    case Kind::surface:
        widget = new SurfaceWidget(parent, std::move(picture));
        break;
    case Kind::push_button:
        widget = new QPushButton(parent);
        break;
    case Kind::check_box: {
        auto* box = new QCheckBox(parent);
        const DWORD type = style & BS_TYPEMASK;
        box->setTristate(type == BS_3STATE || type == BS_AUTO3STATE);
        widget = box;
        break;
    }
    case Kind::radio_button: {
        auto* radio = new QRadioButton(parent);
        // Qt would otherwise uncheck the other radio buttons of the same parent and refuse to
        // uncheck the last one. The model does the grouping, and update_contents must be able to
        // set each button as the model has it.
        radio->setAutoExclusive(false);
        widget = radio;
        break;
    }
    case Kind::group_box:
        widget = new QGroupBox(parent);
        break;
    case Kind::label:
        widget = new QLabel(parent);
        break;
    case Kind::line_edit: {
        auto* line = new QLineEdit(parent);
        line->setFrame((style & WS_BORDER)
            || (GetWindowLongPtr(mirror.window, GWL_EXSTYLE) & WS_EX_CLIENTEDGE));
        if (style & ES_PASSWORD)
            line->setEchoMode(QLineEdit::Password);
        widget = line;
        break;
    }
    case Kind::text_edit:
        widget = new QPlainTextEdit(parent);
        break;
    case Kind::rich_edit:
        widget = new QTextEdit(parent);
        break;
    case Kind::list: {
        auto* list = new QListWidget(parent);
        // MultiSelection lets update_contents select items one after another; under
        // SingleSelection each selected item would clear the one before.
        list->setSelectionMode((style & (LBS_MULTIPLESEL | LBS_EXTENDEDSEL))
                ? QAbstractItemView::MultiSelection
                : QAbstractItemView::SingleSelection);
        widget = list;
        break;
    }
    case Kind::combo: {
        auto* combo = new QComboBox(parent);
        // The low two bits hold the combo's type as a value and must be compared whole: testing
        // CBS_DROPDOWN as a flag would also match CBS_DROPDOWNLIST, which has no edit field.
        combo->setEditable((style & 0x3) == CBS_DROPDOWN || (style & 0x3) == 1);
        const HWND window = mirror.window;
        // activated is sent only for the user's own choice and not for setCurrentIndex, so
        // update_contents does not come back as a gesture. The lambda keeps the window by value
        // but the view by reference, so the view must outlive the combo.
        QObject::connect(
            combo, QOverload<int>::of(&QComboBox::activated), combo, [&view, window](int index) {
                input::gesture(window, GESTURE_PICK, static_cast<WPARAM>(index), 0);
                view.input_arrived();
            });
        widget = combo;
        break;
    }
    case Kind::scroll_bar:
    case Kind::slider: {
        QAbstractSlider* slider = nullptr;
        if (mirror.kind == Kind::scroll_bar)
            slider = new QScrollBar((style & SBS_VERT) ? Qt::Vertical : Qt::Horizontal, parent);
        else
            slider = new QSlider((style & TBS_VERT) ? Qt::Vertical : Qt::Horizontal, parent);
        const HWND window = mirror.window;
        // actionTriggered comes from the user's actions and not from setValue, so updates from the
        // model do not loop back. At that moment sliderPosition already holds the new place while
        // value still has the old one, which is why the former is passed on.
        QObject::connect(
            slider, &QAbstractSlider::actionTriggered, slider, [&view, window, slider](int action) {
                scroll_gesture(view, window, action, slider->sliderPosition());
            });
        widget = slider;
        break;
    }
    case Kind::progress:
        widget = new QProgressBar(parent);
        static_cast<QProgressBar*>(widget)->setTextVisible(false);
        break;
    case Kind::mdi_area:
        widget = new QMdiArea(parent);
        break;
    case Kind::grid: {
        auto* table = new QTableWidget(parent);
        // Qt's headers, scroll bars and selection are all off because show_grid draws fixed cells
        // as ordinary ones, hides scrolled-out columns and marks the focus cell by colour.
        table->horizontalHeader()->hide();
        table->verticalHeader()->hide();
        table->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        table->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        table->setSelectionMode(QAbstractItemView::NoSelection);
        table->setEditTriggers(QAbstractItemView::NoEditTriggers);
        table->setFocusPolicy(Qt::StrongFocus);
        table->setTextElideMode(Qt::ElideNone);
        table->setWordWrap(false);
        if (style & WS_BORDER) {
            table->setFrameStyle(QFrame::Box | QFrame::Plain);
            table->setLineWidth(1);
        } else {
            table->setFrameStyle(QFrame::NoFrame);
        }
        widget = table;
        break;
    }
    case Kind::size_grip:
        widget = new QSizeGrip(parent);
        break;
    }
    mirror.widget = widget;
    // Without a parent nothing in Qt would delete the widget, so the mirror owns it. With one, the
    // parent deletes it, and owning it here as well would delete it twice.
    if (!parent)
        mirror.owned.reset(widget);
    auto* filter = new InputFilter(view, mirror, widget);
    widget->installEventFilter(filter);
    // Mouse events of a scroll area arrive at its viewport, and keys typed into an editable combo
    // arrive at its line edit. A filter on the outer widget alone would miss them and Qt would
    // change the contents by itself.
    if (auto* area = qobject_cast<QAbstractScrollArea*>(widget))
        area->viewport()->installEventFilter(filter);
    if (auto* combo = qobject_cast<QComboBox*>(widget); combo && combo->lineEdit())
        combo->lineEdit()->installEventFilter(filter);
}

// Brings the widget to the model's present state. Text and items are compared first and replaced
// only on a difference, as replacing them resets the cursor, the selection or the scroll position.
// Surfaces have nothing to copy, since they fetch their picture when they paint.
void update_contents(QtView::Mirror& mirror)
{
    const HWND window = mirror.window;
    QWidget* widget = mirror.widget;
    const auto style = static_cast<DWORD>(GetWindowLongPtr(window, GWL_STYLE));
    const QString text = qt_text(GetWindowText(window));
    switch (mirror.kind) {
    case Kind::container:
    case Kind::surface:
    case Kind::mdi_area:
    case Kind::size_grip:
        break;
    case Kind::grid:
        show_grid(static_cast<QTableWidget*>(widget), window);
        break;
    case Kind::push_button: {
        auto* button = static_cast<QPushButton*>(widget);
        button->setText(text);
        button->setDefault((style & BS_TYPEMASK) == BS_DEFPUSHBUTTON);
        break;
    }
    case Kind::check_box: {
        auto* box = static_cast<QCheckBox*>(widget);
        box->setText(text);
        const auto check = SendMessage(window, BM_GETCHECK, 0, 0);
        box->setCheckState(check == BST_CHECKED ? Qt::Checked
                : check == BST_INDETERMINATE    ? Qt::PartiallyChecked
                                                : Qt::Unchecked);
        break;
    }
    case Kind::radio_button: {
        auto* radio = static_cast<QRadioButton*>(widget);
        radio->setText(text);
        radio->setChecked(SendMessage(window, BM_GETCHECK, 0, 0) == BST_CHECKED);
        break;
    }
    case Kind::group_box:
        static_cast<QGroupBox*>(widget)->setTitle(text);
        break;
    case Kind::label: {
        auto* label = static_cast<QLabel*>(widget);
        // A label shows its mnemonic marker as text: "&&" is an ampersand, "&" marks a key.
        QString shown = text;
        if (!(style & SS_NOPREFIX)) {
            // The doubled marker is parked as a private-use character while single ones are
            // removed; removing first would lose both. "Save && E&xit" becomes "Save & Exit".
            shown.replace(QLatin1String("&&"), QString(QChar(0xE000)));
            shown.remove(QLatin1Char('&'));
            shown.replace(QChar(0xE000), QLatin1Char('&'));
        }
        label->setText(shown);
        const DWORD type = style & SS_TYPEMASK;
        label->setAlignment(Qt::AlignTop
            | (type == SS_CENTER       ? Qt::AlignHCenter
                    : type == SS_RIGHT ? Qt::AlignRight
                                       : Qt::AlignLeft));
        // Left, centred and right text wrap at word breaks, as the platform's static controls do.
        label->setWordWrap(type == SS_LEFT || type == SS_CENTER || type == SS_RIGHT);
        break;
    }
    case Kind::line_edit: {
        auto* line = static_cast<QLineEdit*>(widget);
        if (line->text() != text)
            line->setText(text);
        const auto selection = SendMessage(window, EM_GETSEL, 0, 0);
        // EM_GETSEL packs the start into the low word and the end into the high one: 0x00050002 is
        // start 2 and end 5, so three characters from 2 are selected. With equal ends there is no
        // selection and only the cursor is placed. This follows setText, which moves the cursor to
        // the end.
        const int start = LOWORD(static_cast<std::uintptr_t>(selection));
        const int end = HIWORD(static_cast<std::uintptr_t>(selection));
        if (end > start)
            line->setSelection(start, end - start);
        else
            line->setCursorPosition(end);
        line->setReadOnly(style & ES_READONLY);
        break;
    }
    case Kind::text_edit: {
        auto* edit = static_cast<QPlainTextEdit*>(widget);
        // toPlainText separates lines by a bare line feed. With carriage returns left in, the
        // comparison would differ at every update and reset the cursor each time.
        const QString plain = plain_text(window);
        if (edit->toPlainText() != plain)
            edit->setPlainText(plain);
        break;
    }
    case Kind::rich_edit: {
        auto* edit = static_cast<QTextEdit*>(widget);
        const QString plain = plain_text(window);
        if (edit->toPlainText() != plain)
            edit->setPlainText(plain);
        break;
    }
    case Kind::list: {
        auto* list = static_cast<QListWidget*>(widget);
        const auto count = SendMessage(window, LB_GETCOUNT, 0, 0);
        QStringList items;
        for (int i = 0; i < count; ++i)
            items.append(qt_text(ListBox_GetText(window, i)));
        QStringList shown;
        for (int i = 0; i < list->count(); ++i)
            shown.append(list->item(i)->text());
        if (shown != items) {
            list->clear();
            list->addItems(items);
        }
        const bool multiple = style & (LBS_MULTIPLESEL | LBS_EXTENDEDSEL);
        // With nothing selected the answer is -1, which matches no row, so every item is
        // deselected. In a list with multiple selection each row is asked instead, and the > 0
        // test keeps an error, which is negative, from counting as selected.
        const auto current = SendMessage(window, LB_GETCURSEL, 0, 0);
        for (int i = 0; i < list->count(); ++i)
            list->item(i)->setSelected(multiple
                    ? SendMessage(window, LB_GETSEL, static_cast<WPARAM>(i), 0) > 0
                    : i == current);
        break;
    }
    case Kind::combo: {
        auto* combo = static_cast<QComboBox*>(widget);
        const auto count = SendMessage(window, CB_GETCOUNT, 0, 0);
        // Such items have no text to fetch, only data their owner knows how to draw. Owner-drawn
        // combos with CBS_HASSTRINGS do have text and are shown by it below.
        if ((style & (CBS_OWNERDRAWFIXED | CBS_OWNERDRAWVARIABLE)) && !(style & CBS_HASSTRINGS)) {
            show_owner_drawn(combo, window, static_cast<int>(count));
            break;
        }
        QStringList items;
        for (int i = 0; i < count; ++i)
            items.append(qt_text(ComboBox_GetLBText(window, i)));
        QStringList shown;
        for (int i = 0; i < combo->count(); ++i)
            shown.append(combo->itemText(i));
        if (shown != items) {
            combo->clear();
            combo->addItems(items);
        }
        // The index goes first, because setting it puts that item's text into the edit field. Text
        // the user typed that matches no item is then restored from the window's own text.
        combo->setCurrentIndex(static_cast<int>(SendMessage(window, CB_GETCURSEL, 0, 0)));
        if (combo->isEditable() && combo->currentText() != text)
            combo->setEditText(text);
        break;
    }
    case Kind::scroll_bar: {
        auto* bar = static_cast<QScrollBar*>(widget);
        SCROLLINFO info;
        info.fMask = SIF_ALL;
        GetScrollInfo(window, SB_CTL, &info);
        const int page = static_cast<int>(info.nPage);
        // On the platform the maximum includes the last page, in Qt it is the largest position.
        // With 0 to 99 and a page of 10 the highest position is 99 - 9 = 90. A page of 0 takes
        // nothing off, and a page larger than the range leaves only the minimum.
        bar->setRange(info.nMin, std::max(info.nMin, info.nMax - std::max(page - 1, 0)));
        bar->setPageStep(std::max(page, 1));
        bar->setValue(info.nPos);
        break;
    }
    case Kind::progress: {
        auto* bar = static_cast<QProgressBar*>(widget);
        // A nonzero wParam asks PBM_GETRANGE for the low end and zero for the high one. The range
        // is set before the value, because Qt ignores a progress value outside the current range.
        bar->setRange(static_cast<int>(SendMessage(window, PBM_GETRANGE, TRUE, 0)),
            static_cast<int>(SendMessage(window, PBM_GETRANGE, FALSE, 0)));
        bar->setValue(static_cast<int>(SendMessage(window, PBM_GETPOS, 0, 0)));
        break;
    }
    case Kind::slider: {
        auto* slider = static_cast<QSlider*>(widget);
        // The range also comes first here, since Qt would clamp the new value to the old range.
        slider->setRange(static_cast<int>(SendMessage(window, TBM_GETRANGEMIN, 0, 0)),
            static_cast<int>(SendMessage(window, TBM_GETRANGEMAX, 0, 0)));
        slider->setValue(static_cast<int>(SendMessage(window, TBM_GETPOS, 0, 0)));
        break;
    }
    }
}

} // namespace win
