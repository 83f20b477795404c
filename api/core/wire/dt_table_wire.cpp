/*
 * Sends a table descriptor and its chain of companions through a packet buffer, receives them, and
 * sets the links inside a descriptor stored as one flat block. Packing first totals seven counts,
 * then sends the parts in a fixed order. Receiving sizes one block per descriptor from those
 * counts, carves the parts out of it in wire order and counts the announced totals down as parts
 * arrive. Both directions rely on the same order, so a change on one side needs the same change on
 * the other. A refresh receives into a new block first and copies only when the shapes match.
 */
#include "api/core/wire/dt_table_wire.h"

#include "api/core/wire/packet_items.h"
#include "base/log.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace {

constexpr std::size_t scheme_prefix = 4;
// Regions of a received block, each of which may need padding to its alignment.
constexpr std::size_t block_regions = 10;

// Bytes a text takes with its closing NUL: "abc" takes 4, and a null text takes 1 like an empty
// one. This must agree with what text_or_empty puts on the wire, because the reader holds each
// text against these totals.
std::size_t text_room(const char* text)
{
    return (text ? std::strlen(text) : 0) + 1;
}

const char* text_or_empty(const char* text)
{
    return text ? text : "";
}

// Rounds up by integer division, so the alignment may be any value but 0: 13 at alignment 8 gives
// 20 / 8 * 8 = 16, and 16 stays 16.
std::size_t align_up(std::size_t offset, std::size_t alignment)
{
    return (offset + alignment - 1) / alignment * alignment;
}

// Every rule of a descriptor in wire order: the table's, then each column's in column order.
template <class Table, class Visit> void for_each_rule(Table& table, Visit visit)
{
    // Nothing on the wire says which rule a step or text belongs to. Sender and reader match them
    // purely by visiting the rules in this order, the one with a const table and the other with a
    // mutable one.
    for (auto& rule : table.rules)
        visit(rule);
    for (auto& column : table.columns) {
        for (auto& rule : column.rules)
            visit(rule);
    }
}

// The seven counts that size a received descriptor's block.
struct DtCounts {
    // Signed, as the counts travel, so that a negative value from the stream can be recognised and
    // refused.
    std::int32_t columns = 0;
    std::int32_t entries = 0; // indexes and key-list entries
    std::int32_t members = 0;
    std::int32_t rules = 0;
    std::int32_t steps = 0;
    std::int32_t rule_text = 0; // bytes of rule and step texts
    std::int32_t index_text = 0; // bytes of index and key-list texts
};

// Covers this one descriptor and not its companion, since each descriptor of a chain travels with
// counts of its own.
DtCounts counts_of(const DT_TABLE& table)
{
    DtCounts counts;
    counts.columns = static_cast<std::int32_t>(table.columns.size());
    counts.entries = static_cast<std::int32_t>(table.indexes.size() + table.key_list.size());
    std::size_t index_text = 0;
    for (const auto* entries : {&table.indexes, &table.key_list}) {
        for (const DT_INDEX& entry : *entries) {
            counts.members += static_cast<std::int32_t>(entry.members.size());
            index_text += text_room(entry.text);
        }
    }
    // Rules and steps share one text total. A rule with the texts "ab" and null and one step with
    // "c" and "d" adds 3 + 1 + 2 + 2 = 8 bytes.
    std::size_t rule_text = 0;
    for_each_rule(table, [&](const DT_RULE& rule) {
        ++counts.rules;
        counts.steps += static_cast<std::int32_t>(rule.steps.size());
        rule_text += text_room(rule.first) + text_room(rule.second);
        for (const DT_STEP& step : rule.steps)
            rule_text += text_room(step.first) + text_room(step.second);
    });
    counts.rule_text = static_cast<std::int32_t>(rule_text);
    counts.index_text = static_cast<std::int32_t>(index_text);
    return counts;
}

