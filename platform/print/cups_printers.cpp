/*
 * Lists the destinations of a CUPS server as printer entries and prints to them, or to a printer's
 * own address, with IPP requests. CupsSink prints drawn sheets: it creates a job, sends pages as
 * PNG documents or gathers them into one PWG raster, and closes the job with its last document.
 * CupsRawJob passes a caller's bytes on as a single document. Both connect through connect_printer
 * and keep the job number in job_, which is above zero while a job is open and makes their
 * destructors cancel a job that was not ended.
 */
#include "platform/print/cups_printers.h"

#include "base/ini_file.h"
#include "base/log.h"
#include "platform/print/raw_job.h"
#include "platform/print/sheet_png.h"

#include <cups/cups.h>
#include <cups/raster.h>

#include <QImage>

#include <cstring>

namespace print {

namespace {

// unique_ptr does not call its deleter for null, so a failed connection needs no special case.
struct HttpClose {
    void operator()(http_t* http) const { httpClose(http); }
};
using Http = std::unique_ptr<http_t, HttpClose>;

struct IppDelete {
    void operator()(ipp_t* ipp) const { ippDelete(ipp); }
};
using Ipp = std::unique_ptr<ipp_t, IppDelete>;

// The scheduler of the CUPS server, or null when none answers within the time-out.
Http connect_server()
{
    cupsSetServer(nullptr); // read CUPS_SERVER afresh
    int cancel = 0;
    return Http(httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1,
        cups_timeout_ms(), &cancel));
}

// Resolution, paper and margins stay at the defaults of PrinterEntry, as nothing here asks the
// server for them.
PrinterEntry entry_of(const cups_dest_t& dest)
{
    PrinterEntry printer;
    printer.name = dest.name;
    printer.driver = "cups";
    printer.port = "ipp:";
    printer.kind = PrinterKind::cups;
    printer.destination = dest.name;
    printer.connection = true;
    // The option is a bit mask written as a decimal number. Without it the printer counts as
    // monochrome and one-sided.
    const char* type_text = cupsGetOption("printer-type", dest.num_options, dest.options);
    const long type = type_text ? std::strtol(type_text, nullptr, 10) : 0;
    printer.can_color = (type & CUPS_PRINTER_COLOR) != 0;
    printer.can_duplex = (type & CUPS_PRINTER_DUPLEX) != 0;
    std::memcpy(printer.defaults.dmDeviceName, dest.name,
        std::min(std::strlen(dest.name), sizeof printer.defaults.dmDeviceName - 1));
    // Unlike a catalogue entry, this one does not name the print quality as a set field.
    printer.defaults.dmFields = win::DM_ORIENTATION | win::DM_PAPERSIZE | win::DM_COPIES
        | win::DM_COLOR | (printer.can_duplex ? win::DM_DUPLEX : 0);
    printer.defaults.dmColor = printer.can_color ? win::DMCOLOR_COLOR : win::DMCOLOR_MONOCHROME;
    return printer;
}

// Judges the latest CUPS request, so it has to be called before another request replaces that
// status. The success codes are the low ones, up to the one compared here.
bool ipp_ok()
{
    return cupsLastError() <= IPP_STATUS_OK_EVENTS_COMPLETE;
}

// A connection to the printer: its own address, or the destination on the CUPS server.
bool connect_printer(const PrinterEntry& printer, Http& http, std::string& target, std::string& resource)
{
    // A uri takes precedence over a destination, and the CUPS server is then not involved.
    if (!printer.uri.empty()) {
        char scheme[32], user[256], host[256], path[1024];
        int port = 0;
        if (httpSeparateURI(HTTP_URI_CODING_ALL, printer.uri.c_str(), scheme, sizeof scheme,
                user, sizeof user, host, sizeof host, &port, path, sizeof path)
            < HTTP_URI_STATUS_OK) {
            zun_logerr("CUPS printer [%s]: bad uri [%s]", printer.name.c_str(), printer.uri.c_str());
            return false;
        }
        int cancel = 0;
        // An ipps address is encrypted from the start; for other schemes encryption begins if the
        // printer asks for it.
        http.reset(httpConnect2(host, port, nullptr, AF_UNSPEC,
            std::strcmp(scheme, "ipps") == 0 ? HTTP_ENCRYPTION_ALWAYS : HTTP_ENCRYPTION_IF_REQUESTED,
            1, cups_timeout_ms(), &cancel));
        target = printer.uri;
        resource = path;
    } else {
        http = connect_server();
        char uri[1024];
        // The "%s" part is percent-encoded as the URI is assembled, so a destination name with a
        // space still makes a valid address.
        httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost",
            ippPort(), "/printers/%s", printer.destination.c_str());
        target = uri;
        resource = "/printers/" + printer.destination;
    }
    if (!http)
        zun_logerr("CUPS printer [%s]: no connection", printer.name.c_str());
    return http != nullptr;
}

