#include "spi/ocr/local_ocr.h"
#include "spi/ocr/ocr_engine.h"

#include "api/core/requests/api_send.h"
#include "api/core/requests/server_handle.h"
#include "api/core/services/errors.h"
#include "base/env_overlay.h"
#include "base/log.h"
#include "outside/kelsvr/testing/test_server.h"
#include "platform/sys/system_info.h"
#include "testing/temp_dir.h"

#include <gtest/gtest.h>
#include <algorithm>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The version answer and the loaded engine outlast a test. Without this reset, a 0 from one test's
// engine would turn local recognition off in the next.
void reset_kelocr()
{
    kelocr_reset();
    server_handles_reset();
    api_send_reset();
    env_overlay_reset();
    errors_reset();
}

// The stand-in server whose OCR device has the values "Local", "Image Type" and "Training",
// "admin" logged in, and the scripted engine chosen with a script of the test's own.
class LocalOcr : public ::testing::Test {
protected:
    void SetUp() override
    {
        reset_kelocr();
        std::filesystem::create_directories(dir.path() / "tmp");
        zun_putenv("KELTMP=" + dir.str("tmp"));
        zun_putenv("LOGFILE=" + dir.str("log.txt"));
        test_server = std::make_unique<kelsvr::testing::TestServer>(
            dir.str("root"), "[Options R]\nLocal=\nImage Type=Laser\nTraining=\n");
        ASSERT_EQ(test_server->start(), "");
        // The port is known only once the server has started, and it has to be set before the
        // first request, which is the login below.
        zun_putenv("KELSVR_PORT=" + std::to_string(test_server->port()));
        std::string host = "127.0.0.1", product = "tests", user = "admin", password = "sesame";
        ASSERT_EQ(api_send(KelGetServerKel(), SvrLogin, {&host, &product, &user, &password, 0}), 0u);
        // These are only names at this point. The engine is loaded at its first use, so a test can
        // still choose another one after the setup.
        zun_putenv("ZUNOCR_ENGINE=scripted");
        zun_putenv("ZUNOCR_SCRIPT=" + dir.str("script.txt"));
        zun_putenv("ZUNOCR_SCRIPT_LOG=" + dir.str("engine.log"));
        write_file(dir.path() / "script.txt", "GetVersion=1\n");
        cabinet.cab_cabid = "CAB1";
        cabinet.cab_cabno = 3;
        cabinet.cab_path = "/srv/cab1";
    }
    void TearDown() override
    {
        test_server->stop();
        reset_kelocr();
        log_reset();
    }

    void set_option(const char* name, const std::string& value)
    {
        std::string option = name, text = value;
        // A failed assertion in a helper leaves only the helper; the calling test goes on with the
        // old value.
        ASSERT_EQ(api_send(KelGetServerKel(), SvrSetOption, {'R', &option, &text}), 0u) << name;
    }
    // Gives the calls in the order they were made, GetVersion included. A log that does not exist
    // counts as no calls.
    std::vector<std::string> engine_calls() const
    {
        std::vector<std::string> lines;
        if (!std::filesystem::exists(dir.path() / "engine.log"))
            return lines;
        std::istringstream in(read_file(dir.path() / "engine.log"));
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }
    std::string log_text() const
    {
        return std::filesystem::exists(dir.path() / "log.txt") ? read_file(dir.path() / "log.txt") : std::string();
    }

    TempDir dir;
    std::unique_ptr<kelsvr::testing::TestServer> test_server;
    cab_t cabinet;
};

TEST_F(LocalOcr, FirstZeroFromTheEngineHoldsForTheProcess)
{
    // The script would answer 1 to a second question. Four checks that all give 0, with a single
    // GetVersion in the log, show that the engine is asked once and its answer kept.
    write_file(dir.path() / "script.txt", "GetVersion=0,1\n");
    set_option("Local", "*");
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(SpiHaveLocalOCR(), 0);
    EXPECT_EQ(SpiIsLocalOCR(), 0);
    EXPECT_EQ(engine_calls(), (std::vector<std::string> {"GetVersion()"}));
}

TEST_F(LocalOcr, OnlyAFirstAsteriskMakesTheDeviceLocal)
{
    // Only the first character counts: "*x" is local, while a blank before the asterisk already
    // makes the device not local.
    const std::pair<const char*, char> values[] = {{"*x", 1}, {"*", 1}, {"", 0}, {"x", 0}, {" *", 0}, {"x*", 0}};
    for (const auto& [value, local] : values) {
        // The value changes without a reset and the answer follows it, so the option is read anew
        // at each check, unlike the engine's version.
        set_option("Local", value);
        EXPECT_EQ(SpiIsLocalOCR(), local) << '"' << value << '"';
    }
    set_option("Local", "*");
    ASSERT_EQ(SpiIsLocalOCR(), 1);
    // Without a connection the value cannot be read: not local.
    test_server->stop();
    EXPECT_EQ(SpiIsLocalOCR(), 0);
    // Whether an engine is present does not depend on the connection, so this answer stays 1.
    EXPECT_EQ(SpiHaveLocalOCR(), 1);
}

