/*
 * Creates file-backed memory buffers in the folder named by KELTMP and checks the file from
 * outside while the buffer lives. Deleting a buffer also removes its file.
 */
#include "base/env_overlay.h"
#include "base/mapped_buffer.h"

#include "testing/temp_dir.h"

#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

class MappedBufferTest : public ::testing::Test {
protected:
    void SetUp() override { env_overlay_reset(); }
    void TearDown() override { env_overlay_reset(); }
    TempDir dir;
};

TEST_F(MappedBufferTest, ViewIsBackedByANamedTemporaryFileUntilDeleted)
{
    zun_putenv("KELTMP=" + dir.str());
    auto buffer = CreateMappedBuffer(10000);
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(buffer->size(), 10000);
    const fs::path file = buffer->file_name();
    EXPECT_EQ(file.parent_path(), dir.path());
    EXPECT_EQ(file.filename().string().rfind("~mmft_", 0), 0u);
    // Fills the last ten bytes, 9990 to 9999, so the reads below prove that the view reaches the
    // full size and that the file shows the write with no flush.
    std::memcpy(buffer->view() + 9990, "0123456789", 10);
    EXPECT_EQ(fs::file_size(file), 10000u);
    EXPECT_EQ(read_file(file).substr(9990), "0123456789");
    auto second = CreateMappedBuffer(1);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second->file_name(), buffer->file_name());
    DeleteMappedBuffer(std::move(buffer));
    EXPECT_FALSE(fs::exists(file));
}

TEST_F(MappedBufferTest, CreationFailsWithoutAFolderOrASize)
{
    // Hides a KELTMP inherited from the environment of the test run, which the overlay reset
    // leaves in place.
    ScopedProcessEnv unset("KELTMP", nullptr);
    EXPECT_EQ(CreateMappedBuffer(100), nullptr);
    zun_putenv("KELTMP=" + dir.str("missing"));
    EXPECT_EQ(CreateMappedBuffer(100), nullptr);
    zun_putenv("KELTMP=" + dir.str());
    EXPECT_EQ(CreateMappedBuffer(0), nullptr);
    EXPECT_EQ(CreateMappedBuffer(-5), nullptr);
    // The refused sizes must leave no file behind.
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

} // namespace