// The caller decides whether a companion is announced, so the last table allowed in a chain can be
// sent as its end even when it has a companion.
int pack_one_table(PacketBuffer& buffer, const DT_TABLE& table, bool companion_follows)
{
    // Each result is and-ed in, so a single 0 makes the final result 0 while the remaining parts
    // are still packed.
    int sent = 1;
    const DtCounts counts = counts_of(table);
    for (std::int32_t count : {counts.columns, counts.entries, counts.members, counts.rules,
             counts.steps, counts.rule_text, counts.index_text})
        sent &= kel_pack_long(buffer, count);

    sent &= kel_pack_string(buffer, table.name.view());
    sent &= kel_pack_string(buffer, table.host.view());
    sent &= kel_pack_string(buffer, table.directory.view());

    sent &= kel_pack_short(buffer, companion_follows ? 1 : 0);
    sent &= kel_pack_short(buffer, static_cast<std::int16_t>(table.columns.size()));
    sent &= kel_pack_string(buffer, table.data_file.view());
    // Only 16 bits travel, and the reader casts them back to unsigned: 60000 goes out as -5536 and
    // arrives as 60000.
    sent &= kel_pack_short(buffer, static_cast<std::int16_t>(table.record_size));
    sent &= kel_pack_short(buffer, table.page_size);
    sent &= kel_pack_short(buffer, table.flags);
    sent &= kel_pack_int(buffer, table.datno);
    // The counts above gave indexes and key-list entries as one sum. The two separate counts tell
    // the reader where the indexes end, and it checks that they add up to that sum.
    sent &= kel_pack_short(buffer, static_cast<std::int16_t>(table.indexes.size()));
    sent &= kel_pack_int(buffer, table.total_length);
    sent &= kel_pack_int(buffer, static_cast<std::int32_t>(table.key_list.size()));
    // Counts the table's own rules only. Each column sends its own rule count, and together they
    // must make up the announced total.
    sent &= kel_pack_int(buffer, static_cast<std::int32_t>(table.rules.size()));

    for (const DT_COLUMN& column : table.columns)
        sent &= kel_pack_DT_COLUMN(buffer, column);
    // All entries of a list go before its members, because the reader needs every member count of
    // the list before it can take one region for them.
    for (const auto* entries : {&table.indexes, &table.key_list}) {
        for (const DT_INDEX& entry : *entries)
            sent &= kel_pack_DT_INDEX(buffer, entry);
        for (const DT_INDEX& entry : *entries) {
            for (const DT_MEMBER& member : entry.members)
                sent &= kel_pack_DT_MEMBER(buffer, member);
        }
    }
    // The rules, their steps, the rule texts and the step texts go out in four separate passes.
    // read_rules and read_texts consume them in just this order, so passes cannot be merged or
    // swapped here alone.
    for_each_rule(table, [&](const DT_RULE& rule) { sent &= kel_pack_DT_RULE(buffer, rule); });
    for_each_rule(table, [&](const DT_RULE& rule) {
        for (const DT_STEP& step : rule.steps)
            sent &= kel_pack_DT_STEP(buffer, step);
    });
    for_each_rule(table, [&](const DT_RULE& rule) {
        sent &= kel_pack_string(buffer, text_or_empty(rule.first));
        sent &= kel_pack_string(buffer, text_or_empty(rule.second));
    });
    for_each_rule(table, [&](const DT_RULE& rule) {
        for (const DT_STEP& step : rule.steps) {
            sent &= kel_pack_string(buffer, text_or_empty(step.first));
            sent &= kel_pack_string(buffer, text_or_empty(step.second));
        }
    });
    // These texts count against the index total and close the descriptor; the counts of a
    // companion follow directly after them.
    for (const auto* entries : {&table.indexes, &table.key_list}) {
        for (const DT_INDEX& entry : *entries)
            sent &= kel_pack_string(buffer, text_or_empty(entry.text));
    }
    return sent;
}

// Hands out the regions of one block in order, each aligned for its type and never past
// the end.
class BlockArena {
public:
    // The base must itself be aligned for the strictest type taken, since take aligns offsets and
    // not addresses.
    BlockArena(std::byte* base, std::size_t size)
        : base_(base)
        , size_(size)
    {
    }

    // An empty span when the block has no room left, which marks the arena failed.
    template <class T> std::span<T> take(std::size_t count)
    {
        // With 10 bytes used and an alignment of 8 the region starts at 16. In a block of 100
        // bytes, elements of 24 bytes then fit (100 - 16) / 24 = 3 times. Dividing the room
        // instead of multiplying the count keeps a huge count from wrapping around and seeming to
        // fit.
        const std::size_t start = align_up(used_, alignof(T));
        if (start > size_ || count > (size_ - start) / sizeof(T)) {
            failed_ = true;
            return {};
        }
        used_ = start + count * sizeof(T);
        T* first = reinterpret_cast<T*>(base_ + start);
        // Fields that the stream does not fill start at their default values. No destructor runs
        // for these objects when the block is freed, so a type taken here must not own memory.
        for (std::size_t i = 0; i < count; ++i)
            ::new (static_cast<void*>(first + i)) T {};
        return {first, count};
    }
    bool failed() const { return failed_; }

private:
    std::byte* base_;
    std::size_t size_;
    std::size_t used_ = 0;
    bool failed_ = false;
};

// Why a received descriptor was refused.
enum class Refusal { none, too_large, no_memory, inconsistent };

} // namespace

// Reads one descriptor of a chain into a new block.
class DtTableReader {
public:
    explicit DtTableReader(PacketBuffer& buffer)
        : buffer_(buffer)
    {
    }

