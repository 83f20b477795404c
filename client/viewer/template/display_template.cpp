/*
 * Runs the window in which a temporary template is put together from rules, an image type and a
 * training name, and keeps it on the server under a name made from the computer's. The window
 * procedure hands each control to a helper. The rules live in one static state, sorted by code and
 * then sequence, while the list box shows just those of the selected kind; a list position
 * therefore has to be mapped to an array index, and list and array must change together. Opening
 * loads the server's template, and saving replaces it by way of a temporary rules file.
 */
#include "client/viewer/template/display_template.h"

#include "api/core/requests/api_send.h"
#include "api/core/requests/request_catalogue.h"
#include "api/core/requests/server_handle.h"
#include "api/core/services/errors.h"
#include "api/core/wire/wire_types.h"
#include "client/lib/tasutil/key_texts.h"
#include "client/lib/tasutil/temp_names.h"
#include "client/lib/taswcf/combo.h"
#include "client/lib/taswcf/help.h"
#include "client/lib/taswcf/prompts.h"
#include "client/lib/taswcf/registries.h"
#include "client/lib/taswcf/trap.h"
#include "client/viewer/bound/late_bound.h"
#include "client/viewer/show/show.h"
#include "client/viewer/template/template_ids.h"
#include "platform/sys/system_info.h"
#include "platform/win/constants.h"
#include "platform/win/controls.h"
#include "platform/win/dialog.h"
#include "platform/win/message.h"
#include "platform/win/window.h"

#include "taswimag.rc.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <new>
#include <span>

using namespace win;

