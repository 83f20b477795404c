/*
 * Exports one cabinet's signature exceptions to a CSV file in the KELTMP folder. sigcsvout_main
 * finds that folder, opens the log in it and has check_sigcsv_arguments turn the argument strings
 * into a SigCsvArguments before the password is read or a login is sent. The session then keeps a
 * fixed order: log in, open the cabinet, make it current, export, close it, log out. Once the log
 * is open, a failed step writes its reason there and ends the run with 1, except that a failed
 * export still closes the cabinet and logs out before returning 2.
 */
#include "client/app/sigcsvout/sig_csv_out.h"

#include "api/core/requests/api_send.h"
#include "api/core/services/errors.h"
#include "api/core/services/setup_env.h"
#include "api/core/wire/static_records.h"
#include "base/env_overlay.h"
#include "client/lib/tasutil/login_state.h"
#include "client/lib/tasutil/swsvr.h"
#include "outside/tasusig/tasusig.h"
#include "platform/sys/private_file.h"

#include <cstdio>
#include <memory>
#include <optional>
#include <string_view>

namespace {

// Counted in characters: a cabinet argument, file name or prefix of 128 passes, one of 129 is
// refused.
constexpr std::size_t argument_limit = 128;
// Besides a result of 0, the error numbers 21 and 55 from IuSwitchSvr also let the run go on.
constexpr int login_accepted = 21;
constexpr int login_accepted_elsewhere = 55;
constexpr int server_not_available = 31;

// sigcsvout_main numbers these lines from 1 by position, so they must stay in the order in which
// check_sigcsv_arguments reads the arguments.
const char* const usage_lines[] = {
    "Cabinet[.seq]\n",
    "Filename         0 = default - signature_MMDDYYYY(today)\n",
    "Prefix           0 = no      - example INV\n",
    "Begin Date       [MM/DD/YYYY] or -9 to 9, 0=today, -1=yesterday, 1=tomorrow\n",
    "End Date         [MM/DD/YYYY] or -9 to 9, 0=today, -1=yesterday, 1=tomorrow\n",
    "Use Invoice Date [1-True, 0-False]\n",
    "Exceptions       [1-No Signature, 2-With Signature, 3-All]\n",
};

// unique_ptr calls its deleter only for a non-null pointer, so a failed fopen never leads to
// fclose.
struct LogCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using LogFile = std::unique_ptr<std::FILE, LogCloser>;

void log_text(std::FILE* log, std::string_view text)
{
    // Written by length, so a percent sign in an argument is plain text and no terminating null is
    // needed.
    std::fwrite(text.data(), 1, text.size(), log);
}

// A whole decimal number: an optional sign and at most nine digits, nothing else.
std::optional<long> whole_number(std::string_view text)
{
    std::size_t at = 0;
    const bool negative = !text.empty() && text[0] == '-';
    if (!text.empty() && (text[0] == '-' || text[0] == '+'))
        at = 1;
    // Refuses an empty text and a lone sign. Nine digits make at most 999999999, which fits even a
    // 32-bit long.
    if (at == text.size() || text.size() - at > 9)
        return std::nullopt;
    long value = 0;
    for (; at < text.size(); ++at) {
        if (text[at] < '0' || text[at] > '9')
            return std::nullopt;
        value = value * 10 + (text[at] - '0');
    }
    return negative ? -value : value;
}

// The leading number of a text as atoi reads it (0 when it has none).
long leading_number(std::string_view text)
{
    std::size_t at = 0;
    const bool negative = !text.empty() && text[0] == '-';
    if (!text.empty() && (text[0] == '-' || text[0] == '+'))
        at = 1;
    long value = 0;
    // Stopping once value reaches 100000 leaves at most six significant digits, so a long row of
    // digits cannot overflow: "1234567" gives 123456.
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9' && value < 100000; ++at)
        value = value * 10 + (text[at] - '0');
    return negative ? -value : value;
}

// One or two characters: a day offset from today, -9 to 9; 8 or 10 characters: a date in one
// of the built-in forms. Anything else, and a date that does not read, is no date.
std::optional<KelDate> argument_date(std::string_view text, KelDate today)
{
    // The length alone picks the form: "-3" is an offset, "12" is read as one and fails the range
    // check, and "-10" with its three characters is neither offset nor date.
    if (text.size() == 1 || text.size() == 2) {
        const long offset = leading_number(text);
        if (offset < -9 || offset > 9)
            return std::nullopt;
        // The sign picks the function, so the count handed over is never negative: -3 subtracts 3.
        const KelDate moved = offset >= 0 ? KelAddToDate(today, static_cast<int>(offset))
                                          : KelSubtractFromDate(today, static_cast<int>(-offset));
        return moved != 0 ? std::optional<KelDate>(moved) : std::nullopt;
    }
    if (text.size() != 8 && text.size() != 10)
        return std::nullopt;
    const KelDate date = KelStrToDate(text);
    return date != 0 ? std::optional<KelDate>(date) : std::nullopt;
}

// The CSV file is a single name inside the temporary folder.
bool single_file_name(std::string_view name)
{
    // Both kinds of slash are refused, and ".." anywhere in the name, so "a..b" fails as
    // "../x.csv" does.
    return !name.empty() && name.find_first_of("/\\") == std::string_view::npos
        && name.find("..") == std::string_view::npos;
}

// The password in the first line of the configured file, which must be a regular file of
// this user that nobody else can read; nullopt after the log line that says why not.
std::optional<std::string> configured_password(std::FILE* log)
{
    const std::optional<std::string> file = zun_getenv("SIGCSVOUT_PASSWORD_FILE");
    if (!file || file->empty()) {
        log_text(log, "No password file: SIGCSVOUT_PASSWORD_FILE is not set\n");
        return std::nullopt;
    }
    sys::PrivateFileText read = sys::read_private_file(*file);
    if (!read.refusal.empty()) {
        log_text(log, "Password file " + *file + " refused: " + read.refusal + "\n");
        return std::nullopt;
    }
    // Without a line ending find_first_of returns npos and the whole text is the password;
    // "sesame\n" gives "sesame".
    return read.text.substr(0, read.text.find_first_of("\r\n"));
}

// Sent on both ways out after an accepted login: when the cabinet open is refused, and after the
// export whatever its result.
void log_out_everywhere()
{
    api_send(KelGetServerKel(), SvrLogout, {WireSlot()});
}

} // namespace

