/*
 * Prints page lists, file lists and single text files, either by one server request or on this
 * computer. Locally the printer type picks the path: sheaf printers get a signed sheaf of header,
 * optional background forms and pages, which run_renderer gives to quire_print, and the others get
 * plain text through lp. The print options in print_opts() are shared by these steps and must be
 * loaded before a job starts. Errors travel up as error words, and the step that fails, or its
 * caller, removes the files made so far.
 */
#include "spi/output/keloutput/print_jobs.h"

#include "spi/output/keloutput/annotation_overlay.h"
#include "spi/output/keloutput/device_options.h"
#include "spi/output/keloutput/form_cache.h"
#include "spi/output/keloutput/job_files.h"
#include "spi/output/keloutput/output_library.h"
#include "spi/output/keloutput/sheaf_captions.h"
#include "spi/output/keloutput/sheaf_header.h"
#include "spi/output/keloutput/sheaf_pages.h"
#include "spi/output/keloutput/sheaf_records.h"

#include "api/core/requests/api_send.h"
#include "api/core/requests/request_catalogue.h"
#include "api/core/services/file_helpers.h"
#include "api/core/services/temp_name.h"
#include "api/core/wire/list_objects.h"
#include "api/core/wire/static_records.h"
#include "api/forms/definition/verify.h"
#include "api/forms/stream/line0_record.h"
#include "base/env_overlay.h"
#include "base/sheaf_reader.h"
#include "outside/kellist/kellist.h"
#include "platform/sys/spawn.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <vector>