namespace {

constexpr const char* template_source = "disptmpl";
// The type word of the temporary template in the template requests.
constexpr char temporary_template_type = 1;
constexpr std::size_t template_settings_limit = 31;
// With the leading tilde a template name has at most 10 characters.
constexpr std::size_t template_computer_limit = 9;
constexpr int template_ask_limit = 35;
constexpr std::size_t template_zone_type_limit = 14;
constexpr const char* image_type_option = "Image Type";
// The zone type that stands for a typed text instead of a zone marked on the page.
constexpr const char* literal_zone_type = "TXT";

// name is what the user sees in the list box, code is what goes into the rules and the rules file.
struct EntryKind {
    const char* name;
    const char* code;
};
// The kinds list box is filled in this order and selected_kind uses its index directly on this
// array, so the box must not sort its entries.
constexpr EntryKind entry_kinds[] = {
    {"Scan Area", "SA"},
    {"Content Search", "CS"},
    {"Document Description", "DD"},
    {"Page Description", "PD"},
};

struct TemplateWindowState {
    HWND window = nullptr;
    std::string settings_file;
    std::vector<ZoneRule> rules;
    // The last number handed out. A new rule takes the next one and so sorts behind the older
    // rules of its code; gaps do no harm, since only the order counts.
    std::int32_t next_sequence = 0;
    // Set when the window closed itself while opening (its failure already shown).
    bool opening_failed = false;
};

// One state for the whole process, so there is one template window at a time.
TemplateWindowState& template_state()
{
    static TemplateWindowState state;
    return state;
}

// Numbering can start again from 0 because no rule is left that a new one could collide with.
void free_template_rules()
{
    TemplateWindowState& s = template_state();
    s.rules.clear();
    s.rules.shrink_to_fit();
    s.next_sequence = 0;
}

// The selected entry kind (Scan Area when nothing is selected).
const EntryKind& selected_kind(HWND window)
{
    const LRESULT at = SendDlgItemMessage(window, IDC_TMPL_KINDS, LB_GETCURSEL);
    if (at >= 0 && static_cast<std::size_t>(at) < std::size(entry_kinds))
        return entry_kinds[at];
    return entry_kinds[0];
}

bool is_scan_area(const EntryKind& kind)
{
    return std::strcmp(kind.code, "SA") == 0;
}

// Rules of these kinds end in a number after a colon, which rule_double_clicked reads back and
// keeps.
bool takes_number(const EntryKind& kind)
{
    return std::strcmp(kind.code, "CS") == 0 || std::strcmp(kind.code, "PD") == 0;
}

// The index in the array of the n-th rule of the code, or -1.
int nth_rule_of(std::string_view code, int n)
{
    // n counts from 0 and is lowered only on rules of this code, because the code is compared
    // first. With codes DD, SA, SA, asking for SA and 1 gives index 2. A negative n, as from a
    // list without a selection, never matches and gives -1.
    const std::vector<ZoneRule>& rules = template_state().rules;
    for (std::size_t i = 0; i < rules.size(); ++i)
        if (rules[i].code == code && n-- == 0)
            return static_cast<int>(i);
    return -1;
}

// Relies on an unsorted list box, where LB_ADDSTRING appends: the n-th line must be the n-th rule
// of the kind.
void add_list_text(HWND window, const std::string& text)
{
    SendDlgItemMessage(window, IDC_TMPL_RULES, LB_ADDSTRING, 0, to_lparam(text.c_str()));
}

// Walks the array in its sorted order, which keeps each line's position valid as the n for
// nth_rule_of.
void refill_rules_list(HWND window)
{
    SendDlgItemMessage(window, IDC_TMPL_RULES, LB_RESETCONTENT);
    const EntryKind& kind = selected_kind(window);
    for (const ZoneRule& rule : template_state().rules)
        if (rule.code == kind.code)
            add_list_text(window, rule.text);
}

// Puts a rule into the array in its sorted place; false (reported) when memory runs out.
bool insert_rule(HWND window, ZoneRule rule)
{
    std::vector<ZoneRule>& rules = template_state().rules;
    // reserve does any growing before the push, so when memory runs out the array is still as it
    // was.
    try {
        rules.reserve(rules.size() + 1);
        rules.push_back(std::move(rule));
    } catch (const std::bad_alloc&) {
        TasErr(window, template_source, 131, "", KelErr(template_source, 131, "", 59));
        return false;
    }
    // The new rule has the highest sequence and lands last among its code, the same place the list
    // box gives it when the text is appended.
    sort_zone_rules(rules);
    return true;
}

void show_scanner_label(HWND window)
{
    std::string label;
    if (ErrorWord error = late_bound::IscanselGetScannerLabel(label)) {
        TasErr(window, template_source, 319, "", error);
        return;
    }
    SetDlgItemText(window, IDC_TMPL_SCANNER, IuResToStr('S', label.c_str()));
}

// CB_SELECTSTRING picks the first entry that begins with the text, ignoring case, and -1 searches
// from the top. An empty text would fit any entry, hence the test; without a match the selection
// stays as it was.
void select_image_type(HWND window, const std::string& text)
{
    if (!text.empty())
        SendDlgItemMessage(window, IDC_TMPL_IMAGE_TYPE, CB_SELECTSTRING, static_cast<WPARAM>(-1),
            to_lparam(text.c_str()));
}

std::string selected_image_type(HWND window)
{
    const LRESULT at = SendDlgItemMessage(window, IDC_TMPL_IMAGE_TYPE, CB_GETCURSEL);
    if (at < 0)
        return {};
    const LRESULT length = SendDlgItemMessage(window, IDC_TMPL_IMAGE_TYPE, CB_GETLBTEXTLEN, static_cast<WPARAM>(at));
    if (length <= 0)
        return {};
    // The reported length leaves out the terminator, so one more character is needed for it. The
    // length may also exceed the real text, which is why the string is cut at the first zero
    // afterwards.
    std::string text(static_cast<std::size_t>(length) + 1, '\0');
    SendDlgItemMessage(window, IDC_TMPL_IMAGE_TYPE, CB_GETLBTEXT, static_cast<WPARAM>(at), to_lparam(text.data()));
    text.resize(std::strlen(text.c_str()));
    return text;
}

// Row callback for the combo box. The copy is bounded by both sizes, so a short record leaves the
// remaining fields at their defaults.
std::string image_type_row(std::span<const std::byte> record)
{
    IResource resource;
    std::memcpy(&resource, record.data(), std::min(record.size(), sizeof resource));
    return std::string(resource.text5.view());
}

// Fills the image types from the OCR device option's choices; false after reporting.
bool fill_image_types(HWND window)
{
    std::int16_t list = -1;
    // The list is opened on the server and its number comes back in list; the choices request then
    // fills it.
    ErrorWord error = api_send(KelGetServerKel(), SvrListOpen, {int(LIST_RESOURCES), &list, 0, -1, 0});
    if (!error) {
        std::string name = image_type_option;
        error = api_send(KelGetServerKel(), SvrGetOptionChoices, {'R', &name, list});
        if (!error)
            TasFillComboBox(window, IDC_TMPL_IMAGE_TYPE, list, LIST_RESOURCES, image_type_row, nullptr);
        // Closed whether or not the choices arrived. The result is not kept, so error still tells
        // about the choices request.
        api_send(KelGetServerKel(), SvrListClose, {list});
    }
    if (!error)
        return true;
    TasTimeoutCursor(window, 0);
    TasErr(window, template_source, 334, "", error);
    return false;
}

// Puts the window back to its starting values and drops the rules in memory. The template on the
// server stays until the next save. If the default image type cannot be fetched, the present
// selection remains.
void clear_template(HWND window)
{
    SetDlgItemText(window, IDC_TMPL_TRAINING, "");
    std::string name = image_type_option;
    std::string value;
    if (api_send(KelGetServerKel(), SvrGetOptionDefault, {'R', &name, &value}) == 0)
        select_image_type(window, value);
    SendDlgItemMessage(window, IDC_TMPL_ZONE_TYPES, LB_SETCURSEL, 0);
    SendDlgItemMessage(window, IDC_TMPL_KINDS, LB_SETCURSEL, 0);
    SendDlgItemMessage(window, IDC_TMPL_RULES, LB_RESETCONTENT);
    free_template_rules();
    SetFocus(GetDlgItem(window, IDC_TMPL_TRAINING));
}

// Asks for a literal text for the kind; nullopt when cancelled or refused (a colon).
std::optional<std::string> ask_literal(HWND window, const EntryKind& kind, const std::string& old_text)
{
    std::optional<std::string> answer
        = TasAsk(window, template_ask_limit, old_text.c_str(), nullptr, "Enter text to include in the %s:", kind.name);
    if (!answer)
        return std::nullopt;
    // A colon separates the fields of a rule, so one inside the text would make the rule ambiguous
    // when it is taken apart.
    if (answer->find(':') != std::string::npos) {
        TasPromptErr(window, nullptr, "Colon not allowed.");
        return std::nullopt;
    }
    return answer;
}

// The quotes mark a literal: rule_selected and rule_double_clicked recognise one by its first
// character. The text Total becomes "Total":1 for CS and PD and plain "Total" for the other kinds.
std::string literal_rule_text(const EntryKind& kind, const std::string& text, int number)
{
    return takes_number(kind) ? "\"" + text + "\":" + std::to_string(number) : "\"" + text + "\"";
}

// Top 1, left 0.5, width 3 and height 2 give "1.000:0.500:3.000:2.000", followed by ":0:1" for a
// scan area, the zone type alone for DD, and the zone type and ":1" for the rest. rule_selected
// reads the fields back in this order.
std::string zone_rule_text(const EntryKind& kind, double top, double left, double width, double height,
    const std::string& zone_type)
{
    char numbers[128];
    std::snprintf(numbers, sizeof numbers, "%.3f:%.3f:%.3f:%.3f", top, left, width, height);
    std::string text = numbers;
    if (is_scan_area(kind))
        return text + ":0:1";
    text += ":" + zone_type;
    return std::strcmp(kind.code, "DD") == 0 ? text : text + ":1";
}

void add_rule(HWND window)
{
    TemplateWindowState& s = template_state();
    const EntryKind& kind = selected_kind(window);
    const std::string zone_type = late_bound::IocrGetZoneType(window, IDC_TMPL_ZONE_TYPES);
    if (zone_type == literal_zone_type) {
        // A scan area has to be a zone on the page, so a literal is ignored for it without a
        // message.
        if (is_scan_area(kind))
            return;
        const std::optional<std::string> answer = ask_literal(window, kind, "");
        if (!answer)
            return;
        const std::string text = literal_rule_text(kind, *answer, 1);
        // The line is added only once the array has taken the rule, which keeps the two in step
        // when memory runs out.
        if (insert_rule(window, {kind.code, ++s.next_sequence, text}))
            add_list_text(window, text);
        return;
    }
    double top = 0, left = 0, width = 0, height = 0;
    // 0 means no zone is marked and -1 that it is too small; each gets its own prompt and no rule
    // is added.
    const int zone = IdisplayGetZone(&top, &left, &width, &height);
    if (zone == 0) {
        TasPromptErr(window, "TMPL_NOZONE");
        return;
    }
    if (zone == -1) {
        TasPromptErr(window, "TMPL_SMALLZONE");
        return;
    }
    const std::string text = zone_rule_text(kind, top, left, width, height, zone_type);
    // There is a single scan area: adding another overwrites the text of the first and renews its
    // sequence instead of inserting. For the other kinds the rules pile up.
    if (is_scan_area(kind) && SendDlgItemMessage(window, IDC_TMPL_RULES, LB_GETCOUNT) > 0) {
        const int at = nth_rule_of(kind.code, 0);
        if (at >= 0) {
            SendDlgItemMessage(window, IDC_TMPL_RULES, LB_RESETCONTENT);
            ZoneRule& rule = s.rules[static_cast<std::size_t>(at)];
            rule.sequence = ++s.next_sequence;
            rule.text = text;
            add_list_text(window, text);
            return;
        }
    }
    if (insert_rule(window, {kind.code, ++s.next_sequence, text}))
        add_list_text(window, text);
}

// Gives LB_ERR, which is -1, when nothing is selected; callers pass it on to nth_rule_of or test
// for it.
int selected_rule_position(HWND window)
{
    return static_cast<int>(SendDlgItemMessage(window, IDC_TMPL_RULES, LB_GETCURSEL));
}

// Shows what a selected rule holds: its zone type and, for a zone, the zone on the page.
void rule_selected(HWND window)
{
    const EntryKind& kind = selected_kind(window);
    const int at = nth_rule_of(kind.code, selected_rule_position(window));
    if (at < 0)
        return;
    const std::string& text = template_state().rules[static_cast<std::size_t>(at)].text;
    // A literal has no place on the page, so only the zone type is switched and the marked zone
    // stays.
    if (!text.empty() && text.front() == '"') {
        late_bound::IocrSetZoneType(window, IDC_TMPL_ZONE_TYPES, literal_zone_type);
        return;
    }
    double numbers[4] = {0, 0, 0, 0};
    std::size_t from = 0;
    // Takes the four leading numbers one by one and leaves from at the fifth field. For
    // "1.000:0.500:3.000:2.000:X:1" that field yields the zone type X. If fields are missing, from
    // stops at the end of the text and the numbers left over become 0.
    for (double& number : numbers) {
        const std::size_t colon = text.find(':', from);
        number = std::atof(text.substr(from, colon == std::string::npos ? std::string::npos : colon - from).c_str());
        from = colon == std::string::npos ? text.size() : colon + 1;
    }
    std::string zone_type = text.substr(std::min(from, text.size()));
    zone_type = zone_type.substr(0, zone_type.find(':')).substr(0, template_zone_type_limit);
    // The fifth field of a scan area is a fixed 0 rather than a zone type, so it must not reach
    // the zone type list.
    if (!is_scan_area(kind))
        late_bound::IocrSetZoneType(window, IDC_TMPL_ZONE_TYPES, zone_type);
    IdisplaySetZone(numbers[0], numbers[1], numbers[2], numbers[3]);
}

// Edits a literal-text rule in place; zone rules are not edited.
void rule_double_clicked(HWND window)
{
    const EntryKind& kind = selected_kind(window);
    const int position = selected_rule_position(window);
    const int at = nth_rule_of(kind.code, position);
    if (at < 0)
        return;
    // A copy, because the array may change while the ask box is open.
    const std::string text = template_state().rules[static_cast<std::size_t>(at)].text;
    if (text.empty() || text.front() != '"')
        return;
    // For "Total":2 the closing quote is at index 6, the old text is Total and the number is read
    // from index 8. Only the text can be edited; the number goes unchanged into the new rule.
    const std::size_t close = text.find('"', 1);
    const std::string old_text = text.substr(1, close == std::string::npos ? std::string::npos : close - 1);
    int number = 0;
    if (takes_number(kind) && close != std::string::npos && close + 1 < text.size() && text[close + 1] == ':')
        number = std::atoi(text.c_str() + close + 2);
    late_bound::IocrSetZoneType(window, IDC_TMPL_ZONE_TYPES, literal_zone_type);
    const std::optional<std::string> answer = ask_literal(window, kind, old_text);
    if (!answer || *answer == old_text)
        return;
    const std::string new_text = literal_rule_text(kind, *answer, number);
    // The ask box may have let other messages through: find the rule again.
    const int again = nth_rule_of(kind.code, position);
    if (again < 0)
        return;
    // Only the text changes, not code or sequence, so the array stays sorted and the line keeps
    // its position.
    template_state().rules[static_cast<std::size_t>(again)].text = new_text;
    // A list box has no message to change a line's text, so the line is deleted, inserted at the
    // same position and selected again, as the deletion drops the selection.
    SendDlgItemMessage(window, IDC_TMPL_RULES, LB_DELETESTRING, static_cast<WPARAM>(position));
    SendDlgItemMessage(
        window, IDC_TMPL_RULES, LB_INSERTSTRING, static_cast<WPARAM>(position), to_lparam(new_text.c_str()));
    SendDlgItemMessage(window, IDC_TMPL_RULES, LB_SETCURSEL, static_cast<WPARAM>(position));
}

void remove_rule(HWND window)
{
    const int position = selected_rule_position(window);
    if (position < 0)
        return;
    // The rule leaves the array and the line leaves the list at the same position, so the lines
    // after it still match their rules.
    const int at = nth_rule_of(selected_kind(window).code, position);
    if (at >= 0) {
        std::vector<ZoneRule>& rules = template_state().rules;
        rules.erase(rules.begin() + at);
    }
    SendDlgItemMessage(window, IDC_TMPL_RULES, LB_DELETESTRING, static_cast<WPARAM>(position));
    IdisplaySetZone(0, 0, 0, 0);
}

void pick_training(HWND window)
{
    const std::optional<std::string> record = late_bound::TasSearchTraining(window);
    // The name is taken from the second character on, up to the field's limit. The test for an
    // empty record keeps that start within the string, as substr throws beyond the end.
    if (record && !record->empty())
        SetDlgItemText(window, IDC_TMPL_TRAINING, record->substr(1, rules_name_limit));
}

void setup_scanner(HWND window)
{
    const int local = late_bound::IscanselIsLocalScanner();
    // The virtual scanner is tested first and wins even if the scanner is also local; it alone
    // gets the settings file.
    if (IpcscanGetAPIType() == SCANNER_VIRTUAL)
        late_bound::TasScannerSetupVirtual(window, template_state().settings_file);
    else if (local)
        late_bound::TasScannerSetupWin(window);
    else
        late_bound::TasScannerSetupUnix(window, 0);
}

void scan_test_page(HWND window)
{
    TasTimeoutCursor(window, 1);
    std::string file;
    const ErrorWord error = late_bound::TasScanFile(window, file, 0, "", 0);
    // The cursor goes back before any prompt appears.
    TasTimeoutCursor(window, 0);
    if (!error) {
        // A zone marked on the previous page has no meaning on the newly scanned one.
        IdisplaySetZone(0, 0, 0, 0);
        return;
    }
    switch (KelErrNo(error)) {
    // A blank page can still leave a file behind, so it is deleted; a failed deletion is ignored.
    case 28: {
        TasPromptErr(window, "BLANK_PAGE");
        std::error_code ignored;
        if (!file.empty())
            std::filesystem::remove(file, ignored);
        break;
    }
    case 67: TasPromptErr(window, "NO_PAPER"); break;
    default: TasErr(window, template_source, 653, "", error); break;
    }
}

void close_template_window(HWND window)
{
    TemplateWindowState& s = template_state();
    free_template_rules();
    TasShowHelp(window, nullptr, nullptr);
    // Cleared before DestroyWindow, which sends WM_DESTROY at once: the handler then finds another
    // handle and does not repeat this cleanup. Help is dismissed earlier because it needs the
    // window to exist.
    s.window = nullptr;
    if (TasGetDisplayTemplateWnd() == window)
        TasSetDisplayTemplateWnd(nullptr);
    DestroyWindow(window);
    // Lets the template button on the main toolbar come up again.
    TasSetDisplayTemplate(0);
}

// Fails only if the image types cannot be filled, and then the caller destroys the window. Trouble
// in loading the saved template still leaves a usable, empty window.
bool init_template_window(HWND window)
{
    TasTimeoutCursor(window, 0);
    show_scanner_label(window);
    SendDlgItemMessage(window, IDC_TMPL_TRAINING, EM_LIMITTEXT, rules_name_limit);
    if (!fill_image_types(window))
        return false;
    late_bound::IocrInitZoneType(window, IDC_TMPL_ZONE_TYPES);
    for (const EntryKind& kind : entry_kinds)
        SendDlgItemMessage(window, IDC_TMPL_KINDS, LB_ADDSTRING, 0, to_lparam(kind.name));
    SendDlgItemMessage(window, IDC_TMPL_KINDS, LB_SETCURSEL, 0);
    // Comes after the lists are filled, because loading selects an image type and a kind by what
    // those controls already hold.
    load_temporary_template(window);
    TasTimeoutCursor(window, 0);
    return true;
}

// Cuts a field to its limit.
std::string field_part(std::string_view field, std::size_t limit)
{
    return std::string(field.substr(0, std::min(field.size(), limit)));
}

} // namespace