    // Reads a whole chain, each descriptor into a new block of its own.
    static Refusal read_chain(PacketBuffer& buffer, DtTableBlock& head)
    {
        // A companion is linked to its predecessor only after it was read without refusal, so no
        // descriptor points at one that is half built.
        DtTableBlock* current = &head;
        DtTableBlock* previous = nullptr;
        for (int length = 1;; ++length) {
            bool companion_follows = false;
            // Each descriptor needs a new reader, because the counters, the arena and the column
            // rule counts hold for one descriptor only.
            DtTableReader reader(buffer);
            const Refusal why = reader.read(*current, companion_follows);
            if (why != Refusal::none)
                return why;
            if (previous)
                previous->table_->companion = current->table_;
            if (!companion_follows)
                break;
            // Tested only when the table just read announces another. With a limit of 32 a chain
            // of exactly 32 passes, and a 33rd is refused before any block is made for it.
            if (length >= dt_table_chain_limit) {
                zun_logerr("kel_unpack_DT_TABLE(): a chain of more than %d tables is refused",
                    dt_table_chain_limit);
                return Refusal::too_large;
            }
            // Each owner holds the next one on the heap, so current stays valid as the chain
            // grows, and resetting the head frees the whole chain.
            current->companion_ = std::make_unique<DtTableBlock>();
            previous = current;
            current = current->companion_.get();
        }
        // Runs once the whole chain is accepted. Every companion gets the head as its base,
        // however deep it lies; a table without a companion skips the loop.
        for (DT_TABLE* table = head->companion; table; table = table->companion)
            table->layout_base = head.get();
        return Refusal::none;
    }

    // After a refusal out may already hold a partly filled descriptor, so the caller has to reset
    // it.
    Refusal read(DtTableBlock& out, bool& companion_follows)
    {
        if (!read_counts())
            return refusal_;
        if (!allocate(out))
            return refusal_;
        DT_TABLE& table = *out.table_;
        // The cast keeps the value, because read_counts refuses a size above the block limit of
        // 32767.
        table.block_size = static_cast<std::int16_t>(out.size_);
        // The order of these calls is the wire order, and the first failure stops them.
        // index_count_ and key_count_ are evaluated only after read_fixed has set them. Members
        // are checked after both lists because the lists share one total. The last test catches a
        // stream that ended in a part whose reader did not notice.
        if (!read_fixed(table, companion_follows) || !read_columns(table)
            || !read_entries(table.indexes, index_count_)
            || !read_entries(table.key_list, key_count_) || !check(members_left_ == 0, "members")
            || !read_rules(table) || !read_texts(table)
            || !check(!stream_failed(), "the stream ended"))
            return refusal_;
        // Column offsets do not travel, so they are worked out here, once all columns are known.
        lay_out_columns(table);
        return Refusal::none;
    }

private:
    // Passes the condition through so that checks can be chained; a failed one is logged and turns
    // the refusal into an inconsistency.
    bool check(bool condition, const char* what)
    {
        if (condition)
            return true;
        zun_logerr("kel_unpack_DT_TABLE(): %s do not agree with the counts", what);
        refusal_ = Refusal::inconsistent;
        return false;
    }

    bool stream_failed() const { return buffer_.broken() || buffer_.end_of_file(); }

    bool read_counts()
    {
        std::array<std::int32_t*, 7> fields {&counts_.columns, &counts_.entries, &counts_.members,
            &counts_.rules, &counts_.steps, &counts_.rule_text, &counts_.index_text};
        for (std::int32_t* field : fields)
            *field = kel_unpack_long(buffer_);
        // The stream is tested before the values, so a packet that is too short is reported as
        // such and not as bad counts.
        if (stream_failed())
            return check(false, "the stream ended before the counts");
        for (std::int32_t* field : fields) {
            if (!check(*field >= 0, "negative counts"))
                return false;
        }
        // Each count is small before it is multiplied, so the sum cannot overflow.
        std::size_t size = sizeof(DT_TABLE) + block_regions * alignof(std::max_align_t);
        const std::array<std::pair<std::int32_t, std::size_t>, 7> parts {{
            {counts_.columns, sizeof(DT_COLUMN)},
            {counts_.entries, sizeof(DT_INDEX)},
            {counts_.members, sizeof(DT_MEMBER)},
            {counts_.rules, sizeof(DT_RULE)},
            {counts_.steps, sizeof(DT_STEP)},
            {counts_.rule_text, 1},
            {counts_.index_text, 1},
        }};
        for (const auto& [count, each] : parts) {
            // Each counted part takes at least one byte, so a count above the limit settles the
            // matter. The size is set one past the limit to make the test after the loop refuse
            // it.
            if (static_cast<std::size_t>(count) > dt_table_block_limit) {
                size = dt_table_block_limit + 1;
                break;
            }
            size += static_cast<std::size_t>(count) * each;
        }
        if (size > dt_table_block_limit) {
            zun_logerr("kel_unpack_DT_TABLE(): a descriptor of more than %zu bytes is refused",
                dt_table_block_limit);
            refusal_ = Refusal::too_large;
            return false;
        }
        // The counters start at the announced totals. Each part that is read takes its share away,
        // and members, rules and steps must each end at exactly 0.
        size_ = size;
        members_left_ = counts_.members;
        rules_left_ = counts_.rules;
        steps_left_ = counts_.steps;
        return true;
    }

