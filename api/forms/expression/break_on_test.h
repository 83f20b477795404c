// The change test of a break-on: whether the value of its expression changed since it was
// last evaluated in this document. The expression is tried as a truth value (a change when
// true), a number and a text (a change when different from the last one); the first kind that
// parses decides, and the first evaluation of a document is always a change. Data-group
// instances and bands both break on it.
//
//   if (break_on_changed(form, break_on, true)) start a new group;
#pragma once

struct KelForm;
struct BreakOn;

// With update, the new value is remembered and the evaluation counted; without, the
// break-on is left as it was.
bool break_on_changed(KelForm& form, BreakOn& break_on, bool update);