// Reads lines of the form name:code:text and keeps those of the one template. Only the first two
// colons split, so the text may hold more: "~PC1:SA:1.000:0.500:3.000:2.000:0:1" has code SA and
// everything after it as text. Lines with fewer than two colons are skipped.
TemplateRulesFile read_template_rules(std::istream& in, std::string_view template_name)
{
    TemplateRulesFile out;
    std::int32_t sequence = 0;
    std::string whole;
    while (std::getline(in, whole)) {
        std::string_view line(whole);
        // An overlong line is cut before its colons are looked for, so what lies beyond the limit
        // is lost, not carried over to the next line.
        if (line.size() > rules_line_limit)
            line = line.substr(0, rules_line_limit);
        const std::size_t first = line.find(':');
        if (first == std::string_view::npos)
            continue;
        const std::size_t second = line.find(':', first + 1);
        if (second == std::string_view::npos)
            continue;
        // The name in the line is cut to its limit before the comparison, so a longer
        // template_name can match no line.
        if (field_part(line.substr(0, first), rules_name_limit) != template_name)
            continue;
        const std::string code = field_part(line.substr(first + 1, second - first - 1), rules_code_limit);
        const std::string_view rest = line.substr(second + 1);
        // An IT line carries the image type and is not a rule; if there are several, the last one
        // counts.
        if (code == "IT") {
            out.image_type = field_part(rest, rules_image_type_limit);
            continue;
        }
        // The sequence follows the order in the file, which the sort keeps within each code.
        out.rules.push_back({code, ++sequence, field_part(rest, rules_text_limit)});
    }
    sort_zone_rules(out.rules);
    return out;
}

