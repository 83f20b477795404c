/*
 * Decides whether OCR runs on this computer and keeps its set-up in one process-wide record. The
 * decision needs both a working engine and the user's option from the server, and SpiInitLocalOCR
 * fills the record only when both agree. Local operations then test the record through
 * local_ocr_ready, so the initialisation must come before them.
 */
#include "spi/ocr/local_ocr.h"

#include "api/core/requests/api_send.h"
#include "platform/sys/system_info.h"
#include "spi/ocr/ocr_engine.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr const char* local_ocr_source = "ocrlocal";
constexpr std::size_t option_value_limit = 40;

struct LocalOcrState {
    bool engine_flag = true;
    LocalOcrSetup setup;
};

LocalOcrState& local_state()
{
    static LocalOcrState state;
    return state;
}

// An OCR device value; empty when it cannot be read.
std::string ocr_option(const char* name)
{
    std::string option = name;
    std::string value;
    if (api_send(kelocr_server(), SvrGetOption, {'R', &option, &value}) != 0)
        return {};
    return value.substr(0, std::min(value.size(), option_value_limit));
}

void put_le32(std::uint8_t* at, std::int32_t value)
{
    // Shifting the unsigned form puts the low byte first on any machine: 250 becomes FA 00 00 00.
    const auto bits = static_cast<std::uint32_t>(value);
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<std::uint8_t>(bits >> (8 * i));
}

} // namespace

char SpiHaveLocalOCR()
{
    LocalOcrState& s = local_state();
    if (!s.engine_flag)
        return 0;
    if (ocr_engine().GetVersion() == 0) {
        // From here on the engine is not asked again until local_ocr_reset sets the flag back.
        s.engine_flag = false;
        return 0;
    }
    return 1;
}

char SpiIsLocalOCR()
{
    if (!SpiHaveLocalOCR())
        return 0;
    const std::string local = ocr_option("Local");
    return !local.empty() && local.front() == '*' ? 1 : 0;
}

ErrorWord SpiInitLocalOCR(const cab_t* cabinet, const char* user)
{
    if (!SpiIsLocalOCR())
        return 0;
    LocalOcrSetup& setup = local_state().setup;
    // A null cabinet leaves an empty cabinet id, which local_ocr_ready reports as error 2.
    setup.cabinet = cabinet ? *cabinet : cab_t {};
    setup.user = user ? user : "";
    const std::string image_type = ocr_option("Image Type");
    // The names must match exactly, and a value that cannot be read arrives empty and gives 2.
    setup.image_type = image_type == "Laser" ? 0 : image_type == "Dot Matrix" ? 1 : 2;
    setup.background = 0;
    setup.further = {};
    // The whole value must be "*" here, whereas "Local" need only begin with it.
    setup.training = ocr_option("Training") == "*" ? 1 : 0;
    setup.training_session = ocr_option("Training");
    setup.computer = sys::computer_name().value_or("");
    return 0;
}

const LocalOcrSetup& local_ocr_setup()
{
    return local_state().setup;
}

ErrorWord local_ocr_ready()
{
    if (local_state().setup.cabinet.cab_cabid.empty())
        return KelErr(local_ocr_source, __LINE__, {}, 2);
    return 0;
}

std::array<std::uint8_t, 40> ocr_setup_block(const LocalOcrSetup& setup)
{
    std::array<std::uint8_t, 40> block {};
    const std::int32_t values[] = {setup.further[0], setup.image_type, setup.background, setup.training,
        setup.further[1], setup.further[2]};
    for (std::size_t i = 0; i < 6; ++i)
        put_le32(block.data() + 4 * i, values[i]);
    // The six numbers fill bytes 0 to 23 and the name bytes 24 to 39. The block starts zeroed, so
    // a shorter name is already padded.
    const std::string_view session = setup.training_session.view();
    std::memcpy(block.data() + 24, session.data(), std::min<std::size_t>(session.size(), 16));
    return block;
}

void local_ocr_reset()
{
    local_state() = LocalOcrState {};
}