namespace {

constexpr int program_failed = 226;
constexpr int wrong_list_kind = 20;
constexpr int not_text = 88;
constexpr int wrap_columns = 80;

// With OMRA unset the path becomes /bin/ and the program's name.
std::string omra_bin(const char* program)
{
    return zun_getenv("OMRA").value_or("") + "/bin/" + program;
}

// Starts the program from its argument vector; waited for, its exit code counts. 0, or 226
// (the low half the code shifted right by 8).
ErrorWord run_program(const std::vector<std::string>& argv, bool wait, const std::string& output)
{
    sys::SpawnPlan plan;
    plan.argv = argv;
    // With an output file the program reads nothing and its standard output is added to the end of
    // that file; otherwise the plan's own stream settings stay.
    if (!output.empty()) {
        plan.input = sys::StreamSource::null_device();
        plan.output = sys::StreamSource::append_to(output);
    }
    sys::SpawnResult started = sys::spawn(plan);
    if (started.error != 0) {
        keloutput_log("Failed in zun_winexec");
        return kel_fail(program_failed, argv.front());
    }
    // Without waiting, 0 means only that the program was started; a later failure of the program
    // is not reported.
    if (!wait)
        return 0;
    const int code = started.process.wait().code;
    if (code == 0)
        return 0;
    // A code of 512 adds 2 in the low half. A nonzero code below 256 adds nothing there but still
    // returns error 226.
    return kel_fail(program_failed, argv.front()) | (static_cast<ErrorWord>(code >> 8) & 0xFFFF);
}

bool statement_print_now()
{
    std::string option = "Statement Print";
    std::string value;
    // A failing request counts as the option being off, so it never stops a job.
    return api_send(keloutput_server(), SvrGetOption, {'P', &option, &value}) == 0 && value == "*";
}

// Copies the print options into a header for this one job. The caption is forced to 0 when
// captions is false, whatever the option says, and a printer type other than exactly XEROX gets
// the pcl5 format.
SheafHeader print_header(std::FILE* stream, const std::string& path, bool captions)
{
    const PrintOpts& o = print_opts();
    SheafHeader h;
    h.stream = stream;
    h.sheaf_name = path;
    h.duplex = o.duplex;
    h.orientation = o.orientation;
    h.paper_bin = o.paper_bin;
    h.paper_size = o.paper_size;
    h.paper_source = o.paper_source;
    h.scale_mode = o.scale_mode;
    h.statement_duplex = o.statement_duplex;
    h.statement_paper_source = o.statement_paper_source;
    h.statement_two_sided = o.statement_two_sided;
    h.flyer_duplex = o.flyer_duplex;
    h.flyer_paper_source = o.flyer_paper_source;
    h.flyer_two_sided = o.flyer_two_sided;
    h.tile_rows = o.tile_rows;
    h.tile_columns = o.tile_columns;
    h.two_sided = o.two_sided;
    h.caption = captions ? o.caption : 0;
    h.format = o.printer_type == "XEROX" ? "xerox" : "pcl5";
    h.device = o.printer_name;
    h.device_type = o.printer_type;
    return h;
}

// The background-form records of the BGFORMS setup row; nothing when it or a lookup is
// missing.
ErrorWord background_forms(std::FILE* stream)
{
    abva_t row;
    // The class is the key of the read; the same row then receives the values.
    row.abva_class = "BGFORMS";
    if (api_send(keloutput_server(), SvrRecRead, {setup_table, &row, WireSlot()}) != 0)
        return 0;
    // The first value is the form for statement pages, the second the one for the other pages.
    const std::pair<bool, std::string> forms[] = {{true, row.abva_value.str()}, {false, row.abva_value2.str()}};
    for (const auto& [statement, number] : forms) {
        if (number.empty())
            continue;
        std::string file, folder;
        // A form that cannot be localized is left out and the job goes on; only a failing write to
        // the sheaf ends it, since the sheaf is then incomplete.
        if (CachedSpiLocalizeForm(option_number(number), 1, "*", file, folder) != 0)
            continue;
        if (ErrorWord error = write_background_form(stream, statement, file, folder))
            return error;
    }
    return 0;
}

// Hands the finished sheaf to quire_print.
ErrorWord run_renderer(const std::string& sheaf, bool statement_pages)
{
    PrintOpts& o = print_opts();
    // Output to a file forces the wait, because the sheaf is deleted below as soon as run_program
    // returns and quire_print must have finished reading it by then.
    if (!o.send_to_file.empty())
        o.wait_for_sheaf = 1;
    const std::vector<std::string> argv = quire_print_arguments(sheaf, statement_pages);
    keloutput_log("quire_print command [%s]", command_text(argv).c_str());
    const bool wait = o.statement_print != 0 || o.wait_for_sheaf != 0;
    if (ErrorWord error = run_program(argv, wait, o.send_to_file)) {
        // The sheaf must still exist here, since its page records tell which temporary files go
        // with it.
        discard_sheaf(sheaf);
        return error;
    }
    // When printing to a device the sheaf stays on disk, as quire_print may still be reading it if
    // the job did not wait.
    if (!o.send_to_file.empty())
        std::remove(sheaf.c_str());
    return 0;
}

ErrorWord open_text(const std::string& path, std::FILE*& file)
{
    file = std::fopen(path.c_str(), "rb");
    return file ? 0 : kel_fail(ERR_FILE_OPEN, path);
}

// One page's text after its printer-control first line.
ErrorWord append_text(const std::string& path, std::FILE* out)
{
    std::FILE* in = nullptr;
    if (ErrorWord error = open_text(path, in))
        return error;
    line0_init(in);
    const ErrorWord error = CopyTextForLp(in, out);
    std::fclose(in);
    return error;
}

// The selected elements of the list.
template <class Element> ErrorWord selected_elements(std::int16_t list, std::vector<std::pair<std::int32_t, Element>>& out)
{
    Element element;
    // The list call fills the element through this raw byte view, so Element must be the record
    // type of the list's kind; the callers check the kind first.
    std::span<std::byte> bytes(reinterpret_cast<std::byte*>(&element), sizeof element);
    for (std::int32_t position = 0;; ++position) {
        const ErrorWord error = SpiListNextSelected(list, bytes, position);
        // The end of the list is the normal way out, and a list with nothing selected gives 0 and
        // an empty vector.
        if (KelErrNo(error) == ERR_END)
            return 0;
        if (error)
            return error;
        out.emplace_back(position, element);
    }
}

// Works in two passes. The first turns each selected element into its page record and checks its
// type, so one page that is not text fails the job with 88 before a page file is fetched or an
// audit entry made. The second fetches, audits and appends page by page.
ErrorWord plain_pages(std::int16_t list, int annotations, int wrap_width, std::FILE* out)
{
    std::vector<std::pair<std::int32_t, IPage>> elements;
    if (ErrorWord error = selected_elements(list, elements))
        return error;
    std::vector<image_t> pages;
    for (const auto& [position, element] : elements) {
        // The request's argument list takes addresses of writable objects, so the const element is
        // copied first.
        IPage item = element;
        image_t page;
        if (ErrorWord error
            = api_send(keloutput_server(), SvrObjectToRecord, {static_cast<std::int32_t>(LIST_PAGES), &item, &page}))
            return error;
        if (page.image_type != 'A' && page.image_type != 'M' && page.image_type != 'C')
            return kel_fail(not_text, page.image_docid.view());
        pages.push_back(page);
    }
    for (const image_t& page : pages) {
        image_t key = page;
        std::string file, overlay, notes;
        char temporary = 0;
        if (ErrorWord error = api_send(keloutput_server(), SvrGetPageFile, {&key, &file, &temporary}))
            return error;
        // Runs once for each fetched page, whether it succeeded or failed. The page file is
        // deleted only when the server marked it temporary; otherwise it is not this job's to
        // delete.
        auto done = [&] {
            remove_file(overlay);
            remove_file(notes);
            if (temporary)
                remove_file(file);
        };
        std::string docid = page.image_docid.str();
        // The audit entry comes before the text, so a page whose entry fails is not added to the
        // output.
        ErrorWord error
            = api_send(keloutput_server(), SvrAuditEntry, {'D', &docid, page.image_docseq, 'P', WireSlot()});
        if (!error && annotations)
            error = Ann2Form(page, wrap_width, overlay, notes);
        if (!error)
            error = append_text(file, out);
        // The notes follow the page as a text of their own, and CopyTextForLp ends each text with
        // a form feed, so they begin on a new sheet. The overlay is not printed on this path, only
        // deleted.
        if (!error && !notes.empty())
            error = append_text(notes, out);
        done();
        if (error)
            return error;
    }
    return 0;
}

ErrorWord plain_items(std::int16_t list, std::FILE* out)
{
    std::vector<std::pair<std::int32_t, IFile>> items;
    if (ErrorWord error = selected_elements(list, items))
        return error;
    // As in plain_pages the types are checked before a file is fetched, but here only A and C
    // pass, and neither audit entries nor annotations are made.
    for (const auto& [position, item] : items)
        if (item.page_type != 'A' && item.page_type != 'C')
            return kel_fail(not_text, item.path.view());
    for (const auto& [position, item] : items) {
        std::string file;
        char temporary = 0;
        // The list finds the file by the element's position, which is why selected_elements keeps
        // positions beside the elements.
        if (ErrorWord error = SpiListGetFile(list, position, file, temporary))
            return error;
        const ErrorWord error = append_text(file, out);
        if (temporary)
            remove_file(file);
        if (error)
            return error;
    }
    return 0;
}

} // namespace

