/*
 * Passes progress calls on to a single sink shared by the whole process, each through its own
 * std::function, and shows nothing or answers 0 where that function is empty. A filing line is
 * formatted by scan_status_line first and then handed over as finished text.
 */
#include "outside/kellist/progress.h"

#include <cstdio>

namespace {

ProgressSink& progress_sink()
{
    // Built on the first call, so it is ready even when another file's static initialiser asks for
    // it.
    static ProgressSink sink;
    return sink;
}

} // namespace

void kellist_install_progress_sink(ProgressSink sink)
{
    progress_sink() = std::move(sink);
}

ErrorWord SpiCheckCancel(std::string_view text, int mode)
{
    const ProgressSink& sink = progress_sink();
    return sink.check_cancel ? sink.check_cancel(text, mode) : 0;
}

void SpiShowStatus(std::string_view text)
{
    if (const ProgressSink& sink = progress_sink(); sink.show_status)
        sink.show_status(text);
}

std::string scan_status_line(
    std::string_view cabinet, std::string_view document_id, std::int16_t sequence, std::int16_t page, char status)
{
    std::string document(document_id);
    // INV1 with sequence 7 becomes "INV1.7"; sequence 0 adds nothing.
    if (sequence != 0)
        document += "." + std::to_string(sequence);
    const std::string name(cabinet);
    char line[256];
    // The cabinet is cut to 14 characters, but a longer document id is kept and pushes the page
    // number right.
    if (page == 0)
        std::snprintf(line, sizeof line, "D%-14.14s  %-18s", name.c_str(), document.c_str());
    else
        std::snprintf(line, sizeof line, "I%-14.14s  %-18s %4hd%c", name.c_str(), document.c_str(), page, status);
    return line;
}

void SpiScanStatus(std::string_view cabinet, std::string_view document_id, std::int16_t sequence, std::int16_t page,
    char status, std::string_view)
{
    if (const ProgressSink& sink = progress_sink(); sink.filing_line)
        sink.filing_line(scan_status_line(cabinet, document_id, sequence, page, status));
}

int SpiTrainStatus(std::string_view text)
{
    const ProgressSink& sink = progress_sink();
    return sink.training_text ? sink.training_text(text) : 0;
}