    bool allocate(DtTableBlock& out)
    {
        // Whole units are allocated: with units of 16 bytes, 100 bytes need 115 / 16 = 7 units, or
        // 112 bytes. size_ stays 100, and that is what the arena hands out. The unit type also
        // gives the base the alignment the arena needs.
        const std::size_t units = (size_ + sizeof(std::max_align_t) - 1) / sizeof(std::max_align_t);
        try {
            out.storage_ = std::make_unique<std::max_align_t[]>(units);
        } catch (const std::bad_alloc&) {
            refusal_ = Refusal::no_memory;
            return false;
        }
        out.size_ = size_;
        arena_
            = std::make_unique<BlockArena>(reinterpret_cast<std::byte*>(out.storage_.get()), size_);
        // The descriptor is taken first and therefore lies at the very start of the block.
        out.table_ = arena_->take<DT_TABLE>(1).data();
        return out.table_ != nullptr;
    }

    bool read_fixed(DT_TABLE& table, bool& companion_follows)
    {
        kel_unpack_string(buffer_, table.name);
        kel_unpack_string(buffer_, table.host);
        kel_unpack_string(buffer_, table.directory);
        companion_follows = kel_unpack_short(buffer_) != 0;
        const std::int16_t column_count = kel_unpack_short(buffer_);
        kel_unpack_string(buffer_, table.data_file);
        table.record_size = static_cast<std::uint16_t>(kel_unpack_short(buffer_));
        table.page_size = kel_unpack_short(buffer_);
        table.flags = kel_unpack_short(buffer_);
        table.datno = kel_unpack_int(buffer_);
        index_count_ = kel_unpack_short(buffer_);
        table.total_length = kel_unpack_int(buffer_);
        key_count_ = kel_unpack_int(buffer_);
        const std::int32_t rule_count = kel_unpack_int(buffer_);
        // The index and key counts are added in 64 bits, since 1 + 2147483647 does not fit in 32.
        // The table's rule count may be below the total because the columns bring the rest: of 5
        // rules, a table with 2 leaves 3 for its columns.
        if (!check(column_count == counts_.columns, "columns")
            || !check(index_count_ >= 0 && key_count_ >= 0
                    && static_cast<std::int64_t>(index_count_) + key_count_ == counts_.entries,
                "indexes")
            || !check(rule_count >= 0 && rule_count <= rules_left_, "rules"))
            return false;
        rules_left_ -= rule_count;
        table_rule_count_ = static_cast<std::size_t>(rule_count);
        column_count_ = static_cast<std::size_t>(column_count);
        return true;
    }

    bool read_columns(DT_TABLE& table)
    {
        table.columns = arena_->take<DT_COLUMN>(column_count_);
        // An exhausted arena answers with an empty span, so the size shows whether the region was
        // really given. A table without columns passes, as 0 equals 0.
        if (table.columns.size() != column_count_)
            return check(false, "columns");
        for (DT_COLUMN& column : table.columns) {
            const int rule_count = kel_unpack_DT_COLUMN(buffer_, column);
            if (!check(rule_count >= 0 && rule_count <= rules_left_, "column rules"))
                return false;
            rules_left_ -= rule_count;
            // A column's rules get their place once the table's rules have theirs.
            column_rule_counts_.push_back(static_cast<std::size_t>(rule_count));
        }
        // The table and its columns have now claimed their rules; a remainder would be announced
        // rules that belong to nobody.
        return check(rules_left_ == 0, "rules");
    }

    bool read_entries(std::span<DT_INDEX>& entries, std::int32_t count)
    {
        entries = arena_->take<DT_INDEX>(static_cast<std::size_t>(count));
        if (entries.size() != static_cast<std::size_t>(count))
            return check(false, "indexes");
        // The member counts are kept aside because all entries of the list arrive before the first
        // member. The running limit members_left_ is shared by the indexes and the key list.
        std::vector<std::size_t> member_counts;
        std::size_t total = 0;
        for (DT_INDEX& entry : entries) {
            const int members = kel_unpack_DT_INDEX(buffer_, entry);
            if (!check(members >= 0 && members <= members_left_, "members"))
                return false;
            members_left_ -= members;
            member_counts.push_back(static_cast<std::size_t>(members));
            total += static_cast<std::size_t>(members);
        }
        // One region for the whole list, taken directly after its entries, which puts the members
        // of the indexes ahead of the key list in the block.
        const std::span<DT_MEMBER> members = arena_->take<DT_MEMBER>(total);
        if (members.size() != total)
            return check(false, "members");
        // Each entry gets the next slice: member counts of 2, 0 and 3 give slices that start at 0,
        // 2 and 2 out of 5 members.
        std::size_t first = 0;
        for (std::size_t i = 0; i < entries.size(); ++i) {
            entries[i].members = members.subspan(first, member_counts[i]);
            for (DT_MEMBER& each : entries[i].members)
                each = kel_unpack_DT_MEMBER(buffer_);
            first += member_counts[i];
        }
        return true;
    }