std::vector<std::string> quire_print_arguments(const std::string& sheaf, bool statement_pages)
{
    const PrintOpts& o = print_opts();
    std::vector<std::string> argv = {omra_bin("quire_print")};
    if (o.send_to_file.empty())
        argv.push_back("-p");
    // Zero copies count as one. With copies 0, no output file, no statement pages and no INIFILE
    // the arguments after the program are -p, -c1 and the sheaf.
    argv.push_back("-c" + std::to_string(o.copies == 0 ? 1 : o.copies));
    if (statement_pages)
        argv.push_back("-d");
    if (const std::optional<std::string> ini = zun_getenv("INIFILE"); ini && !ini->empty()) {
        argv.push_back("-i");
        argv.push_back(*ini);
    }
    argv.push_back(sheaf);
    return argv;
}

std::vector<std::string> lp_arguments(const std::string& file)
{
    const PrintOpts& o = print_opts();
    // PrintPlainText replaces the element at index 4, the printer, so the order here must not
    // change without it.
    return {omra_bin("lp"), "-s", "-c", "-n" + std::to_string(o.copies), "-d" + o.printer_name, file};
}

ErrorWord SpiPageFilter(const std::string& docid, std::int16_t docseq, char page_type, PageFilterMode mode)
{
    return IuPageFilter(docid, docseq, page_type, mode);
}

