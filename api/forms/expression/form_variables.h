// The names an expression reads: data fields of the current page, fields of the current
// data-group instances, the buckets of the bands being drawn, the environment and a few fixed
// names, each found as a text with a type letter ('C' text, 'N' number, 'D' date, 'T' time,
// 0 for none) and replaced by the form's override value of the same name when there is one.
// set( writes through the same names, jobinfo( reads the current page's job information.
//
//   VariableValue amount = form_text_variable(form, "Detail.Amount");
//   form_set_variable(form, "Totals.Sum", "12.5");
//
// These are what the evaluator uses when the host has not put its own variable slots into
// ParseHooks.
#pragma once

#include "api/forms/render/render_state.h"

#include <optional>
#include <string>
#include <string_view>

struct KelForm;

struct VariableValue {
    std::string text;
    char type_letter = 0;
};

// The text value of a name and its type letter.
VariableValue form_text_variable(KelForm* form, std::string_view name);
// The value as a number: a date (D) or time (T) as its day or second count, a number (N)
// read with the field's format ("#30" when it has none); 0 for any other type and for a
// text that does not convert.
double form_number_variable(KelForm* form, std::string_view name, char& type_letter);
// Stores the value under the name, while a page with a form type is current: into a bucket
// of the current band, a top-level field's page value, or a field of a data group (and the
// total band's bucket of that field's name).
void form_set_variable(KelForm* form, std::string_view name, std::string_view value);
// The current page's job information for the name.
std::optional<std::string> form_job_info(KelForm* form, std::string_view name);
// The text settings that text metrics read for the form; null for a null form.
TextSettings* form_text_settings(KelForm* form);

// Names are cut to this many characters before they are split into group and field.
inline constexpr std::size_t variable_name_limit = 127;
// What an unknown name reads as while the form records variable use, so that conditions
// on it hold during that pass.
inline constexpr std::string_view unknown_name_while_recording = "0000000000001";