    bool read_rules(DT_TABLE& table)
    {
        // The arena only moves forward, so the rules are placed after the columns, entries and
        // members. Taking the table's first and then each column's keeps them in the order
        // for_each_rule visits.
        table.rules = arena_->take<DT_RULE>(table_rule_count_);
        for (std::size_t c = 0; c < table.columns.size(); ++c) {
            table.columns[c].rules = arena_->take<DT_RULE>(column_rule_counts_[c]);
        }
        std::vector<std::size_t> step_counts;
        // The traversal cannot be stopped from inside. After the first disagreement the flag keeps
        // later rules from being counted or logged again, and the return below keeps the
        // incomplete step_counts from being used.
        bool agreed = true;
        for_each_rule(table, [&](DT_RULE& rule) {
            const int steps = kel_unpack_DT_RULE(buffer_, rule);
            if (!agreed || !check(steps >= 0 && steps <= steps_left_, "steps")) {
                agreed = false;
                return;
            }
            steps_left_ -= steps;
            step_counts.push_back(static_cast<std::size_t>(steps));
        });
        if (!agreed || !check(steps_left_ == 0, "steps"))
            return false;
        // The second visit follows the same order as the first, so the running position finds each
        // rule's own step count.
        std::size_t at = 0;
        for_each_rule(table, [&](DT_RULE& rule) {
            const std::size_t count = step_counts[at++];
            rule.steps = arena_->take<DT_STEP>(count);
            for (DT_STEP& step : rule.steps)
                kel_unpack_DT_STEP(buffer_, step);
        });
        return true;
    }

    // A NUL-ended text into the room left for texts of its kind.
    const char* read_text(std::int32_t& room_left)
    {
        // The length is unknown until the NUL arrives, so the text is gathered here before it
        // takes bytes from the block.
        std::string text;
        for (;;) {
            std::uint8_t byte = 0;
            kel_unpack(buffer_, &byte, 1);
            // A failed stream ends the text as a NUL would; the failure itself is refused by the
            // last check in read.
            if (byte == 0 || stream_failed())
                break;
            // Keeps one byte for the NUL and bounds the loop: with room for 3, "ab" is accepted,
            // and a third character is refused before it is stored.
            if (text.size() + 1 >= static_cast<std::size_t>(room_left)) {
                check(false, "texts");
                return nullptr;
            }
            text.push_back(static_cast<char>(byte));
        }
        // Still needed after the loop for an empty text when no room is left, since its NUL alone
        // takes 1 byte.
        if (!check(text.size() + 1 <= static_cast<std::size_t>(room_left), "texts"))
            return nullptr;
        room_left -= static_cast<std::int32_t>(text.size() + 1);
        char* place = arena_->take<char>(text.size() + 1).data();
        if (!place)
            return nullptr;
        std::memcpy(place, text.c_str(), text.size() + 1);
        KelParseLog(buffer_, "\"%s\"", place);
        return place;
    }

    bool read_texts(DT_TABLE& table)
    {
        std::int32_t rule_room = counts_.rule_text;
        bool read = true;
        // After one text fails the rest are skipped, so nothing more is read from the stream.
        auto take = [&](const char*& text, std::int32_t& room) {
            if (read)
                read = (text = read_text(room)) != nullptr;
        };
        for_each_rule(table, [&](DT_RULE& rule) {
            take(rule.first, rule_room);
            take(rule.second, rule_room);
        });
        for_each_rule(table, [&](DT_RULE& rule) {
            for (DT_STEP& step : rule.steps) {
                take(step.first, rule_room);
                take(step.second, rule_room);
            }
        });
        std::int32_t index_room = counts_.index_text;
        for (auto* entries : {&table.indexes, &table.key_list}) {
            for (DT_INDEX& entry : *entries)
                take(entry.text, index_room);
        }
        return read;
    }

    PacketBuffer& buffer_;
    DtCounts counts_;
    std::size_t size_ = 0;
    std::unique_ptr<BlockArena> arena_;
    std::size_t column_count_ = 0;
    std::size_t table_rule_count_ = 0;
    std::int32_t index_count_ = 0;
    std::int32_t key_count_ = 0;
    std::int32_t members_left_ = 0;
    std::int32_t rules_left_ = 0;
    std::int32_t steps_left_ = 0;
    std::vector<std::size_t> column_rule_counts_;
    // Starts as a refusal, so a step that fails without naming a reason, such as a region the
    // arena could not give, is never reported as success.
    Refusal refusal_ = Refusal::inconsistent;
};

