// List-box failures reported as system errors 236.
#include "client/lib/taswcf/list_box_errors.h"

#include "client/lib/taswcf/prompts.h"
#include "platform/win/constants.h"

#include <string>

namespace {

constexpr int list_box_failure = 236;

void report(win::HWND owner, int detail, std::string_view prefix, std::string_view message)
{
    const std::string text = std::string(prefix) + std::string(message);
    // The message goes through "%s", so a percent sign in it is not read as a format directive.
    TasSystemErr(owner, list_box_error_word(detail), "%s", text.c_str());
}

} // namespace

// The number sits in the high word and the detail in the low one: 236 with 0xFFFF gives
// 0x00ECFFFF.
ErrorWord list_box_error_word(int detail)
{
    return (static_cast<ErrorWord>(list_box_failure) << 16) | static_cast<ErrorWord>(detail & 0xFFFF);
}

bool list_box_checked(win::HWND owner, win::LRESULT answer, std::string_view message)
{
    if (answer != win::LB_ERR)
        return true;
    report(owner, list_box_error_answer, "Error ", message);
    return false;
}

bool list_box_added(win::HWND owner, win::LRESULT answer, std::string_view message)
{
    // Tested first, because list_box_checked compares with LB_ERR alone and would pass LB_ERRSPACE
    // as success.
    if (answer == win::LB_ERRSPACE) {
        report(owner, list_box_space_answer, "Insufficient Space ", message);
        return false;
    }
    return list_box_checked(owner, answer, message);
}
