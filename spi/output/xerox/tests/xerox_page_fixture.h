// A private stream for the tests of the page half: each world starts from the program start
// state, writes its steps into a stream file and reads the records back.
#pragma once

#include "spi/output/xerox/tests/xerox_reader.h"
#include "spi/output/xerox/xerox_page.h"
#include "spi/output/xerox/xerox_stream.h"

#include "testing/temp_dir.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

inline std::string bytes(std::initializer_list<int> values)
{
    std::string out;
    for (const int v : values)
        out += static_cast<char>(v);
    return out;
}

// One run piece of a rule: cells repeated along the run, across it, and the character.
struct RuleRun {
    int length = 0;
    int cells = 0;
    int character = 0;
    bool operator==(const RuleRun&) const = default;
};
inline std::ostream& operator<<(std::ostream& out, const RuleRun& run)
{
    return out << "{" << run.length << ", " << run.cells << ", 0x" << std::hex << run.character << std::dec << "}";
}

struct RuleRecord {
    int first = 0;
    int second = 0;
    std::vector<RuleRun> runs;
    int font = -1;
    bool operator==(const RuleRecord& other) const
    {
        return first == other.first && second == other.second && runs == other.runs;
    }
};
inline std::ostream& operator<<(std::ostream& out, const RuleRecord& record)
{
    out << "{" << record.first << ", " << record.second << ", {";
    for (const RuleRun& run : record.runs)
        out << run;
    return out << "}}";
}

inline int word_at(const std::string& record, std::size_t at)
{
    return static_cast<unsigned char>(record[at]) | static_cast<unsigned char>(record[at + 1]) << 8;
}

// A record that starts with the mark and two positions and continues with mode byte 2 and
// the font: a rule, with its runs decoded. The font stays -1 when the record is not one.
inline RuleRecord read_rule(const std::string& record)
{
    RuleRecord rule;
    if (record.size() < 11 || record[0] != 0x01 || record[1] != 0x04 || record[4] != 0x06)
        return rule;
    rule.first = word_at(record, 2);
    rule.second = word_at(record, 5);
    if (record[7] != 0x02 || record[8] != 0x00)
        return rule;
    rule.font = static_cast<unsigned char>(record[9]);
    for (std::size_t at = 10; at + 4 <= record.size() && record[at] == 0x08; at += 4) {
        const int value = word_at(record, at + 1);
        int length = (-(value & 0x1FF)) & 0x1FF;
        int cells = (-(value >> 9)) & 0x7F;
        rule.runs.push_back({length == 0 ? 512 : length, cells == 0 ? 128 : cells,
            static_cast<unsigned char>(record[at + 3])});
    }
    return rule;
}

class XeroxPageWorld {
public:
    XeroxPageWorld() { xerox_stream_reset(); }
    ~XeroxPageWorld() { xerox_stream_reset(); }
    XeroxPageWorld(const XeroxPageWorld&) = delete;
    XeroxPageWorld& operator=(const XeroxPageWorld&) = delete;

    // The records the steps write (the job end of barr_close left off).
    XeroxRead stream(const std::function<void(XeroxStream*)>& steps)
    {
        const std::string path = dir_.str("page.xrx");
        XeroxStream* stream = barr_open(path.c_str(), 256);
        EXPECT_NE(stream, nullptr);
        steps(stream);
        barr_close(stream);
        XeroxRead read = read_xerox_stream(read_file(path));
        EXPECT_EQ(read.error, "");
        EXPECT_GE(read.records.size(), 4u);
        read.records.resize(read.records.size() >= 4 ? read.records.size() - 4 : 0);
        return read;
    }
    // Each record as its DJDE text (ASCII), "<blank>", "<label>", "<block>" or "<record N>".
    std::vector<std::string> page_texts(const std::function<void(XeroxStream*)>& steps, XeroxRead* keep = nullptr)
    {
        XeroxRead read = stream(steps);
        std::vector<std::string> texts;
        for (const std::string& record : read.records) {
            if (auto text = djde_text(record, false))
                texts.push_back(*text);
            else if (record == "\x8B")
                texts.push_back("<blank>");
            else if (record.size() == 130 && record[0] == 0x01 && record[129] == 0x5C)
                texts.push_back(record[128] == '*' ? "<label>" : "<block>");
            else
                texts.push_back("<record " + std::to_string(record.size()) + ">");
        }
        if (keep)
            *keep = std::move(read);
        return texts;
    }
    std::vector<RuleRecord> rules(const std::function<void(XeroxStream*)>& steps)
    {
        std::vector<RuleRecord> rules;
        for (const std::string& record : stream(steps).records)
            if (RuleRecord rule = read_rule(record); rule.font >= 0)
                rules.push_back(rule);
        return rules;
    }
    std::string input(std::string_view name, std::string_view text)
    {
        write_file(dir_.path() / name, text);
        return dir_.str(name);
    }
    std::string input_path(std::string_view name) const { return dir_.str(name); }
    const TempDir& dir() const { return dir_; }

private:
    TempDir dir_;
};