std::variant<SigCsvArguments, std::string> check_sigcsv_arguments(
    const std::vector<std::string>& arguments, KelDate today)
{
    // sigcsvout_main passes exactly seven; for other callers this check protects the fixed indexes
    // below.
    if (arguments.size() != 7)
        return std::string("seven arguments");
    const std::string& cabinet = arguments[0];
    const std::string& file = arguments[1];
    const std::string& prefix = arguments[2];
    if (cabinet.size() > argument_limit)
        return "Cabinet Name too long: " + cabinet + "\n";
    if (file.size() > argument_limit)
        return "Filename too long: " + file + "\n";
    if (file != "0" && !single_file_name(file))
        return "Invalid Filename: " + file + "\n";
    if (prefix.size() > argument_limit)
        return "Prefix too long: " + prefix + "\n";
    const std::optional<KelDate> begin = argument_date(arguments[3], today);
    if (!begin)
        return "Invalid Begin Date: " + arguments[3] + "\n";
    const std::optional<KelDate> end = argument_date(arguments[4], today);
    if (!end)
        return "Invalid End Date: " + arguments[4] + "\n";
    // Equal dates pass and make a range of one day.
    if (*end < *begin)
        return "Invalid Date Range: " + KelDateToStr(*begin) + " - " + KelDateToStr(*end) + "\n";
    const std::optional<long> invoice = whole_number(arguments[5]);
    if (!invoice || (*invoice != 0 && *invoice != 1))
        return "Invalid Invoice Date Flag: " + arguments[5] + "\n";
    const std::optional<long> exceptions = whole_number(arguments[6]);
    if (!exceptions || *exceptions < 0 || *exceptions > 3)
        return "Invalid Exception Flag: " + arguments[6] + "\n";

    SigCsvArguments checked;
    // "CAB1.2" becomes CAB1 and 2. Without a point, substr up to npos takes the whole text and the
    // number stays 0.
    const std::size_t point = cabinet.find('.');
    checked.cabinet_name = cabinet.substr(0, point);
    if (point != std::string::npos)
        checked.cabinet_number = static_cast<std::int16_t>(leading_number(std::string_view(cabinet).substr(point + 1)));
    checked.file_name = file == "0" ? "signatures_" + KelDateToStr(today, "MMDDYYYY") + ".csv" : file;
    checked.prefix = prefix == "0" ? "" : prefix;
    checked.begin = *begin;
    checked.end = *end;
    checked.invoice_date_flag = static_cast<int>(*invoice);
    // Indexed by the exceptions argument, which the check above holds to 0 to 3; argument 3
    // becomes mask 4, not 3.
    static constexpr int masks[] = {0, 1, 2, 4};
    checked.exception_mask = masks[*exceptions];
    return checked;
}