namespace {

// Every refusal breaks the buffer, because the stream then stands somewhere inside a descriptor
// and what follows could not be read in step.
ErrorWord refuse(PacketBuffer& buffer, Refusal why)
{
    switch (why) {
    case Refusal::none:
        return 0;
    case Refusal::no_memory:
    case Refusal::too_large:
        buffer.mark_broken();
        return kel_fail(ERR_NO_MEMORY, "DT_TABLE");
    case Refusal::inconsistent:
        break;
    }
    buffer.mark_broken();
    return kel_fail(ERR_MESSAGE_IO, "DT_TABLE");
}

// Compares counts only, not names or types: columns, entries, members, rules and steps, down the
// whole companion chain. copy_entries and copy_rules index both sides without bounds checks and
// depend on this having returned true.
bool same_shape(const DT_TABLE& a, const DT_TABLE& b)
{
    auto same_entries = [](std::span<const DT_INDEX> x, std::span<const DT_INDEX> y) {
        return std::equal(
            x.begin(), x.end(), y.begin(), y.end(), [](const DT_INDEX& p, const DT_INDEX& q) {
                return p.members.size() == q.members.size();
            });
    };
    auto same_rules = [](std::span<const DT_RULE> x, std::span<const DT_RULE> y) {
        return std::equal(x.begin(), x.end(), y.begin(), y.end(),
            [](const DT_RULE& p, const DT_RULE& q) { return p.steps.size() == q.steps.size(); });
    };
    if (!std::equal(a.columns.begin(), a.columns.end(), b.columns.begin(), b.columns.end(),
            [&](const DT_COLUMN& p, const DT_COLUMN& q) { return same_rules(p.rules, q.rules); }))
        return false;
    if (!same_entries(a.indexes, b.indexes) || !same_entries(a.key_list, b.key_list)
        || !same_rules(a.rules, b.rules))
        return false;
    // When either chain ends here, the shapes agree only if both do.
    if (!a.companion || !b.companion)
        return !a.companion && !b.companion;
    return same_shape(*a.companion, *b.companion);
}

// Leaves the text alone and copies member values into the target's own storage. Taking over the
// pointers would leave them dangling once the fresh block is freed.
void copy_entries(std::span<DT_INDEX> target, std::span<const DT_INDEX> fresh)
{
    for (std::size_t i = 0; i < target.size(); ++i) {
        DT_INDEX& to = target[i];
        const DT_INDEX& from = fresh[i];
        to.name = from.name;
        to.minus_one = from.minus_one;
        to.key_length = from.key_length;
        to.reserved1 = from.reserved1;
        to.duplicates = from.duplicates;
        to.further_indexes = from.further_indexes;
        to.page_size = from.page_size;
        to.flags = from.flags;
        to.one = from.one;
        to.reserved2 = from.reserved2;
        std::copy(from.members.begin(), from.members.end(), to.members.begin());
    }
}

// Only the kinds are taken; the target keeps its own texts and its own step storage.
void copy_rules(std::span<DT_RULE> target, std::span<const DT_RULE> fresh)
{
    for (std::size_t i = 0; i < target.size(); ++i) {
        target[i].kind = fresh[i].kind;
        for (std::size_t s = 0; s < target[i].steps.size(); ++s)
            target[i].steps[s].kind = fresh[i].steps[s].kind;
    }
}

// Takes every received field but the texts and the links between the parts.
void refresh(DT_TABLE& target, const DT_TABLE& fresh)
{
    // Both chains advance together and same_shape has found them equally long, so neither ends
    // before the other.
    const DT_TABLE* from = &fresh;
    for (DT_TABLE* to = &target; to && from; to = to->companion, from = from->companion) {
        to->block_size = from->block_size;
        to->name = from->name;
        to->host = from->host;
        to->directory = from->directory;
        to->data_file = from->data_file;
        to->record_size = from->record_size;
        to->page_size = from->page_size;
        to->flags = from->flags;
        to->datno = from->datno;
        to->total_length = from->total_length;
        for (std::size_t c = 0; c < to->columns.size(); ++c) {
            DT_COLUMN& column = to->columns[c];
            const DT_COLUMN& received = from->columns[c];
            column.name = received.name;
            column.import_position = received.import_position;
            // The offset was not received but computed in the fresh descriptor, so it is copied
            // along with the type and length it belongs to.
            column.offset = received.offset;
            column.type = received.type;
            column.length = received.length;
            copy_rules(column.rules, received.rules);
        }
        copy_entries(to->indexes, from->indexes);
        copy_entries(to->key_list, from->key_list);
        copy_rules(to->rules, from->rules);
    }
}

} // namespace

std::span<const std::byte> DtTableBlock::bytes() const
{
    // Gives the size worked out from the counts, not the rounded allocation; an empty owner gives
    // an empty span.
    return {reinterpret_cast<const std::byte*>(storage_.get()), size_};
}

int kel_pack_DT_TABLE(PacketBuffer& buffer, const DT_TABLE& table)
{
    PacketItemScope item(buffer);
    int sent = 1;
    const DT_TABLE* current = &table;
    // A longer chain is cut at the limit: the 32nd table is sent with no companion announced, so
    // the receiver's own limit accepts what arrives.
    for (int length = 1; current; ++length) {
        const bool companion_follows = current->companion && length < dt_table_chain_limit;
        sent &= pack_one_table(buffer, *current, companion_follows);
        current = companion_follows ? current->companion : nullptr;
    }
    return sent;
}

