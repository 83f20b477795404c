#include "dbs/replica_guard.h"

#include "dbs/dbs_interface.h"
#include "dbs/spi_error.h"
#include "dbs/stored_records.h"
#include "platform/sys/system_info.h"

#include <cstring>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace {

constexpr int setup_record_size = 222;
constexpr std::size_t host_name_limit = 1023;
constexpr std::size_t key_limit = 69;
constexpr std::int16_t guard_writable_on_replica = 0x80;
constexpr std::int16_t refused_on_replica = 0x40;

// Fields of the setup record: a flag byte, then the name, key, value and second value.
struct TextField {
    std::size_t offset;
    std::size_t room;
};
constexpr TextField setup_name {1, 11};
constexpr TextField setup_key {12, 70};
constexpr TextField setup_value {82, 70};

struct ReplicaState {
    bool on = false;
    std::string text;
    std::optional<std::string> host;
};

ReplicaState& replica()
{
    static ReplicaState state;
    return state;
}

std::string text_of(std::span<const char> record, TextField field)
{
    if (record.size() < field.offset)
        return {};
    const std::size_t room = std::min(field.room, record.size() - field.offset);
    const char* start = record.data() + field.offset;
    return std::string(start, ::strnlen(start, room));
}

// The table's current record in its caller layout.
std::vector<char> current_caller_record(const DT_TABLE& table)
{
    std::vector<char> caller(static_cast<std::size_t>(std::max(KelDTTABLE_SIZE(&table), 0)));
    to_caller(table, caller, record_buffer(table));
    return caller;
}

std::span<const char> caller_record_of(const DT_TABLE& table, const void* record)
{
    return {static_cast<const char*>(record),
        static_cast<std::size_t>(std::max(KelDTTABLE_SIZE(&table), 0))};
}

} // namespace

const std::string& local_host_name()
{
    ReplicaState& state = replica();
    if (!state.host) {
        std::string name = sys::host_name().value_or("");
        name.resize(std::min(name.size(), host_name_limit));
        if (name.size() > key_limit) {
            const auto dot = name.rfind('.');
            if (dot != std::string::npos && name.size() - dot <= key_limit)
                name = name.substr(dot + 1);
            else
                name.resize(key_limit);
        }
        state.host = std::move(name);
    }
    return *state.host;
}

bool replica_mode()
{
    return replica().on;
}

const std::string& replica_text()
{
    return replica().text;
}

void replica_guard_reset()
{
    replica() = ReplicaState {};
}

ErrorWord open_guard(const DT_TABLE& table, SourcePlace where)
{
    if (replica().on && (table.flags & refused_on_replica) != 0)
        return spi_fail_text(499, replica().text, 0, 0, where);
    return 0;
}

void replica_check(int number, bool on)
{
    const DT_TABLE* table = KelGetTable(number);
    if (!table || table->name != "ABVA" || KelDTTABLE_SIZE(table) != setup_record_size)
        return;
    const std::vector<char> record = current_caller_record(*table);
    if (text_of(record, setup_name) != "SLAVE" || text_of(record, setup_key) != local_host_name())
        return;
    ReplicaState& state = replica();
    state.on = on;
    state.text = on ? text_of(record, setup_value) : std::string();
}

extern "C" ErrorWord _DbsCheckWritable(std::int16_t number, const void* record)
{
    if (!replica().on)
        return 0;
    DT_TABLE* table = KelGetTable(number);
    if (!table)
        return 0;
    return _DbsCheckWritableTable(table, record);
}

extern "C" ErrorWord _DbsCheckWritableTable(DT_TABLE* table, const void* record)
{
    if (!replica().on || !table)
        return 0;
    if ((table->flags & guard_writable_on_replica) != 0 || table->name == "DESIGN"
        || table->name == "DTDESIGN")
        return 0;
    if (table->name == "ABVA") {
        std::vector<char> current;
        std::span<const char> caller;
        if (record) {
            caller = caller_record_of(*table, record);
        } else {
            current = current_caller_record(*table);
            caller = current;
        }
        const std::string name = text_of(caller, setup_name);
        if (name == "SLAVE" || name == "SLAVE_POS")
            return 0;
    }
    return spi_fail_text(499, replica().text);
}
