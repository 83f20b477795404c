// stripe_print_gui shown with Qt Widgets.
#include "spi/output/stripe/gui/stripe_gui.h"

#include "platform/win/qt/qt_view.h"
#include "stripe_print_gui.rc.h"

int main()
{
    // QtView shows its windows through Qt Widgets, so without a widget application the program
    // ends with 1.
    if (!win::ensure_widget_application())
        return 1;
    win::QtView view;
    return stripe_print_gui_main(&stripe_print_gui_resources);
}