ErrorWord kel_unpack_DT_TABLE(PacketBuffer& buffer, DtTableBlock& table)
{
    // A held descriptor goes to the refreshing overload. That one calls back with an empty owner,
    // so the two do not recurse any further.
    if (table)
        return kel_unpack_DT_TABLE(buffer, *table);
    const Refusal why = DtTableReader::read_chain(buffer, table);
    // Frees everything built so far, including companions that had been read in full, so the
    // caller gets either a whole chain or an empty owner.
    if (why != Refusal::none)
        table.reset();
    return refuse(buffer, why);
}

ErrorWord kel_unpack_DT_TABLE(PacketBuffer& buffer, DT_TABLE& table)
{
    // The whole chain is received here first, so an error on the way leaves the target untouched.
    DtTableBlock fresh;
    if (ErrorWord error = kel_unpack_DT_TABLE(buffer, fresh))
        return error;
    // The descriptor has been read to its end by now, so a mismatch is refused without marking the
    // buffer broken.
    if (!same_shape(table, *fresh)) {
        zun_logerr("kel_unpack_DT_TABLE(): the received descriptor of %s does not fit the one it "
                   "refreshes",
            fresh->name.str().c_str());
        return kel_fail(ERR_NO_MEMORY, "DT_TABLE");
    }
    refresh(table, *fresh);
    return 0;
}

// The offset is left out because the receiver computes it. The rule count goes last, where the
// unpacker picks it up as its return value.
int kel_pack_DT_COLUMN(PacketBuffer& buffer, const DT_COLUMN& column)
{
    int sent = kel_pack_string(buffer, column.name.view());
    sent &= kel_pack_short(buffer, column.import_position);
    sent &= kel_pack_short(buffer, column.type);
    sent &= kel_pack_short(buffer, column.length);
    sent &= kel_pack_int(buffer, static_cast<std::int32_t>(column.rules.size()));
    return sent;
}

// The returned count comes straight from the stream and may be negative or too large; read_columns
// checks it before use.
int kel_unpack_DT_COLUMN(PacketBuffer& buffer, DT_COLUMN& column)
{
    kel_unpack_string(buffer, column.name);
    column.import_position = kel_unpack_short(buffer);
    column.type = kel_unpack_short(buffer);
    column.length = kel_unpack_short(buffer);
    return kel_unpack_int(buffer);
}

int kel_pack_DT_INDEX(PacketBuffer& buffer, const DT_INDEX& index)
{
    int sent = kel_pack_string(buffer, index.name.view());
    // Nine fields and then the member count, ten shorts in all. The list order is the wire format
    // and must match the unpacker's.
    for (std::int16_t value : {index.minus_one, index.key_length, index.reserved1, index.duplicates,
             index.further_indexes, index.page_size, index.flags, index.one, index.reserved2,
             static_cast<std::int16_t>(index.members.size())})
        sent &= kel_pack_short(buffer, value);
    return sent;
}

int kel_unpack_DT_INDEX(PacketBuffer& buffer, DT_INDEX& index)
{
    kel_unpack_string(buffer, index.name);
    for (std::int16_t* field :
        {&index.minus_one, &index.key_length, &index.reserved1, &index.duplicates,
            &index.further_indexes, &index.page_size, &index.flags, &index.one, &index.reserved2})
        *field = kel_unpack_short(buffer);
    // The tenth short is the member count. It is handed back rather than stored, as the entry has
    // no members until the caller gives it a slice.
    return kel_unpack_short(buffer);
}

int kel_pack_DT_MEMBER(PacketBuffer& buffer, const DT_MEMBER& member)
{
    int sent = kel_pack_short(buffer, member.offset);
    sent &= kel_pack_short(buffer, member.length);
    sent &= kel_pack_short(buffer, member.key_mode);
    sent &= kel_pack_short(buffer, member.column);
    return sent;
}

// A member has a fixed size of four shorts and no parts after it, so it is returned by value and
// there is no count to hand back.
DT_MEMBER kel_unpack_DT_MEMBER(PacketBuffer& buffer)
{
    DT_MEMBER member;
    member.offset = kel_unpack_short(buffer);
    member.length = kel_unpack_short(buffer);
    member.key_mode = kel_unpack_short(buffer);
    member.column = kel_unpack_short(buffer);
    return member;
}

// Sends the kind and the number of steps; the steps and the texts follow in later passes of
// pack_one_table.
int kel_pack_DT_RULE(PacketBuffer& buffer, const DT_RULE& rule)
{
    int sent = kel_pack_ch(buffer, rule.kind);
    sent &= kel_pack_int(buffer, static_cast<std::int32_t>(rule.steps.size()));
    return sent;
}

int kel_unpack_DT_RULE(PacketBuffer& buffer, DT_RULE& rule)
{
    rule.kind = kel_unpack_ch(buffer);
    return kel_unpack_int(buffer);
}