// Brings the rules of one code together, in the order they were added. nth_rule_of and the list
// box depend on that order.
void sort_zone_rules(std::vector<ZoneRule>& rules)
{
    std::stable_sort(rules.begin(), rules.end(), [](const ZoneRule& a, const ZoneRule& b) {
        if (a.code != b.code)
            return a.code < b.code;
        return a.sequence < b.sequence;
    });
}

// A computer called WORKSTATION12 gives "~WORKSTATI". Nothing comes back when the computer name
// cannot be found, and callers must handle that.
std::optional<std::string> temporary_template_name()
{
    const std::optional<std::string> computer = sys::computer_name();
    if (!computer)
        return std::nullopt;
    return "~" + computer->substr(0, std::min(computer->size(), template_computer_limit));
}

// With open set it creates the window or, if there is one, gives it the focus; with open 0 it
// closes it and returns null. The settings file is stored in every case, also for a window already
// open.
HWND show_template_window(HWND owner, int open, const char* settings_file)
{
    TemplateWindowState& s = template_state();
    const std::string settings = settings_file ? settings_file : "";
    s.settings_file = settings.substr(0, std::min(settings.size(), template_settings_limit));
    if (s.window) {
        if (open) {
            SetFocus(s.window);
            return s.window;
        }
        close_template_window(s.window);
        return nullptr;
    }
    if (!open)
        return nullptr;
    // Must be reset before the call below: CreateDialogParam sends WM_INITDIALOG before it
    // returns, and the handler sets the flag when opening fails. The user has then already seen
    // the error, so no second message follows.
    s.opening_failed = false;
    const HWND window = CreateDialogParam(&taswimag_resources, "DIALOG_DISPTMPL", owner, template_window_proc);
    if (s.opening_failed)
        return nullptr;
    if (!window) {
        TasSystemErr(owner, KelErr(template_source, 62, "", 236), "Can't create DIALOG_DISPTMPL");
        return nullptr;
    }
    // The handle may belong to a window that was destroyed while it was being opened; such a
    // handle must not be stored.
    if (!IsWindow(window))
        return nullptr;
    s.window = window;
    TasSetDisplayTemplateWnd(window);
    return window;
}

