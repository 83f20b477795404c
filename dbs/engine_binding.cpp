/*
 * Forwards the database interface's file, record and key calls to a single ISAM engine, and its
 * instance calls to a separate registry. Both objects are made on first use and live in one
 * process-wide state until engine_binding_reset destroys them. The wrappers pass arguments and
 * result codes through unchanged and add no checks, so callers must test each code and can read
 * the details from the state block. Only the instance test and the zeroed block do work of their
 * own.
 */
#include "dbs/engine_binding.h"

#include "platform/isam/instance_registry.h"

#include <limits>
#include <memory>

namespace {

// Held by pointer so that each object can be created late and destroyed separately from this
// static state.
struct EngineBindingState {
    std::unique_ptr<isam::Engine> engine;
    std::unique_ptr<isam::InstanceRegistry> instances;
};

EngineBindingState& binding()
{
    static EngineBindingState state;
    return state;
}

isam::Engine& engine()
{
    // Any forwarded call can be the one that creates the engine, even stop_engine or state_block;
    // creating it does not initialise it, which is left to INTISAM.
    auto& state = binding();
    if (!state.engine)
        state.engine = std::make_unique<isam::Engine>();
    return *state.engine;
}

isam::InstanceRegistry& instances()
{
    auto& state = binding();
    if (!state.instances)
        state.instances = std::make_unique<isam::InstanceRegistry>();
    return *state.instances;
}

} // namespace

int INTISAM(int buffers, int files, int sectors)
{
    return engine().initialise(buffers, files, sectors);
}

// The next call through either accessor builds a fresh object, so INTISAM has to run again before
// files are opened. Pointers obtained from state_block are dead after this.
void engine_binding_reset()
{
    auto& state = binding();
    state.engine.reset();
    state.instances.reset();
}

namespace engine_binding {

// Stops the engine but keeps the object, so the state block stays readable and a later INTISAM
// works on the same engine.
void stop_engine()
{
    engine().stop();
}

// The pointer leads into the live engine rather than to a copy. Read the error fields before
// making another engine call, which may change them.
const ErrorState* state_block()
{
    return &engine().state();
}

int instance_registered(std::string_view id)
{
    return instances().registered(id) ? 1 : 0;
}

void register_instance(std::string_view id)
{
    instances().register_instance(id);
}

void release_instance(std::string_view id)
{
    instances().release_instance(id);
}

int write_lock(int mode)
{
    return engine().write_lock(mode);
}

int create_file_set(IFIL& set)
{
    return engine().create_file_set(set);
}

int open_file_set(IFIL& set)
{
    return engine().open_file_set(set);
}

// Takes the set as const, unlike create and open, which write the assigned file number into it.
int close_file_set(const IFIL& set)
{
    return engine().close_file_set(set);
}

int rebuild_file_set(IFIL& set)
{
    return engine().rebuild_file_set(set);
}

int open_file(int& file, std::string_view path, int mode, std::string_view root)
{
    return engine().open_file(file, path, mode, root);
}

void close_file(int file)
{
    engine().close_file(file);
}

int delete_file(int file)
{
    return engine().delete_file(file);
}

int flush_files(int file)
{
    return engine().flush(file);
}

int record_length(int data_file)
{
    return engine().record_length(data_file);
}

int add_record(int data_file, std::string_view record)
{
    return engine().add_record(data_file, record);
}

int add_variable_record(int data_file, std::string_view data)
{
    return engine().add_variable_record(data_file, data);
}

int rewrite_record(int data_file, std::string_view record)
{
    return engine().rewrite_record(data_file, record);
}

int delete_record(int data_file)
{
    return engine().delete_record(data_file);
}

int delete_variable_record(int data_file)
{
    return engine().delete_variable_record(data_file);
}

int read_equal(int index, std::string_view key, std::span<char> buffer)
{
    return engine().read_equal(index, key, buffer);
}

int read_at_or_after(int index, std::string_view key, std::span<char> buffer)
{
    return engine().read_at_or_after(index, key, buffer);
}

int read_at_or_before(int index, std::string_view key, std::span<char> buffer)
{
    return engine().read_at_or_before(index, key, buffer);
}

int read_first(int file, std::span<char> buffer)
{
    return engine().read_first(file, buffer);
}

int read_last(int file, std::span<char> buffer)
{
    return engine().read_last(file, buffer);
}

int read_next(int file, std::span<char> buffer)
{
    return engine().read_next(file, buffer);
}

int read_previous(int file, std::span<char> buffer)
{
    return engine().read_previous(file, buffer);
}

int read_at_position(int data_file, Position position, std::span<char> buffer)
{
    return engine().read_at_position(data_file, position, buffer);
}

// The result owns its bytes, so the caller needs no buffer of a known length, unlike the reads
// that fill a span.
std::optional<std::string> read_variable_record(int data_file)
{
    return engine().read_variable_record(data_file);
}

int variable_record_length(int data_file)
{
    return engine().variable_record_length(data_file);
}

// The caller supplies both the position and the record's bytes. _DbsUserRestore relies on this to
// let several views take turns on one data file.
void set_current_record(int data_file, Position position, std::string_view record)
{
    engine().set_current_record(data_file, position, record);
}

// Gives the value that _DbsUserSave stores in a view and that set_current_record later takes back.
Position current_position(int file)
{
    return engine().current_position(file);
}

int add_key(int index, std::string_view key, Position position)
{
    return engine().add_key(index, key, position);
}

int delete_key(int index, std::string_view key, Position position)
{
    return engine().delete_key(index, key, position);
}

Position find_key(int index, std::string_view key)
{
    return engine().find_key(index, key);
}

FoundKey first_key(int index)
{
    return engine().first_key(index);
}

FoundKey next_key(int index)
{
    return engine().next_key(index);
}

FoundKey key_at_or_after(int index, std::string_view key)
{
    return engine().key_at_or_after(index, key);
}

FoundKey key_after(int index, std::string_view key)
{
    return engine().key_after(index, key);
}

FoundKey key_at_percent(int index, int percent)
{
    return engine().key_at_percent(index, percent);
}

FoundKey current_key(int index)
{
    return engine().current_key(index);
}

long count_range(int index, std::string_view low, std::string_view high)
{
    return engine().count_range(index, low, high);
}

long count_entries(int file)
{
    return engine().count_entries(file);
}

std::string build_key(int index, std::string_view record, Position suffix)
{
    return engine().build_key(index, record, suffix);
}

std::vector<char> zeroed_block(std::size_t count, std::size_t size)
{
    // Dividing avoids the overflow that multiplying would cause, and the zero test avoids dividing
    // by zero. With a 64-bit size_t and size 16, a count of 2 to the 60th would wrap the product
    // to 0; it gets an empty block instead. A zero count or size gives an empty block too, so the
    // result does not tell these cases apart.
    if (size != 0 && count > std::numeric_limits<std::size_t>::max() / size)
        return {};
    return std::vector<char>(count * size, '\0');
}

} // namespace engine_binding
