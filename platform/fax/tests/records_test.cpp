// The fax service's records: the 8040-byte job record at its fixed offsets, the queue's
// ':'-separated lines and the spool's call file.
#include "platform/fax/job_record.h"
#include "platform/fax/line.h"
#include "platform/fax/queue_file.h"

#include <cstring>
#include <gtest/gtest.h>

namespace {

// Puts four bytes together with the lowest first, whatever the byte order of the machine. The sum
// is unsigned so that the top byte can be shifted in; FF FF FF FF comes back as -1.
std::int32_t number_at(const std::vector<std::uint8_t>& block, std::size_t offset)
{
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i)
        value |= static_cast<std::uint32_t>(block[offset + i]) << (8 * i);
    return static_cast<std::int32_t>(value);
}

// Reads up to the first zero byte, so the text at the offset must have its end mark.
std::string text_at(const std::vector<std::uint8_t>& block, std::size_t offset)
{
    return reinterpret_cast<const char*>(block.data() + offset);
}

TEST(FaxJobRecord, FieldsSitAtTheirOffsetsAndTextsEndAtTheirFields)
{
    fax::FaxJobRecord record;
    record.command = fax::job_command::modify;
    record.job_id = 14;
    record.phone = "555 0100";
    record.alternate_phone = std::string(100, '7');
    record.priority = -1;
    record.retry_count = 3;
    record.requested_send_time = 9 * 3600 + 45 * 60;
    record.user = "ann";
    const auto block = fax::encode_job_record(record);
    ASSERT_EQ(block.size(), 8040u);
    EXPECT_EQ(number_at(block, 0), 6);
    EXPECT_EQ(number_at(block, 12), 14);
    EXPECT_EQ(number_at(block, 1560), 3);
    // 9 * 3600 + 45 * 60 is 32400 + 2700 = 35100 seconds after midnight.
    EXPECT_EQ(number_at(block, 8000), 35100);
    EXPECT_EQ(number_at(block, 8020), -1);
    EXPECT_EQ(text_at(block, 6240), "555 0100");
    EXPECT_EQ(text_at(block, 6304), std::string(63, '7')) << "cut inside its 64-byte field";
    EXPECT_EQ(text_at(block, 7460), "ann");
    // Nothing else: every other byte is zero.
    std::size_t set = 0;
    for (const auto byte : block)
        set += byte != 0;
    // In the order of the sum: command, job id and retry count take one byte, 35100 (0x891C) takes
    // two, and -1 takes four. The texts add 8, 63 and 3 characters, 83 in all.
    EXPECT_EQ(set, 1u + 1 + 1 + 2 + 4 + 8 + 63 + 3);

    auto round = fax::decode_job_record(block);
    ASSERT_TRUE(round);
    // Encoding kept 63 of the 100 digits, so the expected record is cut the same way before
    // comparing.
    record.alternate_phone.resize(63);
    EXPECT_EQ(*round, record);

    // A text without its end mark ends at its field; a block of another size is none.
    auto unended = block;
    // The 64 bytes fill the phone field from 6240 to 6303 with no zero left. The alternate phone
    // starts at 6304, so a decoder that looked for an end mark would run into it.
    std::memset(unended.data() + 6240, 'x', 64);
    EXPECT_EQ(fax::decode_job_record(unended)->phone, std::string(64, 'x'));
    EXPECT_FALSE(fax::decode_job_record(std::span(block).first(8039)));
}

TEST(FaxQueueLine, FifteenFieldsTheLastKeepingItsColons)
{
    struct Case {
        std::string line;
        std::string id, phone, attempts;
    };
    // The second line has 14 colons after the 7. They close fields 0 to 13, so "1:2" lands whole
    // in the fifteenth. Short and empty lines leave the remaining fields empty.
    const Case cases[] = {
        {"12:03/01/2026:0930:ann:2:Q:3:SALES::555 0100:ASAP:N:3:10:0", "12", "555 0100", "0"},
        {"7" + std::string(14, ':') + "1:2", "7", "", "1:2"},
        {"x:short", "x", "", ""},
        {"", "", "", ""},
    };
    for (const Case& c : cases) {
        const auto line = fax::QueueLine::parse(c.line);
        EXPECT_EQ(line.field[fax::queue_field::job_id], c.id) << c.line;
        EXPECT_EQ(line.field[fax::queue_field::phone], c.phone) << c.line;
        EXPECT_EQ(line.field[fax::queue_field::attempts], c.attempts) << c.line;
    }
    EXPECT_EQ(fax::QueueLine::parse(cases[0].line).text(), cases[0].line);
    EXPECT_EQ(fax::QueueLine::parse(cases[0].line).id(), 12);
    // An id that is no number gives nullopt, while leading zeros are accepted. A sign and a value
    // beyond 32 bits are refused too.
    EXPECT_EQ(fax::QueueLine::parse("x:1").id(), std::nullopt);
    EXPECT_EQ(fax::QueueLine::parse("0012:1").id(), 12);
    EXPECT_EQ(fax::parse_job_id("-3"), std::nullopt);
    EXPECT_EQ(fax::parse_job_id("99999999999"), std::nullopt);
    // Colons and line ends would split a field or a line, so they are dropped rather than
    // replaced.
    EXPECT_EQ(fax::clean_field("55:5\r\n01"), "55501");
}

TEST(FaxCallFile, ReadsBackWhatIsWrittenAndRefusesWhatIsIncomplete)
{
    const fax::CallFile call {std::string("+49 30 901820"), 3, 1767225600};
    EXPECT_EQ(fax::format_call_file(call), "tsid=+49 30 901820\npages=3\ntime=1767225600\n");
    EXPECT_EQ(fax::parse_call_file(fax::format_call_file(call)), call);
    const fax::CallFile anonymous {std::nullopt, 1, 5};
    EXPECT_EQ(fax::parse_call_file(fax::format_call_file(anonymous)), anonymous);
    // Without the removal of the line break, the rest of the station id would become a line of its
    // own.
    EXPECT_EQ(fax::format_call_file({std::string("A\r\nB"), 1, 5}), "tsid=AB\npages=1\ntime=5\n");
    // In turn: no time, no pages, zero pages, pages that are no number, a negative time, and
    // nothing at all.
    for (const char* text : {"pages=3\n", "time=5\n", "pages=0\ntime=5\n", "pages=x\ntime=5\n",
             "pages=3\ntime=-5\n", ""})
        EXPECT_FALSE(fax::parse_call_file(text)) << text;
}

TEST(FaxLineNumbers, BusyAndUnansweredNumbersFailTheCall)
{
    fax::FaxSettings settings;
    settings.busy_numbers = {"5550100"};
    settings.no_answer_numbers = {"+4930901820"};
    // The dash is not in the listed number, so punctuation does not count in the match; the next
    // call shows the same for spaces.
    EXPECT_EQ(fax::dial(settings, "555-0100"), fax::CallOutcome::busy);
    EXPECT_EQ(fax::dial(settings, "+49 30 901820"), fax::CallOutcome::no_answer);
    EXPECT_EQ(fax::dial(settings, ""), fax::CallOutcome::no_answer);
    EXPECT_EQ(fax::dial(settings, "555 0101"), fax::CallOutcome::answered);
}

} // namespace