void lSpiGetPrinterInfo(PrinterInfo& info)
{
    const PrintOpts& o = print_opts();
    info.name = o.printer_name;
    info.type = o.printer_type;
    // Types beginning with DM take plain text through lp; the others take a sheaf.
    info.sheaf = o.printer_type.starts_with("DM") ? 0 : 1;
}

// Copies text in blocks, drops NUL bytes after the first byte, adds a carriage return to line and
// form feeds, and makes the text end with a form feed and a carriage return. The last byte is held
// back because a final line feed is dropped in favour of the form feed. So "ab\ncd" gives
// "ab\n\rcd\f\r", "ab\n" gives "ab\f\r", and an empty source still gives "\f\r".
ErrorWord CopyTextForLp(std::FILE* source, std::FILE* target)
{
    constexpr std::size_t block = 65536;
    std::vector<char> in(block);
    // Each byte grows to two at most, and a full block writes at most the held byte and all its
    // own bytes but the last, so two blocks are enough.
    std::vector<char> out(2 * block + 4);
    // Every byte of the text but its last is written as soon as the next one is read, a
    // carriage return after a line feed or form feed; the last one waits for the end. Within
    // a block all its bytes but its last go out at once.
    int held = -1;
    int before_held = -1; // the text's byte before the held one
    bool first = true; // the text's first byte is kept even when it is a NUL
    auto flush = [&](std::size_t n) { return std::fwrite(out.data(), 1, n, target) == n; };
    // Returns end when the byte is absent, so the result can be compared and used as a limit
    // without a null check.
    auto find = [](const char* from, const char* end, char c) {
        const void* found = std::memchr(from, c, static_cast<std::size_t>(end - from));
        return found ? static_cast<const char*>(found) : end;
    };
    for (;;) {
        const std::size_t got = std::fread(in.data(), 1, block, source);
        if (got == 0)
            break;
        const char* p = in.data();
        const char* end = p + got;
        char* o = out.data();
        auto put = [&](int c) {
            *o++ = static_cast<char>(c);
            if (c == '\n' || c == '\f')
                *o++ = '\r';
        };
        if (first) {
            first = false;
            held = static_cast<unsigned char>(*p++);
        }
        // The block's last byte of the text; a block of NULs alone adds nothing.
        const char* const start = p;
        const char* last = end;
        // Trailing NULs are cut off so that the byte held back is a real one; otherwise a text
        // padded with NULs would hide its final line feed or form feed.
        while (last > start && last[-1] == '\0')
            --last;
        if (last > start) {
            --last;
            // More text follows, so the held byte was not the last and can go out now.
            put(held);
            const char* form_feed = find(p, last, '\f');
            const char* nul = find(p, last, '\0');
            while (p < last) {
                // The nearer of the next form feed and the next NUL bounds a stretch where only
                // line feeds need care; it is copied line by line with memcpy.
                const char* const rare = std::min(form_feed, nul);
                while (p < rare) {
                    const char* line_feed = find(p, rare, '\n');
                    std::memcpy(o, p, static_cast<std::size_t>(line_feed - p));
                    o += line_feed - p;
                    p = line_feed;
                    if (p == rare)
                        break;
                    *o++ = '\n';
                    *o++ = '\r';
                    ++p;
                }
                if (p == last)
                    break;
                if (*p == '\f') {
                    *o++ = '\f';
                    *o++ = '\r';
                    // Only the mark just passed is searched for again. The other still lies ahead,
                    // so the block is not rescanned for each one.
                    form_feed = find(p + 1, last, '\f');
                } else {
                    nul = find(p + 1, last, '\0');
                }
                ++p;
            }
            // Looks back over NULs for the byte before the new held one. When this block has none,
            // that byte is the previously held one, which must be read before held is overwritten.
            const char* before = last;
            while (before > start && before[-1] == '\0')
                --before;
            before_held = before > start ? static_cast<unsigned char>(before[-1]) : held;
            held = static_cast<unsigned char>(*last);
        }
        if (!flush(static_cast<std::size_t>(o - out.data())))
            return kel_fail(ERR_FILE_OPEN, "print file");
        if (got < block)
            break;
    }
    // A short read ends the loop for the end of the file and for a read error alike; this tells
    // them apart.
    if (std::ferror(source))
        return kel_fail(ERR_FILE_OPEN, "page file");
    std::size_t n = 0;
    if (held >= 0 && held != '\n')
        out[n++] = static_cast<char>(held);
    // A form feed followed by one last line feed or carriage return also counts as an ending form
    // feed, so "ab\f\n" gives "ab\f\r\r" and no blank page.
    const bool ends_with_form_feed
        = held == '\f' || (before_held == '\f' && (held == '\n' || held == '\r'));
    if (!ends_with_form_feed)
        out[n++] = '\f';
    out[n++] = '\r';
    if (!flush(n))
        return kel_fail(ERR_FILE_OPEN, "print file");
    return 0;
}

