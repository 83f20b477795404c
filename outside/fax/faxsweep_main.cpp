// faxsweep: purges sent faxes (-out) or received ones (-in) by request number or date range,
// their pages only (-content) or their log lines with them. Exit codes (encoded by the
// shared rule): 256 usage, 512 FAX not set, 1024 a busy mutex, 1280 a list that could not be
// rewritten.
#include "outside/fax/fax_jobs.h"
#include "outside/fax/fax_sweep.h"

#include "api/core/services/setup_env.h"
#include "base/log.h"
#include "platform/sys/exit_code.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

int run(const std::vector<std::string>& arguments)
{
    const auto command = faxdispatch::parse_faxsweep(arguments);
    if (!command) {
        std::fputs("usage: faxsweep [-host <name>] -in|-out [-content] [-from MM/DD/YYYY] [-to MM/DD/YYYY]\n"
                   "                [-request <n>] [-i <settings>]\n",
            stderr);
        return faxdispatch::exit_usage;
    }
    if (!command->settings_file.empty())
        KelSetupWinEnv(command->settings_file);
    if (command->host && !command->host->empty() && !faxdispatch::is_this_machine(*command->host)) {
        zun_logerr("faxsweep: this fax service purges only the faxes of this machine, not of %s",
            fax::clean_field(*command->host).c_str());
        return faxdispatch::exit_usage;
    }
    const auto folder = fax::FaxFolder::from_environment();
    if (!folder) {
        zun_logerr("faxsweep: FAX is not set");
        return faxdispatch::exit_no_fax;
    }
    return faxdispatch::sweep(*folder, *command);
}

} // namespace

int main(int argc, char** argv)
{
    return sys::encode_exit_code(run(std::vector<std::string>(argv + 1, argv + argc)));
}
