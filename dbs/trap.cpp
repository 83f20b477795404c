/*
 * Keeps one process-wide callback and passes error words to it; until DbsInitTrap stores one, and
 * again after trap_reset, DbsHandleError gives the word back unchanged.
 */
#include "dbs/trap.h"

#include "dbs/dbs_interface.h"
#include "dbs/spi_error.h"

#include <string>
#include <string_view>

namespace {

constexpr std::size_t notice_limit = 255;
constexpr int auto_sequence_notice = 295;

struct TrapState {
    DbsTrapCallback callback = nullptr;
};

TrapState& trap()
{
    static TrapState state;
    return state;
}

} // namespace

void trap_reset()
{
    trap() = TrapState {};
}

extern "C" ErrorWord DbsInitTrap(DbsTrapCallback callback)
{
    trap().callback = callback;
    return 0;
}

extern "C" ErrorWord DbsHandleError(ErrorWord word, const char* text)
{
    if (!trap().callback)
        return word;
    return trap().callback(word, text ? text : "");
}

// The callback's answer is dropped, so the caller gets 0 whatever it says; text past 255 bytes is
// cut.
extern "C" ErrorWord DbsAutoSeqNotify(const char* text)
{
    const std::string notice(std::string_view(text ? text : "").substr(0, notice_limit));
    const ErrorWord word = spi_fail(auto_sequence_notice, notice.c_str());
    DbsHandleError(word, notice.c_str());
    return 0;
}