// Gathers the whole list into one temporary file and sends it to lp as a single job. An error in
// any page means that nothing is printed.
ErrorWord PrintPlainText(std::int16_t list, int annotations, int wrap_width, const std::string& printer)
{
    std::int32_t kind = 0;
    if (ErrorWord error = SpiListGetType(list, kind))
        return error;
    std::string path;
    if (KelTemp(path, "plp") != 0)
        return kel_fail(ERR_FILE_OPEN, "plp");
    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (!out)
        return kel_fail(ERR_FILE_OPEN, path);
    ErrorWord error = 0;
    if (kind == LIST_PAGES)
        error = plain_pages(list, annotations, wrap_width, out);
    else if (kind == LIST_FILES)
        error = plain_items(list, out);
    else
        error = kel_fail(wrong_list_kind, "list kind " + std::to_string(kind));
    if (!error)
        error = close_sheaf_job(out, path);
    // Reached with an open stream when an earlier step failed. It relies on close_sheaf_job
    // leaving out null once it has closed the file, or the stream would be closed twice.
    if (out)
        std::fclose(out);
    if (!error) {
        std::vector<std::string> argv = lp_arguments(path);
        // The printer given by the caller takes the place of the one in the options.
        argv[4] = "-d" + printer;
        keloutput_log("lp command [%s]", command_text(argv).c_str());
        // lp is waited for because the file is deleted right after it.
        error = run_program(argv, true, {});
    }
    std::remove(path.c_str());
    return error;
}