// Call this straight after ippNewRequest: that call adds the character set and language, and IPP
// wants the target to follow them, before the other operation attributes.
void add_target_to(ipp_t* request, const std::string& target)
{
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, target.c_str());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
}

// One print job of drawn sheets. The order is start_document, end_page for each sheet, then
// end_document or abort_document. The printer's capabilities decide between two ways: one PNG
// document per sheet, or one raster document with all the sheets.
class CupsSink : public win::PrintSink {
public:
    explicit CupsSink(PrinterEntry printer)
        : printer_(std::move(printer))
    {
    }
    ~CupsSink() override
    {
        // A job that was started but not finished is cancelled, so it does not stay open at the
        // printer.
        if (job_ > 0)
            abort_document();
    }

    int start_document(const win::DOCINFO& document) override
    {
        if (!connect())
            return win::SP_ERROR;
        // Comes before Create-Job, so a printer that does not take the format is refused without
        // leaving an empty job behind.
        if (!read_capabilities())
            return win::SP_ERROR;
        Ipp request(ippNewRequest(IPP_OP_CREATE_JOB));
        add_target(request.get());
        const std::string title = document.lpszDocName.empty() ? "Untitled" : document.lpszDocName;
        ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_NAME, "job-name", nullptr, title.c_str());
        // cupsDoRequest frees the request itself, so release() gives up ownership; with get() it
        // would be freed twice.
        Ipp response(cupsDoRequest(http_.get(), request.release(), resource_.c_str()));
        ipp_attribute_t* id = response ? ippFindAttribute(response.get(), "job-id", IPP_TAG_INTEGER) : nullptr;
        if (!ipp_ok() || !id) {
            zun_logerr("CUPS printer [%s]: Create-Job failed: %s", printer_.name.c_str(), cupsLastErrorString());
            return win::SP_ERROR;
        }
        job_ = ippGetInteger(id, 0);
        // The sink may be used for another document, so leftovers of an earlier one are dropped.
        sheets_ = 0;
        held_.reset();
        raster_bytes_.clear();
        return job_ > 0 ? job_ : win::SP_ERROR;
    }

    int end_page(const QImage& sheet, const win::PrintSheet& geometry) override
    {
        if (job_ <= 0)
            return win::SP_ERROR;
        ++sheets_;
        if (several_documents_) {
            auto png = sheet_png(sheet);
            if (!png)
                return win::SP_OUTOFMEMORY;
            // Pages go out one behind, because the last document must be marked and end_page
            // cannot know which one it is. With three pages, the second call sends page 1, the
            // third sends page 2, and end_document sends page 3 as the last.
            if (held_ && !send_document(*held_, "image/png", false))
                return win::SP_ERROR;
            held_ = std::move(png);
            return 1;
        }
        return add_raster_page(sheet, geometry) ? 1 : win::SP_OUTOFMEMORY;
    }

    int end_document() override
    {
        if (job_ <= 0)
            return win::SP_ERROR;
        // Stays false for a document without pages, as there is nothing to send; its job is then
        // cancelled like one whose sending failed.
        bool sent = false;
        if (several_documents_ && held_)
            sent = send_document(*held_, "image/png", true);
        else if (!several_documents_ && raster_) {
            cupsRasterClose(raster_);
            // Cleared before sending, so that abort_document does not close the stream again if
            // sending fails.
            raster_ = nullptr;
            sent = send_document(raster_bytes_, "image/pwg-raster", true);
        }
        if (!sent) {
            abort_document();
            return win::SP_ERROR;
        }
        // Marks the job as finished; otherwise the destructor would cancel it.
        job_ = 0;
        held_.reset();
        raster_bytes_.clear();
        return 1;
    }

    void abort_document() override
    {
        // The stream writes into raster_bytes_, so it is closed before that string is cleared.
        if (raster_) {
            cupsRasterClose(raster_);
            raster_ = nullptr;
        }
        if (job_ > 0 && http_) {
            Ipp request(ippNewRequest(IPP_OP_CANCEL_JOB));
            add_target(request.get());
            ippAddInteger(request.get(), IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", job_);
            // The answer is not looked at: the job is forgotten here whether or not the printer
            // cancelled it.
            Ipp response(cupsDoRequest(http_.get(), request.release(), resource_.c_str()));
        }
        job_ = 0;
        held_.reset();
        raster_bytes_.clear();
    }

private:
    bool connect() { return connect_printer(printer_, http_, target_, resource_); }

    void add_target(ipp_t* request) const
    {
        ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, target_.c_str());
        ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
    }

    // Chooses how the pages will travel. A printer that does not report support for several
    // documents gets a single raster document.
    bool read_capabilities()
    {
        static const char* const wanted[] = {"multiple-document-jobs-supported", "document-format-supported"};
        Ipp request(ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES));
        add_target(request.get());
        ippAddStrings(request.get(), IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 2,
            nullptr, wanted);
        Ipp response(cupsDoRequest(http_.get(), request.release(), resource_.c_str()));
        if (!response || !ipp_ok()) {
            zun_logerr("CUPS printer [%s]: no printer attributes: %s", printer_.name.c_str(), cupsLastErrorString());
            return false;
        }
        ipp_attribute_t* several = ippFindAttribute(response.get(), "multiple-document-jobs-supported", IPP_TAG_BOOLEAN);
        several_documents_ = several && ippGetBoolean(several, 0);
        ipp_attribute_t* formats = ippFindAttribute(response.get(), "document-format-supported", IPP_TAG_MIMETYPE);
        const char* needed = several_documents_ ? "image/png" : "image/pwg-raster";
        // A missing list of formats does not rule the printer out; a list without the needed
        // format does.
        if (formats && !ippContainsString(formats, needed)) {
            zun_logerr("CUPS printer [%s]: does not take %s", printer_.name.c_str(), needed);
            return false;
        }
        return true;
    }

    // Sends one finished document of the current job. The document data follows the IPP request in
    // the same HTTP message, and the printer's answer is read after both.
    bool send_document(const std::string& bytes, const char* format, bool last)
    {
        Ipp request(ippNewRequest(IPP_OP_SEND_DOCUMENT));
        add_target(request.get());
        ippAddInteger(request.get(), IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", job_);
        ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_MIMETYPE, "document-format", nullptr, format);
        ippAddBoolean(request.get(), IPP_TAG_OPERATION, "last-document", last ? 1 : 0);
        // cupsSendRequest leaves the request with the caller, unlike cupsDoRequest, hence get().
        // The variable length means chunked transfer, with no total given in advance.
        http_status_t status = cupsSendRequest(http_.get(), request.get(), resource_.c_str(), CUPS_LENGTH_VARIABLE);
        constexpr std::size_t block = 65536;
        // 150000 bytes go out as 65536, 65536 and 18928. The loop ends at the first status other
        // than "continue".
        for (std::size_t at = 0; status == HTTP_STATUS_CONTINUE && at < bytes.size(); at += block)
            status = cupsWriteRequestData(http_.get(), bytes.data() + at, std::min(block, bytes.size() - at));
        if (status == HTTP_STATUS_CONTINUE && httpFlushWrite(http_.get()) < 0)
            status = HTTP_STATUS_ERROR;
        Ipp response(cupsGetResponse(http_.get(), resource_.c_str()));
        // Both must hold: the bytes went out completely, and the printer accepted the document.
        if (status != HTTP_STATUS_CONTINUE || !ipp_ok()) {
            zun_logerr("CUPS printer [%s]: Send-Document failed: %s", printer_.name.c_str(), cupsLastErrorString());
            return false;
        }
        return true;
    }

    // Write callback of the raster stream. context is the string given to cupsRasterOpenIO, and
    // returning the full length reports that all bytes were taken.
    static ssize_t collect(void* context, unsigned char* data, size_t length)
    {
        static_cast<std::string*>(context)->append(reinterpret_cast<const char*>(data), length);
        return static_cast<ssize_t>(length);
    }

    // Appends one sheet to the raster document: a page header first, then each row from top to
    // bottom. A false result may leave a page half written, so the document cannot be completed
    // properly after it.
    bool add_raster_page(const QImage& sheet, const win::PrintSheet& geometry)
    {
        // Opened for the first page and kept for the rest, so all pages share one stream.
        if (!raster_)
            raster_ = cupsRasterOpenIO(collect, &raster_bytes_, CUPS_RASTER_WRITE_PWG);
        if (!raster_)
            return false;
        const bool mono = sheet.format() == QImage::Format_Mono;
        const int width = sheet.width();
        const int height = sheet.height();
        // The size is in hundredths of a millimetre, 2540 to the inch: 2550 dots at 300 dpi give
        // 21590, which is 215.9 mm.
        pwg_media_t* media = pwgMediaForSize(width * 2540 / geometry.dpi_x, height * 2540 / geometry.dpi_y);
        cups_page_header2_t header;
        if (!media
            || !cupsRasterInitPWGHeader(&header, media, mono ? "black_1" : "srgb_8", geometry.dpi_x,
                geometry.dpi_y, "one-sided", nullptr))
            return false;
        // The header was filled in from the media size, which may round differently from the
        // sheet. The raster must announce exactly the rows and bytes written below; 2550 dots take
        // 319 bytes in black and white and 7650 in colour.
        header.cupsWidth = static_cast<unsigned>(width);
        header.cupsHeight = static_cast<unsigned>(height);
        header.cupsBytesPerLine = mono ? static_cast<unsigned>((width + 7) / 8) : static_cast<unsigned>(width * 3);
        // In points, 72 to the inch: 2550 dots at 300 dpi are 612.
        header.PageSize[0] = static_cast<unsigned>(width * 72 / geometry.dpi_x);
        header.PageSize[1] = static_cast<unsigned>(height * 72 / geometry.dpi_y);
        header.cupsPageSize[0] = static_cast<float>(header.PageSize[0]);
        header.cupsPageSize[1] = static_cast<float>(header.PageSize[1]);
        header.ImagingBoundingBox[2] = header.PageSize[0];
        header.ImagingBoundingBox[3] = header.PageSize[1];
        if (!cupsRasterWriteHeader2(raster_, &header))
            return false;
        std::string line(header.cupsBytesPerLine, '\0');
        auto* out = reinterpret_cast<unsigned char*>(line.data());
        if (mono) {
            // Black is a set bit in the raster; in the sheet it is whichever index is black.
            const bool zero_is_black = sheet.colorCount() < 1 || qGray(sheet.color(0)) < 128;
            for (int y = 0; y < height; ++y) {
                const uchar* row = sheet.constScanLine(y);
                for (unsigned i = 0; i < header.cupsBytesPerLine; ++i)
                    out[i] = zero_is_black ? static_cast<unsigned char>(~row[i]) : row[i];
                // Clears the unused bits at the end of the row, which the inversion may have
                // turned black. A width of 2550 leaves 6 bits in the last byte, so the mask is
                // 0xFC.
                if (width % 8)
                    out[header.cupsBytesPerLine - 1] &= static_cast<unsigned char>(0xff << (8 - width % 8));
                if (cupsRasterWritePixels(raster_, out, header.cupsBytesPerLine) == 0)
                    return false;
            }
            return true;
        }
        // Gives three bytes per dot in the order red, green, blue, as "srgb_8" needs.
        const QImage rgb = sheet.convertToFormat(QImage::Format_RGB888);
        if (rgb.isNull())
            return false;
        for (int y = 0; y < height; ++y) {
            // Copies just the dots: QImage pads its rows to a multiple of four bytes, so 7650
            // bytes of dots sit in a row of 7652.
            std::memcpy(out, rgb.constScanLine(y), header.cupsBytesPerLine);
            if (cupsRasterWritePixels(raster_, out, header.cupsBytesPerLine) == 0)
                return false;
        }
        return true;
    }

    PrinterEntry printer_;
    Http http_;
    std::string target_;
    std::string resource_;
    // The job number at the printer, or 0 when no job is open.
    int job_ = 0;
    int sheets_ = 0;
    bool several_documents_ = false;
    // The newest page as PNG, not yet sent; used when the printer takes several documents.
    std::optional<std::string> held_;
    // The raster document so far. The open stream holds this string's address, so the sink must
    // not move while printing.
    std::string raster_bytes_;
    cups_raster_t* raster_ = nullptr;
};


