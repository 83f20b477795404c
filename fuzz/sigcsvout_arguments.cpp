// The argument checks of the signature exception exporter over seven arbitrary texts (the
// input split at NUL bytes): a run is accepted only with a single file name, a date range
// in order and flags the exporter knows.
#include "client/app/sigcsvout/sig_csv_out.h"

#include <cstdint>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::vector<std::string> arguments(1);
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0)
            arguments.emplace_back();
        else
            arguments.back() += static_cast<char>(data[i]);
    }
    const KelDate today = 2024075; // 15 March 2024
    const auto checked = check_sigcsv_arguments(arguments, today);
    const auto* run = std::get_if<SigCsvArguments>(&checked);
    if (!run)
        return 0;
    const std::string& name = run->file_name;
    const bool mask_known = run->exception_mask == 0 || run->exception_mask == 1 || run->exception_mask == 2
        || run->exception_mask == 4;
    if (arguments.size() != 7 || name.empty() || name.find('/') != std::string::npos
        || name.find('\\') != std::string::npos || name.find("..") != std::string::npos || run->begin == 0
        || run->end < run->begin || !mask_known || (run->invoice_date_flag != 0 && run->invoice_date_flag != 1))
        __builtin_trap();
    return 0;
}