void drop_temporary_template()
{
    const std::optional<std::string> name = temporary_template_name();
    if (!name || !KelGetServerKel())
        return;
    // The request takes the address of a modifiable string, hence the copy of the name.
    std::string text = *name;
    // The result is ignored, so a template that does not exist is no error here.
    api_send(KelGetServerKel(), SvrDeleteTemplate, {temporary_template_type, &text});
}

void load_temporary_template(HWND window)
{
    TemplateWindowState& s = template_state();
    TasTimeoutCursor(window, 1);
    // Cleared first, so each early return below leaves an empty window instead of the rules of an
    // earlier template.
    clear_template(window);
    const std::optional<std::string> name = temporary_template_name();
    if (!name) {
        TasTimeoutCursor(window, 0);
        TasPromptErr(window, "NO_LOCALALIAS");
        return;
    }
    std::string template_name = *name;
    std::string description;
    std::string rules_file;
    std::string training;
    std::int16_t number = 0;
    // The request fills in the training name and the path of a file with the rules. If it fails,
    // the window just stays cleared, without a message.
    if (api_send(KelGetServerKel(), SvrGetTemplate,
            {temporary_template_type, &template_name, &description, std::int16_t(-1), &number, &rules_file,
                &training})
        != 0) {
        TasTimeoutCursor(window, 0);
        return;
    }
    // Set before the rules file is opened, so the training name appears even if the rules cannot
    // be read.
    SetDlgItemText(window, IDC_TMPL_TRAINING, training.substr(0, std::min(training.size(), rules_name_limit)));
    std::ifstream in(rules_file, std::ios::binary);
    if (!in.is_open()) {
        TasTimeoutCursor(window, 0);
        TasErr(window, template_source, 263, "", KelErr(template_source, 263, "", 3));
        return;
    }
    TemplateRulesFile read = read_template_rules(in, *name);
    // Windows does not delete a file that is still open this way, so the stream is closed before
    // the removal. The file is used up once it has been read.
    in.close();
    std::error_code ignored;
    std::filesystem::remove(rules_file, ignored);
    if (read.image_type)
        select_image_type(window, *read.image_type);
    // Renumbering keeps next_sequence in step with the array: after three loaded rules it stands
    // at 3, and the next one added gets 4 and sorts last in its code.
    for (ZoneRule& rule : read.rules)
        rule.sequence = ++s.next_sequence;
    s.rules = std::move(read.rules);
    sort_zone_rules(s.rules);
    // The refill shows the rules of the selected kind, so the selection has to be set first.
    SendDlgItemMessage(window, IDC_TMPL_KINDS, LB_SETCURSEL, 0);
    refill_rules_list(window);
    TasTimeoutCursor(window, 0);
}

