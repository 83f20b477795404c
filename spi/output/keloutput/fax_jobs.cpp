/*
 * Carries out the fax calls: sending a page list, batch faxing, changing fax jobs, editing the
 * phone book and purging. Each call first asks SpiIsLocalFax; when the device is not local the
 * whole call goes out as one server request, otherwise the work is done from here by fax programs,
 * whose command lines are built as argument lists and run by run_fax_program. SpiFaxPageList first
 * writes a sheaf file, header before pages, with the values in fax_opts(), which must be loaded
 * beforehand. A program's failure comes back as an error word made by program_failure.
 */
#include "spi/output/keloutput/fax_jobs.h"

#include "spi/output/keloutput/batch_fax.h"
#include "spi/output/keloutput/device_options.h"
#include "spi/output/keloutput/job_files.h"
#include "spi/output/keloutput/output_library.h"
#include "spi/output/keloutput/sheaf_captions.h"
#include "spi/output/keloutput/sheaf_header.h"
#include "spi/output/keloutput/sheaf_pages.h"

#include "api/core/requests/api_send.h"
#include "api/core/requests/request_catalogue.h"
#include "api/core/services/temp_name.h"
#include "api/core/wire/list_objects.h"
#include "api/forms/render/text_wrap.h"
#include "base/env_overlay.h"
#include "base/process_start.h"
#include "client/lib/tasutil/login_state.h"
#include "outside/kellist/fax_lists.h"
#include "outside/kellist/kellist.h"
#include "platform/sys/atomic_file.h"

#include <cstdio>
#include <optional>
#include <span>
#include <vector>

namespace {

constexpr int request_fax_page_list = 49;
constexpr int request_batch_fax = 19;
constexpr int request_fax_amend = 48;
constexpr int request_fax_dial = 50;
constexpr int request_purge_fax = 148;
constexpr int fax_list_kind_error = 20;
constexpr int other_users_entry = 40;
constexpr int message_columns = 80;

std::string fax_program(const char* name)
{
    return zun_getenv("FAX").value_or("") + "/bin/" + name;
}

// "-i" and the INIFILE value, when it is set.
void add_settings_file(std::vector<std::string>& argv)
{
    if (const std::optional<std::string> ini = zun_getenv("INIFILE"); ini && !ini->empty()) {
        argv.push_back("-i");
        argv.push_back(*ini);
    }
}

void add_host(std::vector<std::string>& argv, const std::string& host)
{
    // An empty host adds neither word, so -host is never left without its value.
    if (!host.empty()) {
        argv.push_back("-host");
        argv.push_back(host);
    }
}

std::optional<std::string> text_or_none(const std::string& text)
{
    if (text.empty())
        return std::nullopt;
    return text;
}

// A program's result as the job's error word: the program's number in the high half, the
// result shifted right by 8 in the low half.
ErrorWord program_failure(int number, const std::vector<std::string>& argv, int result)
{
    // A result of 768 puts 3 into the low half. A result from 1 to 255, such as 2, puts 0 there,
    // and the word then shows the failure by the program's number alone. The mask keeps a negative
    // result out of the high half.
    if (result == 0)
        return 0;
    return kel_fail(number, argv.front()) | (static_cast<ErrorWord>(result >> 8) & 0xFFFF);
}

// Runs a fax program in the wait mode, standard input from the file when one is given; its
// result (the exit code by the shared rule, or the start's error number).
int run_fax_program(const char* name, const std::vector<std::string>& argv, int mode, const char* input = nullptr)
{
    // The whole command goes to the log, so a secret must not be put into argv; SpiFaxDial passes
    // the password through the input file instead.
    keloutput_log("%s command [%s]", name, command_text(argv).c_str());
    const int result = zun_winexec_argv(argv, 0, mode, input, nullptr, nullptr);
    keloutput_log("%s returns [%d]", name, result);
    return result;
}

// The cover message: the text wrapped at 80 columns, each line ended by a line feed.
ErrorWord write_message_file(const std::string& text, std::string& path)
{
    // On success the caller owns the file and must remove it. After a failed write the file is
    // deleted here, and each failure leaves path empty.
    if (ErrorWord error = KelTemp(path, "fpm")) {
        path.clear();
        return error;
    }
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) {
        const ErrorWord error = kel_fail(ERR_FILE_OPEN, path);
        path.clear();
        return error;
    }
    bool written = true;
    std::string line;
    // The first KelWrap call takes the text, and the later ones, without a text, go on where the
    // last one stopped; a nonzero word ends the loop.
    for (ErrorWord word = KelWrap(line, text, message_columns); word == 0 && written;
         word = KelWrap(line, std::nullopt, message_columns)) {
        line.push_back('\n');
        written = std::fwrite(line.data(), 1, line.size(), file) == line.size();
    }
    // Buffered bytes may be written only at the close, so a failing close counts as a failed
    // write.
    if (std::fclose(file) != 0)
        written = false;
    if (!written) {
        const ErrorWord error = kel_fail(ERR_FILE_OPEN, path);
        remove_file(path);
        path.clear();
        return error;
    }
    return 0;
}

