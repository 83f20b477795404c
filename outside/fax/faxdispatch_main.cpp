// faxdispatch: takes a sheaf job file into the fax queue (-sheaf), makes a new job of a sent
// job's SHEAF (-resend -sheaf), or puts a job back into the queue (-resubmit); says it is
// ready once the job is queued; then hands the queue to the running dispatcher or becomes
// it. Exit codes (encoded by the shared rule): 256 usage, 512 FAX not set, 768 sheaf
// refused, 1024 queue busy, 1280 a file could not be written.
#include "outside/fax/dispatcher.h"
#include "outside/fax/fax_jobs.h"

#include "api/core/services/setup_env.h"
#include "base/log.h"
#include "platform/fax/fax_settings.h"
#include "platform/sys/exit_code.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

struct Options {
    std::string sheaf;
    bool resend = false;
    std::optional<int> resubmit;
    std::string settings_file;
};

std::optional<Options> parse(const std::vector<std::string>& arguments)
{
    Options options;
    bool sheaf_given = false;
    for (std::size_t at = 0; at < arguments.size(); ++at) {
        const std::string& word = arguments[at];
        const bool has_value = at + 1 < arguments.size();
        if (word == "-sheaf" && has_value && !sheaf_given) {
            options.sheaf = arguments[++at];
            sheaf_given = !options.sheaf.empty();
            if (!sheaf_given)
                return std::nullopt;
        } else if (word == "-resend") {
            options.resend = true;
        } else if (word == "-resubmit" && has_value && !options.resubmit) {
            options.resubmit = fax::parse_job_id(arguments[++at]);
            if (!options.resubmit)
                return std::nullopt;
        } else if (word == "-i" && has_value) {
            options.settings_file = arguments[++at];
        } else {
            return std::nullopt;
        }
    }
    if (sheaf_given == options.resubmit.has_value() || (options.resend && !sheaf_given))
        return std::nullopt;
    return options;
}

int run(const std::vector<std::string>& arguments)
{
    const auto options = parse(arguments);
    if (!options) {
        std::fputs("usage: faxdispatch [-resend] -sheaf <sheaf> [-i <settings>]\n"
                   "       faxdispatch -resubmit <job id> [-i <settings>]\n",
            stderr);
        return faxdispatch::exit_usage;
    }
    if (!options->settings_file.empty())
        KelSetupWinEnv(options->settings_file);
    const auto folder = fax::FaxFolder::from_environment();
    if (!folder) {
        zun_logerr("faxdispatch: FAX is not set");
        return faxdispatch::exit_no_fax;
    }
    const fax::FaxSettings settings = fax::read_fax_settings(*folder);
    int code = 0;
    if (options->resubmit)
        code = faxdispatch::resubmit_job(*folder, *options->resubmit, settings);
    else
        code = faxdispatch::take_sheaf(*folder, options->sheaf, settings).code;
    if (code != 0)
        return code;
    // The job is the queue's now: the caller may delete its files once the start is ready.
    return faxdispatch::dispatch(*folder, options->settings_file);
}

} // namespace

int main(int argc, char** argv)
{
    return sys::encode_exit_code(run(std::vector<std::string>(argv + 1, argv + argc)));
}