void save_temporary_template(HWND window)
{
    std::string training = GetDlgItemText(window, IDC_TMPL_TRAINING, static_cast<int>(rules_name_limit) + 1);
    // An empty training name is allowed and skips the check; any other must be known to the server
    // before anything is written.
    if (!training.empty()) {
        std::string text;
        if (api_send(KelGetServerKel(), SvrCheckTraining, {&training, WireSlot(), &text}) != 0) {
            TasPromptErr(window, "BAD_TRAIN");
            return;
        }
    }
    const std::optional<std::string> file_name = IuMakeTempName("Z");
    std::ofstream out;
    // Without a temporary name the stream is never opened, so the one test below covers both
    // failures, and the name can be used freely after it.
    if (file_name)
        out.open(*file_name, std::ios::binary | std::ios::trunc);
    if (!out.is_open()) {
        TasErr(window, template_source, 188, "", KelErr(template_source, 188, "", 3));
        return;
    }
    TasTimeoutCursor(window, 1);
    std::error_code ignored;
    const std::optional<std::string> name = temporary_template_name();
    if (!name) {
        TasTimeoutCursor(window, 0);
        out.close();
        std::filesystem::remove(*file_name, ignored);
        TasPromptErr(window, "NO_LOCALALIAS");
        return;
    }
    // The same name:code:text form that read_template_rules takes apart, with the image type first
    // under the code IT.
    out << *name << ":IT:" << selected_image_type(window) << '\n';
    for (const ZoneRule& rule : template_state().rules)
        out << *name << ':' << rule.code << ':' << rule.text << '\n';
    out.close();
    // Tested after close, which flushes the rest: an error in any write or in the flush shows up
    // here, and no incomplete rules file is sent.
    if (!out) {
        TasTimeoutCursor(window, 0);
        std::filesystem::remove(*file_name, ignored);
        TasErr(window, template_source, 188, "", KelErr(template_source, 188, *file_name, 3));
        return;
    }
    std::string template_name = *name;
    std::string description = "Temporary template";
    std::string rules_path = *file_name;
    // The old template goes first so that the new one can take its name. The result is ignored, as
    // there may be none to delete on a first save.
    api_send(KelGetServerKel(), SvrDeleteTemplate, {temporary_template_type, &template_name});
    const ErrorWord error = api_send(KelGetServerKel(), SvrPutTemplate,
        {temporary_template_type, &template_name, &description, std::int16_t(-1), &rules_path, &training});
    // Removed after the put, which is given its path, and whether or not that succeeded.
    std::filesystem::remove(*file_name, ignored);
    TasTimeoutCursor(window, 0);
    if (!error)
        TasPromptInfo(window, "TMPL_SAVE");
    else
        TasErr(window, template_source, 220, "", error);
}