// Fills in only what comes from the fax options; SpiFaxPageList adds the texts of the single job.
// The header only borrows the stream, to which SpiFaxPageList goes on writing the pages.
SheafHeader fax_header(std::FILE* stream, const std::string& sheaf)
{
    const FaxOpts& o = fax_opts();
    SheafHeader h;
    h.stream = stream;
    h.sheaf_name = sheaf;
    h.send_time = o.send_time;
    h.cover_form = o.cover_form;
    h.save = o.save;
    h.retry_count = o.retry_count;
    h.retry_interval = o.retry_interval;
    h.priority = o.priority;
    h.orientation = o.orientation;
    h.paper_size = o.paper_size;
    h.scale_mode = o.scale_mode;
    h.statement_two_sided = o.statement_two_sided;
    h.flyer_two_sided = o.flyer_two_sided;
    h.tile_rows = o.tile_rows;
    h.tile_columns = o.tile_columns;
    h.two_sided = o.two_sided;
    h.caption = o.caption;
    h.format = "fine";
    h.device = o.device_name;
    return h;
}

ErrorWord fax_pages(std::int16_t list, int tiles, std::FILE* stream)
{
    const FaxOpts& o = fax_opts();
    std::int32_t kind = 0;
    if (ErrorWord error = SpiListGetType(list, kind))
        return error;
    // The page filter is taken from the options at this moment, which is how batch_fax_here can
    // turn it off for one job.
    if (kind == LIST_PAGES)
        return PageList2Sheaf(list, o.annotations, 0, tiles, o.break_rule, message_columns, o.page_filter,
            o.statement_print, o.flyer_docid, o.flyer_docseq, o.caption, stream);
    if (kind == LIST_FILES)
        return FaxList2Sheaf(list, o.annotations, 0, tiles, o.break_rule, message_columns, o.page_filter,
            o.statement_print, o.flyer_docid, o.flyer_docseq, o.caption, stream);
    return kel_fail(fax_list_kind_error, "list kind " + std::to_string(kind));
}

// The phone-book host: the server's FAXPHB_HOST for the host KELBASE_HOST names, else this
// computer.
std::string phone_book_host()
{
    std::string host = zun_getenv("KELBASE_HOST").value_or("");
    std::string name = "FAXPHB_HOST";
    std::optional<std::string> value;
    if (api_send(keloutput_server(), SvrGetEnv, {&host, &name, &value}) == 0 && value && !value->empty())
        return *value;
    return keloutput_computer_name();
}

// The user whose phone-book entries may be changed: the one logged in; "root" counts as none.
std::string phone_book_user()
{
    // An empty result makes SpiFaxDial skip its owner checks.
    const std::string& user = IloginGetUser();
    return user == "root" ? std::string() : user;
}

bool owned_by_another(const FixedText<9>& owner, const std::string& user)
{
    // An entry without an owner passes for every user: owner "" gives false, while owner "user1"
    // with user "user2" gives true.
    return !owner.empty() && owner.view() != user;
}

} // namespace