// A raw document as one job with one application/octet-stream document, streamed to the
// printer as it is written.
class CupsRawJob : public RawJob {
public:
    explicit CupsRawJob(PrinterEntry printer)
        : printer_(std::move(printer))
    {
    }
    ~CupsRawJob() override
    {
        // Cancels a job whose end was never reached or did not succeed.
        if (job_ > 0)
            abort();
    }

    int start(const std::string& document, unsigned& error) override
    {
        // error is set ahead of the step it belongs to: 1801 for the connection, 29 for creating
        // the job. It still holds 29 after success, so the returned job number, 0 for failure, is
        // what tells the outcome.
        error = 1801;
        if (!connect_printer(printer_, http_, target_, resource_))
            return 0;
        error = 29;
        Ipp request(ippNewRequest(IPP_OP_CREATE_JOB));
        add_target_to(request.get(), target_);
        const std::string title = document.empty() ? "Untitled" : document;
        ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_NAME, "job-name", nullptr, title.c_str());
        Ipp response(cupsDoRequest(http_.get(), request.release(), resource_.c_str()));
        ipp_attribute_t* id = response ? ippFindAttribute(response.get(), "job-id", IPP_TAG_INTEGER) : nullptr;
        if (!ipp_ok() || !id) {
            zun_logerr("CUPS printer [%s]: Create-Job failed: %s", printer_.name.c_str(), cupsLastErrorString());
            return 0;
        }
        job_ = ippGetInteger(id, 0);
        sending_ = false;
        return job_ > 0 ? job_ : 0;
    }

    // The first call opens the document. A failure is returned but leaves the job open, so end,
    // abort or the destructor still has to close it.
    unsigned write(const char* bytes, std::size_t count) override
    {
        if (!sending_ && !begin_document())
            return 29;
        if (cupsWriteRequestData(http_.get(), bytes, count) != HTTP_STATUS_CONTINUE) {
            zun_logerr("CUPS printer [%s]: sending the document failed: %s", printer_.name.c_str(), cupsLastErrorString());
            return 29;
        }
        return 0;
    }

    unsigned end() override
    {
        // Without any write, an empty document is still sent, because its last-document mark is
        // what completes the job.
        if (!sending_ && !begin_document()) {
            abort();
            return 29;
        }
        bool sent = httpFlushWrite(http_.get()) >= 0;
        Ipp response(cupsGetResponse(http_.get(), resource_.c_str()));
        // The exchange is over once the answer has been read, so abort below can use the same
        // connection for its request.
        sending_ = false;
        if (!sent || !ipp_ok()) {
            zun_logerr("CUPS printer [%s]: Send-Document failed: %s", printer_.name.c_str(), cupsLastErrorString());
            abort();
            return 29;
        }
        job_ = 0;
        return 0;
    }

    void abort() override
    {
        if (job_ <= 0 || !http_)
            return;
        // While a document is under way, the printer would read a Cancel-Job request as more
        // document data. The cancel therefore needs a new connection, and if that fails the job is
        // given up without one.
        if (sending_) {
            // The half-sent document is dropped with the connection.
            http_.reset();
            sending_ = false;
            if (!connect_printer(printer_, http_, target_, resource_)) {
                job_ = 0;
                return;
            }
        }
        Ipp request(ippNewRequest(IPP_OP_CANCEL_JOB));
        add_target_to(request.get(), target_);
        ippAddInteger(request.get(), IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", job_);
        Ipp response(cupsDoRequest(http_.get(), request.release(), resource_.c_str()));
        job_ = 0;
    }

private:
    // Sends the IPP part of Send-Document and leaves the HTTP message open for the bytes from
    // write.
    bool begin_document()
    {
        Ipp request(ippNewRequest(IPP_OP_SEND_DOCUMENT));
        add_target_to(request.get(), target_);
        ippAddInteger(request.get(), IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", job_);
        ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_MIMETYPE, "document-format", nullptr,
            "application/octet-stream");
        // The job has just this one document, so it is marked as the last straight away.
        ippAddBoolean(request.get(), IPP_TAG_OPERATION, "last-document", 1);
        // "Continue" is the sign that the server is ready for the document data.
        if (cupsSendRequest(http_.get(), request.get(), resource_.c_str(), CUPS_LENGTH_VARIABLE) != HTTP_STATUS_CONTINUE) {
            zun_logerr("CUPS printer [%s]: Send-Document refused: %s", printer_.name.c_str(), cupsLastErrorString());
            return false;
        }
        sending_ = true;
        return true;
    }

    PrinterEntry printer_;
    Http http_;
    std::string target_;
    std::string resource_;
    int job_ = 0;
    // True from the accepted Send-Document request until its answer is read; the connection cannot
    // carry another request in that time.
    bool sending_ = false;
};

} // namespace