INT_PTR template_window_proc(HWND window, UINT message, WPARAM wParam, LPARAM)
{
    switch (message) {
    case WM_INITDIALOG:
        template_state().window = window;
        if (!init_template_window(window)) {
            // Forgotten before DestroyWindow, so the WM_DESTROY that arrives during the call skips
            // its cleanup. The flag then tells show_template_window that the failure has been
            // reported.
            template_state().window = nullptr;
            template_state().opening_failed = true;
            DestroyWindow(window);
        }
        return TRUE;
    case WM_CLOSE:
        close_template_window(window);
        return TRUE;
    case WM_DESTROY:
        // Destroyed with its owner: forget it as Done does.
        if (template_state().window == window) {
            template_state().window = nullptr;
            free_template_rules();
            if (TasGetDisplayTemplateWnd() == window)
                TasSetDisplayTemplateWnd(nullptr);
        }
        return FALSE;
    case WM_COMMAND: {
        const int id = LOWORD(wParam);
        const int code = HIWORD(wParam);
        switch (id) {
        case IDC_TMPL_KINDS:
            // Other notifications from the list are ignored, so the rules are refilled only when
            // the kind really changes.
            if (code == LBN_SELCHANGE)
                refill_rules_list(window);
            return TRUE;
        case IDC_TMPL_RULES:
            if (code == LBN_SELCHANGE)
                rule_selected(window);
            else if (code == LBN_DBLCLK)
                rule_double_clicked(window);
            return TRUE;
        case IDC_TMPL_ADD: add_rule(window); return TRUE;
        case IDC_TMPL_REMOVE: remove_rule(window); return TRUE;
        case IDC_TMPL_PICK_TRAINING: pick_training(window); return TRUE;
        case IDC_TMPL_SELECT_SCANNER:
            // The label is read again only if the selection call returned nonzero.
            if (late_bound::TasSelectScanner(window, 0))
                show_scanner_label(window);
            return TRUE;
        case IDC_TMPL_SETUP: setup_scanner(window); return TRUE;
        case IDC_TMPL_SCAN: scan_test_page(window); return TRUE;
        case IDC_TMPL_SAVE: save_temporary_template(window); return TRUE;
        case IDC_TMPL_CLEAR: clear_template(window); return TRUE;
        case IDC_TMPL_HELP: TasShowHelp(window, "DISPTMPL", nullptr); return TRUE;
        // Escape in a dialog arrives as IDCANCEL too, so it closes the window just as WM_CLOSE
        // does.
        case IDCANCEL: close_template_window(window); return TRUE;
        default: return FALSE;
        }
    }
    default:
        return FALSE;
    }
}

// Refers to the live array: adding, removing or loading rules invalidates iterators and references
// taken from it.
const std::vector<ZoneRule>& template_rules()
{
    return template_state().rules;
}

// DestroyWindow runs the WM_DESTROY handler at once, while the state still holds the handle, so
// the rules and the registered template window are cleared there. Assigning a new state afterwards
// also drops the settings file and the failure flag.
void template_window_reset()
{
    TemplateWindowState& s = template_state();
    if (s.window && IsWindow(s.window))
        DestroyWindow(s.window);
    s = TemplateWindowState {};
}
