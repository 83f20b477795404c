// TrelmSetup shown with Qt Widgets.
#include "client/app/setup/host_setup.h"

#include "platform/sys/exit_code.h"
#include "platform/win/qt/qt_view.h"
#include "trelm_setup.rc.h"

// Ends with 1 when the widget application cannot be set up; otherwise runs the setup and encodes
// its result as exit code.
int main(int argc, char** argv)
{
    if (!win::ensure_widget_application())
        return 1;
    win::QtView view;
    HostSetupRun run;
    // With argc 0 both ends are argv, giving an empty list.
    const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    return sys::encode_exit_code(trelm_setup_main(&trelm_setup_resources, arguments, run));
}