// Looked up in the system catalogue file on each call. Values outside 1 to 60000 give 2000, so
// neither 0 nor 90000 takes effect.
int cups_timeout_ms()
{
    const int timeout = ini_get_int("CUPS", "Timeout", 2000, system_catalogue_path());
    return timeout > 0 && timeout <= 60000 ? timeout : 2000;
}

// An unreachable server gives an empty list, the same as a server without printers.
std::vector<PrinterEntry> cups_printers()
{
    Http http = connect_server();
    if (!http)
        return {};
    cups_dest_t* dests = nullptr;
    const int count = cupsGetDests2(http.get(), &dests);
    std::vector<PrinterEntry> printers;
    for (int i = 0; i < count; ++i) {
        // An instance is a saved set of options for a destination that is also listed without one,
        // so skipping it keeps each printer from appearing twice.
        if (dests[i].instance)
            continue;
        if (!usable_printer_name(dests[i].name)) {
            zun_logerr("CUPS destination [%s] left out: its name holds a comma, an '=' or a bracket",
                dests[i].name);
            continue;
        }
        printers.push_back(entry_of(dests[i]));
    }
    // The entries hold their own copies of the names, so the list can be freed here.
    cupsFreeDests(count, dests);
    return printers;
}

std::optional<std::string> cups_default_destination()
{
    Http http = connect_server();
    if (!http)
        return std::nullopt;
    // With neither name nor instance given, CUPS returns the default destination.
    cups_dest_t* dest = cupsGetNamedDest(http.get(), nullptr, nullptr);
    if (!dest)
        return std::nullopt;
    // Copied before the destination that owns the text is freed.
    std::string name = dest->name;
    cupsFreeDests(1, dest);
    // Applies the same rule as cups_printers, so a default that the list leaves out is not offered
    // either.
    if (!usable_printer_name(name))
        return std::nullopt;
    return name;
}

// The sink gets its own copy of the entry and does not connect until start_document.
std::unique_ptr<win::PrintSink> make_cups_sink(const PrinterEntry& printer)
{
    return std::make_unique<CupsSink>(printer);
}

// Likewise makes no connection yet; start does that and reports the failure.
std::unique_ptr<RawJob> make_cups_raw_job(const PrinterEntry& printer)
{
    return std::make_unique<CupsRawJob>(printer);
}

} // namespace print
