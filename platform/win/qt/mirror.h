// One model window's widget in the Qt view (private to platform/win/qt).
#pragma once

#include "platform/win/qt/qt_view.h"

#include <QMdiSubWindow>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>

namespace win {

struct QtView::Mirror {
    enum class Kind {
        container, // a dialog or a window that its children fill
        surface, // a window of the program's own class: shows its picture
        push_button,
        check_box,
        radio_button,
        group_box,
        label,
        line_edit,
        text_edit, // multiline edit
        rich_edit,
        list,
        combo,
        scroll_bar,
        progress,
        slider,
        mdi_area,
        grid, // a table of cells
        size_grip,
    };
    HWND window = nullptr;
    Kind kind = Kind::container;
    bool top_level = false;
    QPointer<QWidget> widget; // the window's widget
    QPointer<QMdiSubWindow> sub_window; // around the widget of an MDI document window
    // A top-level window's widget belongs to the mirror; the others to their parent widgets.
    std::unique_ptr<QWidget> owned;
};

// The kind of widget that shows a window of this class and style.
QtView::Mirror::Kind kind_of(HWND window);

// Makes the widget (with its input filter) under the parent; picture gives a surface
// widget what to show.
void make_widget(QtView& view, QtView::Mirror& mirror, QWidget* parent,
    std::function<std::optional<QImage>()> picture);

// Brings the widget's contents in line with the window (texts, items, checks, positions).
void update_contents(QtView::Mirror& mirror);

} // namespace win