ErrorWord SpiFaxPageList(const std::string& phone_id, const std::string& phone, const std::string& alternate_phone,
    const std::string& to, const std::string& from, const std::string& subject, const std::string& message,
    const std::string& free_line, std::int16_t list)
{
    if (!SpiIsLocalFax()) {
        std::string texts[] = {phone_id, phone, alternate_phone, to, from, subject, message, free_line};
        return api_send(keloutput_server(), request_fax_page_list,
            {&texts[0], &texts[1], &texts[2], &texts[3], &texts[4], &texts[5], &texts[6], &texts[7], list});
    }
    const FaxOpts& o = fax_opts();
    // With a scale mode of 0 the tile settings are ignored and the count is 1; otherwise 2 rows
    // and 3 columns, for example, give 6.
    const int tiles = o.scale_mode != 0 ? o.tile_rows * o.tile_columns : 1;
    keloutput_log("tiles[%d]", tiles);

    std::string sheaf;
    std::FILE* stream = nullptr;
    if (ErrorWord error = open_sheaf("fps", sheaf, stream))
        return error;
    std::string message_file;
    if (!message.empty())
        if (ErrorWord error = write_message_file(message, message_file)) {
            // No page has been written yet, so removing the sheaf file is enough; once pages may
            // be in it, discard_sheaf is used, which also takes the temporary page files.
            std::fclose(stream);
            remove_file(sheaf);
            return error;
        }
    if (o.caption)
        CaptionFieldsOpen();
    SheafHeader header = fax_header(stream, sheaf);
    header.phone_id = text_or_none(phone_id);
    header.phone = text_or_none(phone);
    header.alternate_phone = text_or_none(alternate_phone);
    header.to = text_or_none(to);
    header.from = text_or_none(from);
    header.subject = text_or_none(subject);
    // The header gets the path of the message file, not the text.
    header.message = text_or_none(message_file);
    header.free_line = text_or_none(free_line);
    ErrorWord error = WriteSheafHeader(header);
    if (error)
        keloutput_log("Failed in WriteSheafHeader ierr[%d]", static_cast<int>(error));
    // A negative list handle adds no pages, and the sheaf then holds its header alone.
    if (!error && list >= 0)
        error = fax_pages(list, tiles, stream);
    // Runs before the error is looked at, so a failed header or page does not leave the caption
    // fields open.
    CaptionFieldsClose();
    if (error) {
        std::fclose(stream);
        discard_sheaf(sheaf);
        remove_file(message_file);
        return error;
    }
    if ((error = finish_sheaf(stream, sheaf))) {
        remove_file(message_file);
        return error;
    }

    std::vector<std::string> argv = {fax_program("faxdispatch"), "-sheaf", sheaf};
    add_settings_file(argv);
    const int result = run_fax_program("faxdispatch", argv, winexec_until_ready_detached);
    // faxdispatch has taken both files into its queue once it is ready; a job it never took
    // takes its temporary page files with it.
    if (result != 0)
        discard_sheaf(sheaf);
    else
        remove_file(sheaf);
    remove_file(message_file);
    return program_failure(faxdispatch_failed, argv, result);
}

ErrorWord SpiBatchFax(const std::string& rule, const std::string& from, const std::string& subject,
    const std::string& message, const std::string& free_line, std::int16_t list)
{
    if (!SpiIsLocalFax()) {
        std::string texts[] = {rule, from, subject, message, free_line};
        return api_send(keloutput_server(), request_batch_fax, {&texts[0], &texts[1], &texts[2], &texts[3], &texts[4], list});
    }
    // The grouping runs here and comes back to SpiFaxPageList once for each phone id that has a
    // number.
    return batch_fax_here(rule, from, subject, message, free_line, list);
}

ErrorWord SpiFaxAmend(int action, char force, std::int16_t list)
{
    if (!SpiIsLocalFax())
        return api_send(keloutput_server(), request_fax_amend, {static_cast<std::int32_t>(action), force, list});
    // Indexed by the action less one, so the words must keep the order of the action codes, and
    // the range check must come before the lookup. The null entry adds no word to the command.
    static constexpr const char* action_words[] = {"-cancel", "-suspend", "-re_submit", nullptr, "-re_send"};
    if (action < fax_cancel || action > fax_resend)
        return kel_fail(ERR_MISSING_ARGUMENT, "fax job action " + std::to_string(action));
    std::vector<std::string> base = {fax_program("faxamend")};
    add_host(base, keloutput_computer_name());
    if (force)
        base.push_back("-force");
    add_settings_file(base);
    if (const char* word = action_words[action - 1])
        base.push_back(word);

    IFaxStatus job;
    const std::span<std::byte> element(reinterpret_cast<std::byte*>(&job), sizeof job);
    // Runs faxamend once for each selected job. The first failure ends the loop, and jobs already
    // handled stay changed.
    for (std::int32_t position = 0;; ++position) {
        const ErrorWord walked = SpiListNextSelected(list, element, position);
        if (KelErrNo(walked) == ERR_END)
            return 0;
        if (walked)
            return walked;
        // Starts again from the shared words, so one job's switches and number do not pile up in
        // the next command.
        std::vector<std::string> argv = base;
        if (action == fax_modify) {
            // The -retry value is two numbers joined by a colon: 3 and 10 give "3:10". A ch2 other
            // than 'Y' sends "no" for -save.
            argv.insert(argv.end(),
                {"-phone", job.text3.str(), "-alt_phone", job.text4.str(), "-priority", std::to_string(job.shorts[0]),
                    "-retry", std::to_string(job.shorts[2]) + ":" + std::to_string(job.shorts[3]), "-sendtime",
                    job.text5.str(), "-save", job.ch2 == 'Y' ? "yes" : "no"});
        }
        argv.push_back(std::to_string(job.long1));
        if (ErrorWord error = program_failure(faxamend_failed, argv, run_fax_program("faxamend", argv, winexec_wait)))
            return error;
    }
}