int sigcsvout_main(const std::vector<std::string>& arguments)
{
    const KelDate today = KelSysDate();
    // A KELTMP already in the environment skips trelm.ini altogether. Otherwise the file must be
    // found, load with result 0 and supply KELTMP, tried in that order. Failure goes to stderr
    // because the log's folder is not known yet.
    if (!zun_getenv("KELTMP")) {
        if (!settings_file_found("trelm.ini") || KelSetupWinEnv("trelm.ini") != 0 || !zun_getenv("KELTMP")) {
            std::fputs("Error reading TRELM.INI.\nKELTMP not defined under [Environment].\n", stderr);
            return 1;
        }
    }
    const std::string folder = zun_getenv("KELTMP").value_or("");
    // Mode "w" empties the log of an earlier run. It is opened before the arguments are checked so
    // that the usage text and refusals can go into it.
    LogFile log(std::fopen((folder + "/sigexcsv.log").c_str(), "w"));
    if (!log)
        return 1;
    KelGetServerKel();

    // The program's name and seven arguments.
    if (arguments.size() != 8) {
        for (std::size_t i = 0; i < std::size(usage_lines); ++i)
            log_text(log.get(), std::string(i == 0 ? "Usage: run_sigexcsv " : "                    ")
                    + std::to_string(i + 1) + ". " + usage_lines[i]);
        return 1;
    }
    const std::vector<std::string> given(arguments.begin() + 1, arguments.end());
    const std::variant<SigCsvArguments, std::string> checked = check_sigcsv_arguments(given, today);
    if (const auto* refusal = std::get_if<std::string>(&checked)) {
        log_text(log.get(), *refusal);
        return 1;
    }
    // Refers into checked, which has to stay alive and unchanged until the run ends.
    const SigCsvArguments& run = std::get<SigCsvArguments>(checked);

    cab_t cabinet;
    cabinet.cab_cabid = run.cabinet_name;
    cabinet.cab_cabno = run.cabinet_number;
    // Looked up after the KELTMP step, so settings loaded from trelm.ini there can supply the user
    // and the password file.
    const std::string user = zun_getenv("SIGCSVOUT_USER").value_or("root");
    const std::optional<std::string> password = configured_password(log.get());
    if (!password)
        return 1;
    const ErrorWord login = IuSwitchSvr(&cabinet, "", user.c_str(), password->c_str(), 1);
    const int login_number = KelErrNo(login);
    if (login != 0 && login_number != login_accepted && login_number != login_accepted_elsewhere) {
        log_text(log.get(), login_number == server_not_available ? std::string("KelSvr not available\n")
                                                                 : "AA " + KelErrStr(login) + "\n");
        return 1;
    }
    // A cabinet that did not open is not closed; only the login is undone.
    if (ErrorWord error = api_send(KelGetServerKel(), SvrOpenCab, {&cabinet})) {
        log_text(log.get(), KelErrStr(error) + "\n");
        log_out_everywhere();
        return 1;
    }
    // The export call below is given no cabinet, so the current one must be set first.
    IuSetCurrentCab(&cabinet);

    const std::string path = folder + "/" + run.file_name;
    const std::string begin = KelDateToStr(run.begin);
    const std::string end = KelDateToStr(run.end);
    log_text(log.get(), "Cabinet : " + run.cabinet_name + "\n");
    log_text(log.get(), "Filename: " + path + "\n");
    log_text(log.get(), "Prefix  : " + run.prefix + "\n");
    log_text(log.get(), "beg_date: " + begin + "\n");
    log_text(log.get(), "end_date: " + end + "\n");
    log_text(log.get(), "Inv Flag: " + std::to_string(run.invoice_date_flag) + "\n");
    // Logs the argument as typed, for instance 3, not the mask 4 made from it.
    log_text(log.get(), "Exp Flag: " + given[6] + "\n");
    const int failed = IuSignatureCopyExceptionCsv(path.c_str(), run.prefix.c_str(), begin.c_str(), end.c_str(),
        run.invoice_date_flag, run.exception_mask);
    if (failed != 0)
        log_text(log.get(), "FAILED TO CREATE REPORT\n");
    // Closes the log before the last two requests; log.get() is null from here on, so nothing more
    // can be logged.
    log.reset();
    api_send(KelGetServerKel(), SvrCloseCab, {});
    log_out_everywhere();
    return failed != 0 ? 2 : 0;
}
