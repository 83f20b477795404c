// List-box failures of the paged lists: a list-box message that answers an error is reported
// as a system error 236 whose detail tells an error answer (0xFFFF) from an out-of-space
// answer (0xFFFE), with a text naming the message ("Error LB_SETSEL", "Insufficient Space
// LB_ADDSTRING").
//
//   if (!list_box_added(owner, ListBox_AddString(box, row), "LB_ADDSTRING")) return;
#pragma once

#include "api/core/services/errors.h"
#include "platform/win/types.h"

#include <string_view>

inline constexpr int list_box_error_answer = 0xFFFF;
inline constexpr int list_box_space_answer = 0xFFFE;

// Error 236 with the detail.
ErrorWord list_box_error_word(int detail);

// False, after reporting "Error <message>", when the answer is LB_ERR.
bool list_box_checked(win::HWND owner, win::LRESULT answer, std::string_view message);
// As list_box_checked, and LB_ERRSPACE is reported as "Insufficient Space <message>".
bool list_box_added(win::HWND owner, win::LRESULT answer, std::string_view message);