int kel_pack_DT_STEP(PacketBuffer& buffer, const DT_STEP& step)
{
    return kel_pack_ch(buffer, step.kind);
}

// Fills in the kind only, as the step's two texts arrive after all rule texts.
void kel_unpack_DT_STEP(PacketBuffer& buffer, DT_STEP& step)
{
    step.kind = kel_unpack_ch(buffer);
}

// Each part starts where the one before it ends, rounded up. An empty part takes no bytes of its
// own, so calling this with 0 for a later count still gives the right place for the parts before
// it.
SchemeLayout scheme_layout(
    std::size_t columns, std::size_t indexes, std::size_t keys, std::size_t members)
{
    auto boundary = [](std::size_t offset, std::size_t alignment) {
        return align_up(offset, std::max<std::size_t>(4, alignment));
    };
    SchemeLayout layout;
    // The prefix only sets the earliest place: where a descriptor needs an alignment of 8, it
    // starts at 8 and not at 4.
    layout.table = boundary(scheme_prefix, alignof(DT_TABLE));
    layout.columns = boundary(layout.table + sizeof(DT_TABLE), alignof(DT_COLUMN));
    layout.indexes = boundary(layout.columns + columns * sizeof(DT_COLUMN), alignof(DT_INDEX));
    layout.key_list = boundary(layout.indexes + indexes * sizeof(DT_INDEX), alignof(DT_INDEX));
    layout.members = boundary(layout.key_list + keys * sizeof(DT_INDEX), alignof(DT_MEMBER));
    layout.size = layout.members + members * sizeof(DT_MEMBER);
    return layout;
}

// Trusts the counts in the stored spans but not their pointers, which are replaced. The counts
// stay the same, so a second call on the same block gives the same links.
int KelInitScheme(std::span<std::byte> block)
{
    // The layout aligns offsets within the block, so they become aligned addresses only when the
    // block itself starts on such a boundary.
    if (reinterpret_cast<std::uintptr_t>(block.data()) % alignof(DT_TABLE) != 0) {
        zun_logerr("KelInitScheme(): the block is not aligned for a descriptor");
        return 0;
    }
    // With all counts 0, the place of the columns marks the end of the descriptor, which must fit
    // before its counts can be read.
    const SchemeLayout head = scheme_layout(0, 0, 0, 0);
    if (block.size() < head.columns) {
        zun_logerr("KelInitScheme(): a block of %zu bytes holds no descriptor", block.size());
        return 0;
    }
    DT_TABLE& table = *std::launder(reinterpret_cast<DT_TABLE*>(block.data() + head.table));
    const std::size_t columns = table.columns.size();
    const std::size_t indexes = table.indexes.size();
    const std::size_t keys = table.key_list.size();
    // The entries tell their member counts; they lie before the members.
    const SchemeLayout entries = scheme_layout(columns, indexes, keys, 0);
    // A huge count could wrap around in the layout's multiplication and give a small size, so each
    // count is also compared with the block size itself.
    if (columns > block.size() || indexes > block.size() || keys > block.size()
        || entries.size > block.size()) {
        zun_logerr(
            "KelInitScheme(): a block of %zu bytes is too small for its counts", block.size());
        return 0;
    }
    auto* index_area = std::launder(reinterpret_cast<DT_INDEX*>(block.data() + entries.indexes));
    auto* key_area = std::launder(reinterpret_cast<DT_INDEX*>(block.data() + entries.key_list));
    // The members are shared by both lists, so their total is needed to check that the last part
    // fits.
    std::size_t members = 0;
    for (std::size_t i = 0; i < indexes; ++i)
        members += index_area[i].members.size();
    for (std::size_t i = 0; i < keys; ++i)
        members += key_area[i].members.size();
    const SchemeLayout layout = scheme_layout(columns, indexes, keys, members);
    // Nothing has been written up to here, which is why every refusal leaves the block as it was.
    if (members > block.size() || layout.size > block.size()) {
        zun_logerr(
            "KelInitScheme(): a block of %zu bytes is too small for its members", block.size());
        return 0;
    }
    table.columns
        = {std::launder(reinterpret_cast<DT_COLUMN*>(block.data() + layout.columns)), columns};
    table.indexes = {index_area, indexes};
    table.key_list = keys ? std::span<DT_INDEX>(key_area, keys) : std::span<DT_INDEX>();
    // Walks once through the members. Indexes with 2 and 1 members and one key-list entry with 3
    // get the slices 0 to 1, 2, and 3 to 5.
    auto* member = std::launder(reinterpret_cast<DT_MEMBER*>(block.data() + layout.members));
    for (auto* entries_of : {&table.indexes, &table.key_list}) {
        for (DT_INDEX& entry : *entries_of) {
            // The count has to be read first, because the next line overwrites the span that holds
            // it.
            const std::size_t count = entry.members.size();
            entry.members = {member, count};
            member += count;
        }
    }
    return 0;
}