ErrorWord SpiFaxDial(int action, const IPhoneBook& entry)
{
    if (!SpiIsLocalFax()) {
        IPhoneBook sent = entry;
        return api_send(keloutput_server(), request_fax_dial, {static_cast<std::int32_t>(action), &sent});
    }
    const std::string user = phone_book_user();
    if (!user.empty()) {
        // Checks the owner named in the entry given. That alone is not enough, since the caller
        // may have left the owner blank or changed it, so the kept entry is checked as well.
        if (owned_by_another(entry.text3, user))
            return kel_fail(other_users_entry, entry.text1.view());
        // The entry as kept: one of another user's may not be replaced or deleted either.
        IPhoneBook kept;
        kept.text1 = entry.text1.view();
        const ErrorWord found = SpiGetPhone(kept);
        // ERR_END means that no such entry is kept, which is normal for a new one. Another error
        // stops the change, because the owner could not be checked.
        if (found && KelErrNo(found) != ERR_END)
            return found;
        if (!found && owned_by_another(kept.text3, user))
            return kel_fail(other_users_entry, entry.text1.view());
    }
    if (action != phone_book_delete && action != phone_book_update)
        return kel_fail(ERR_MISSING_ARGUMENT, "phone book action " + std::to_string(action));

    std::vector<std::string> argv = {fax_program("faxdial"), action == phone_book_update ? "-update" : "-delete"};
    add_host(argv, phone_book_host());
    add_settings_file(argv);
    std::string password_file;
    if (action == phone_book_update) {
        // The "-" stands in for the password, which so appears neither in the command line nor in
        // the log that run_fax_program writes.
        argv.insert(argv.end(),
            {"-user", entry.text3.str(), "-group", entry.text2.str(), "-name", entry.text11.str(), "-keyword",
                entry.text4.str(), "-phone", entry.text5.str(), "-alt_phone", entry.text6.str(), "-email",
                entry.text12.str(), "-password", "-"});
        // The password reaches faxdial on its standard input, from a file only its owner reads.
        if (ErrorWord error = KelTemp(password_file, "fdp"))
            return error;
        std::string line = entry.text13.str() + "\n";
        const bool written
            = sys::write_file_atomically(password_file, line, sys::ExistingFile::keep, 0600);
        std::fill(line.begin(), line.end(), '\0');
        if (!written)
            return kel_fail(ERR_FILE_OPEN, password_file);
    }
    argv.push_back(entry.text1.str());
    // A delete made no password file and runs without an input file.
    const int result = run_fax_program(
        "faxdial", argv, winexec_wait, password_file.empty() ? nullptr : password_file.c_str());
    // The program was run with winexec_wait, so it has ended by now and no longer needs the file.
    remove_file(password_file);
    return program_failure(faxdial_failed, argv, result);
}

ErrorWord SpiPurgeFax(char inbound, char content, std::int32_t request, KelDate from, KelDate to)
{
    if (!SpiIsLocalFax())
        return api_send(keloutput_server(), request_purge_fax, {inbound, content, request, from, to});
    std::vector<std::string> argv = {fax_program("faxsweep")};
    add_host(argv, keloutput_computer_name());
    argv.push_back(inbound ? "-in" : "-out");
    if (content)
        argv.push_back("-content");
    // With a zero date or request number the switch is left out: a call with from set and to zero
    // passes -from alone.
    if (from != 0)
        argv.insert(argv.end(), {"-from", KelDateToStr(from, "MM/DD/YYYY")});
    if (to != 0)
        argv.insert(argv.end(), {"-to", KelDateToStr(to, "MM/DD/YYYY")});
    if (request != 0)
        argv.insert(argv.end(), {"-request", std::to_string(request)});
    add_settings_file(argv);
    return program_failure(faxsweep_failed, argv, run_fax_program("faxsweep", argv, winexec_wait));
}
