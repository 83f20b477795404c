/*
 * Spaces out cancel polls and keeps the message texts they show. The process and report variants
 * prepare a line and pass it to IuCheckCancel, which puts it to the error handler and turns a
 * go-on answer into 0. All of them share one state, so a poll by one also delays the next timed
 * poll by another.
 */
#include "client/lib/tasutil/cancel.h"

#include "api/core/requests/trap_slot.h"
#include "api/core/services/dates.h"

#include <optional>

namespace {

constexpr int poll_seconds = 5;
constexpr std::size_t report_format_limit = 63;
constexpr std::size_t report_line_limit = 99;

struct CancelPolling {
    KelTime last_poll = 0;
    std::optional<std::string> kept_key;
    std::string kept_text;
    std::string report_format;
    bool report_format_taken = false;
};

CancelPolling& polling()
{
    static CancelPolling state;
    return state;
}

} // namespace

ErrorWord IuCheckCancel(const std::string& text, int seconds)
{
    CancelPolling& state = polling();
    const KelTime now = KelSysTime();
    // With seconds at 5 and a last poll at 100, a call at 104 is skipped and one at 105 goes
    // through.
    if (seconds != 0 && now >= state.last_poll
        && static_cast<long>(now) - static_cast<long>(state.last_poll) < seconds)
        return 0;
    state.last_poll = now;
    std::string line = text;
    const ErrorWord answer = KelHandleError(KelErr("cancel", 43, {}, ERR_GO_ON), line);
    if (KelErrNo(answer) == ERR_GO_ON)
        return 0;
    return answer;
}

ErrorWord IuCheckCancelProcess(MessageKey key)
{
    CancelPolling& state = polling();
    const std::string given = key ? key : "";
    // The kept key is optional so that a null key, treated as an empty one, still fetches its text
    // the first time.
    if (!state.kept_key || *state.kept_key != given) {
        state.kept_text = IuGetMessage(key);
        state.kept_key = given;
    }
    return IuCheckCancel(state.kept_text, poll_seconds);
}

ErrorWord IuCheckCancelReport(long count)
{
    CancelPolling& state = polling();
    if (!state.report_format_taken) {
        state.report_format = IuGetMessage("PROCESSING_RPT").substr(0, report_format_limit);
        state.report_format_taken = true;
    }
    return IuCheckCancel(format_text(report_line_limit, state.report_format.c_str(), count), poll_seconds);
}

void cancel_polling_reset()
{
    polling() = CancelPolling {};
}