ErrorWord SpiPrintPageList(std::int16_t list)
{
    if (!SpiIsLocalPrinter())
        return api_send(keloutput_server(), 146, {list});
    const PrintOpts& o = print_opts();
    // With scaling on, 2 rows and 2 columns make 4 tiles on a side; with it off the rows and
    // columns are ignored.
    const int tiles = o.scale_mode != 0 ? o.tile_rows * o.tile_columns : 1;
    keloutput_log("tiles[%d]", tiles);
    PrinterInfo printer;
    lSpiGetPrinterInfo(printer);
    keloutput_log("wrap_width [%d]", wrap_columns);
    if (!printer.sheaf)
        return PrintPlainText(list, o.annotations, wrap_columns, printer.name);

    std::string path;
    std::FILE* stream = nullptr;
    if (ErrorWord error = open_sheaf("pps", path, stream))
        return error;
    if (o.caption)
        CaptionFieldsOpen();
    keloutput_log("printopts.copies [%d]", o.copies);
    ErrorWord error = WriteSheafHeader(print_header(stream, path, true));
    if (error)
        keloutput_log("Failed in WriteSheafHeader ierr[%d]", static_cast<int>(error));
    else
        keloutput_log("After WriteSheafHeader");
    // The background forms belong between the header and the pages, and only in jobs with
    // statement printing.
    if (!error && o.statement_print)
        error = background_forms(stream);
    std::int32_t kind = 0;
    if (!error) {
        error = SpiListGetType(list, kind);
        if (error)
            keloutput_log("Failed in SpiListGetType [%s] ierr[%d]", path.c_str(), static_cast<int>(error));
    }
    if (!error) {
        if (kind == LIST_PAGES)
            error = PageList2Sheaf(list, o.annotations, 1, tiles, o.break_rule, wrap_columns, o.page_filter,
                o.statement_print, o.flyer_docid, o.flyer_docseq, o.caption, stream);
        else if (kind == LIST_FILES)
            error = FaxList2Sheaf(list, o.annotations, 1, tiles, o.break_rule, wrap_columns, o.page_filter,
                o.statement_print, o.flyer_docid, o.flyer_docseq, o.caption, stream);
        else
            error = kel_fail(wrong_list_kind, "list kind " + std::to_string(kind));
    }
    // Stands before the error check so that the caption fields are closed on failure as well.
    CaptionFieldsClose();
    if (error) {
        // The stream is closed first so that its buffered page records reach the disk, where
        // discard_sheaf reads them to find the temporary files.
        std::fclose(stream);
        discard_sheaf(path);
        return error;
    }
    // finish_sheaf has already deleted the sheaf when it fails, so no cleanup is needed here.
    if ((error = finish_sheaf(stream, path)))
        return error;
    keloutput_log("printopts.sendtofile [%s]", o.send_to_file.c_str());
    return run_renderer(path, statement_print_now());
}

ErrorWord SpiPrintTextFile(const char* file)
{
    // A null name is treated as an empty one on both the remote and the local path.
    const std::string text = file ? file : "";
    if (!SpiIsLocalPrinter()) {
        std::string sent = text;
        return api_send(keloutput_server(), 147, {&sent});
    }
    PrinterInfo printer;
    lSpiGetPrinterInfo(printer);
    if (!printer.sheaf) {
        const std::vector<std::string> argv = lp_arguments(text);
        keloutput_log("lp command [%s]", command_text(argv).c_str());
        // The file is the caller's own: it is not deleted, and must stay until lp has read it,
        // since this call does not wait.
        return run_program(argv, false, {});
    }
    std::string path;
    std::FILE* stream = nullptr;
    if (ErrorWord error = open_sheaf("pts", path, stream))
        return error;
    std::string copy;
    ErrorWord error = WriteSheafHeader(print_header(stream, path, false));
    if (!error)
        error = KelTemp(copy, "ptn");
    // The sheaf names a temporary copy, so later changes to the caller's file do not reach the
    // job.
    if (!error && (error = KelFileCopy(text, copy)))
        copy.clear();
    if (!error)
        error = write_text_file_page(stream, copy);
    if (error) {
        std::fclose(stream);
        remove_file(copy);
        // The sheaf holds at most this one page, whose copy is removed by name above, so it need
        // not be read back as discard_sheaf does.
        remove_file(path);
        return error;
    }
    if ((error = finish_sheaf(stream, path)))
        return error;
    return run_renderer(path, false);
}