TEST_F(LocalOcr, SetupFollowsTheOcrDeviceValues)
{
    set_option("Local", "*");
    // A local device is not enough: until SpiInitLocalOCR has run with a cabinet, the state is
    // error 2.
    EXPECT_EQ(KelErrNo(local_ocr_ready()), 2);
    struct Case {
        const char* image_type;
        const char* training;
        std::int32_t type;
        std::int32_t flag;
    };
    // An image type other than the first two, the empty one included, gives 2. The training flag
    // is set for exactly "*"; "**" leaves it at 0, though the text is still kept as the session
    // name.
    const Case cases[] = {
        {"Laser", "*", 0, 1},
        {"Dot Matrix", "**", 1, 0},
        {"Bitonal", "TR1", 2, 0},
        {"", "", 2, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.image_type);
        set_option("Image Type", c.image_type);
        set_option("Training", c.training);
        ASSERT_EQ(SpiInitLocalOCR(&cabinet, "ann"), 0u);
        const LocalOcrSetup& setup = local_ocr_setup();
        EXPECT_EQ(setup.image_type, c.type);
        EXPECT_EQ(setup.training, c.flag);
        EXPECT_EQ(setup.training_session.view(), c.training);
        EXPECT_EQ(setup.background, 0);
        EXPECT_EQ(setup.cabinet, cabinet);
        EXPECT_EQ(setup.user, "ann");
        // The setup keeps at most 63 characters of the computer's name.
        EXPECT_EQ(setup.computer.view(), sys::computer_name().value_or("").substr(0, 63));
        EXPECT_EQ(local_ocr_ready(), 0u);
    }

    set_option("Image Type", "Dot Matrix");
    set_option("Training", "*");
    ASSERT_EQ(SpiInitLocalOCR(&cabinet, nullptr), 0u);
    // Comparing the whole block also proves that the bytes not set here are zero. The session name
    // starts at byte 24.
    std::array<std::uint8_t, 40> expected {};
    expected[4] = 1; // image type
    expected[12] = 1; // training flag
    expected[24] = '*';
    EXPECT_EQ(ocr_setup_block(local_ocr_setup()), expected);
    EXPECT_EQ(local_ocr_setup().user, "");

    // The block keeps the first 16 characters of a longer session name.
    set_option("Training", "SESSION_NAME_OF_20X");
    ASSERT_EQ(SpiInitLocalOCR(nullptr, "ann"), 0u);
    const std::array<std::uint8_t, 40> block = ocr_setup_block(local_ocr_setup());
    // Bytes 24 to 39 hold 16 characters, so the 19 of this name lose "20X". A full field has no
    // closing null, hence the string built from both ends of the range.
    EXPECT_EQ(std::string(block.begin() + 24, block.end()), "SESSION_NAME_OF_");
    EXPECT_EQ(local_ocr_setup().cabinet, cab_t {});
    // A null cabinet is accepted by the setup call, which returns 0, but it leaves an empty
    // cabinet and so the not-ready error.
    EXPECT_EQ(KelErrNo(local_ocr_ready()), 2);
}

// An empty variable selects the "delivered" engine, whose version is 0. The device then does not
// count as local despite its asterisk, and the setup call succeeds but fills in nothing.
TEST_F(LocalOcr, DeliveredEngineNeverRunsOcrHere)
{
    zun_putenv("ZUNOCR_ENGINE=");
    set_option("Local", "*");
    EXPECT_EQ(SpiIsLocalOCR(), 0);
    EXPECT_EQ(SpiInitLocalOCR(&cabinet, "ann"), 0u);
    const LocalOcrSetup& setup = local_ocr_setup();
    EXPECT_EQ(setup.cabinet, cab_t {});
    EXPECT_EQ(setup.user, "");
    EXPECT_TRUE(setup.computer.empty());
    EXPECT_EQ(setup.image_type, 0);
    EXPECT_EQ(ocr_setup_block(setup), (std::array<std::uint8_t, 40> {}));
    EXPECT_EQ(ocr_engine().name, "delivered");
    // Using this engine by default is no failure, so nothing is logged, in contrast to a name that
    // is refused.
    EXPECT_EQ(log_text(), "");
}

TEST_F(LocalOcr, OnlyTheThreeEngineNamesAreLoaded)
{
    // The name has to match exactly: paths, library file names, another case and a trailing blank
    // are all refused, and the delivered engine takes over.
    const char* values[] = {"../x", "/tmp/libzunOCR_scripted.so", "libzunOCR_scripted.so", "Scripted", "scripted "};
    for (const char* value : values) {
        SCOPED_TRACE(value);
        // The reset makes the next use choose an engine again, and removing the log ties the
        // message found below to this value.
        kelocr_reset();
        std::filesystem::remove(dir.path() / "log.txt");
        zun_putenv(std::string("ZUNOCR_ENGINE=") + value);
        EXPECT_EQ(ocr_engine().name, "delivered");
        EXPECT_EQ(ocr_engine().GetVersion(), 0);
        EXPECT_NE(log_text().find(std::string("kelocr: the recognition engine \"") + value + "\" cannot be loaded"),
            std::string::npos)
            << log_text();
    }
    EXPECT_EQ(engine_calls(), std::vector<std::string> {});
    const char* names[] = {"delivered", "tesseract", "scripted"};
    // When nothing was loaded, the name of a default OcrEngine is compared, so an empty optional
    // is not read.
    for (const char* name : names)
        EXPECT_EQ(load_ocr_engine(name).value_or(OcrEngine {}).name, name);
}

} // namespace
