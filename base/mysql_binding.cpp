/*
 * Fills a set of global function pointers from a client library opened at run time, and empties
 * them again when the last user is done. One table of pointers and names drives both binding and
 * unbinding, so the two cannot drift apart. A static state holds the library and the use count;
 * between calls the count is above zero exactly while the library is held. Callers must load
 * successfully before calling through a pointer and must not use one after their matching free.
 */
#include "base/mysql_binding.h"

#include "base/log.h"
#include "platform/sys/shared_library.h"

#include <optional>
#include <string>

// These types are the only description of the client's functions: symbols are looked up by name
// alone, so a signature that differs from the library's would go unnoticed until the call.
MysqlConnection* (*mysql_api_init)(MysqlConnection*) = nullptr;
int (*mysql_api_options)(MysqlConnection*, int, const void*) = nullptr;
unsigned long (*mysql_api_escape_string)(char*, const char*, unsigned long) = nullptr;
MysqlField* (*mysql_api_fetch_fields)(MysqlResult*) = nullptr;
unsigned long* (*mysql_api_fetch_lengths)(MysqlResult*) = nullptr;
unsigned int (*mysql_api_num_fields)(MysqlResult*) = nullptr;
char** (*mysql_api_fetch_row)(MysqlResult*) = nullptr;
unsigned long long (*mysql_api_affected_rows)(MysqlConnection*) = nullptr;
unsigned long long (*mysql_api_insert_id)(MysqlConnection*) = nullptr;
const char* (*mysql_api_error)(MysqlConnection*) = nullptr;
unsigned int (*mysql_api_errno)(MysqlConnection*) = nullptr;
int (*mysql_api_query)(MysqlConnection*, const char*) = nullptr;
MysqlConnection* (*mysql_api_real_connect)(MysqlConnection*, const char*, const char*, const char*,
    const char*, unsigned int, const char*, unsigned long)
    = nullptr;
void (*mysql_api_close)(MysqlConnection*) = nullptr;
unsigned long (*mysql_api_real_escape_string)(MysqlConnection*, char*, const char*, unsigned long)
    = nullptr;
void (*mysql_api_free_result)(MysqlResult*) = nullptr;
char (*mysql_api_autocommit)(MysqlConnection*, char) = nullptr;
char (*mysql_api_commit)(MysqlConnection*) = nullptr;
char (*mysql_api_rollback)(MysqlConnection*) = nullptr;
MysqlResult* (*mysql_api_store_result)(MysqlConnection*) = nullptr;

namespace {

constexpr const char* client_library = "libmariadb.so.3";

// An empty library means that nothing is loaded, whatever uses holds in the middle of a load.
struct MysqlBindingState {
    std::optional<sys::SharedLibrary> library;
    int uses = 0;
};

MysqlBindingState& mysql_binding_state()
{
    static MysqlBindingState binding;
    return binding;
}

// Each pointer with the client function it is bound to, in binding order.
template <class Function> struct Binding {
    // This is the address of the global pointer, so a visitor given a copy of the Binding still
    // changes the global itself.
    Function* pointer;
    const char* name;
};
// The guide lets the braces in for_each_binding deduce Function from the pointer's address.
template <class Function> Binding(Function*, const char*) -> Binding<Function>;

// Each call passes a different Binding type, so the visitor must be generic, such as a lambda with
// an auto parameter. A new client function needs its pointer defined above and an entry here; it
// then becomes required for loading.
template <class Visitor> void for_each_binding(Visitor&& visit)
{
    visit(Binding {&mysql_api_init, "mysql_init"});
    visit(Binding {&mysql_api_options, "mysql_options"});
    visit(Binding {&mysql_api_escape_string, "mysql_escape_string"});
    visit(Binding {&mysql_api_fetch_fields, "mysql_fetch_fields"});
    visit(Binding {&mysql_api_fetch_lengths, "mysql_fetch_lengths"});
    visit(Binding {&mysql_api_num_fields, "mysql_num_fields"});
    visit(Binding {&mysql_api_fetch_row, "mysql_fetch_row"});
    visit(Binding {&mysql_api_affected_rows, "mysql_affected_rows"});
    visit(Binding {&mysql_api_insert_id, "mysql_insert_id"});
    visit(Binding {&mysql_api_error, "mysql_error"});
    visit(Binding {&mysql_api_errno, "mysql_errno"});
    visit(Binding {&mysql_api_query, "mysql_query"});
    visit(Binding {&mysql_api_real_connect, "mysql_real_connect"});
    visit(Binding {&mysql_api_close, "mysql_close"});
    visit(Binding {&mysql_api_real_escape_string, "mysql_real_escape_string"});
    visit(Binding {&mysql_api_free_result, "mysql_free_result"});
    visit(Binding {&mysql_api_autocommit, "mysql_autocommit"});
    visit(Binding {&mysql_api_commit, "mysql_commit"});
    visit(Binding {&mysql_api_rollback, "mysql_rollback"});
    visit(Binding {&mysql_api_store_result, "mysql_store_result"});
}

void unbind()
{
    // The pointers are cleared first, so none is left aimed at code that is about to be unmapped.
    for_each_binding([](auto binding) { *binding.pointer = nullptr; });
    auto& binding = mysql_binding_state();
    // The client keeps process-wide state from its first use; it is given back before the
    // library goes, or every load and unload would leave it behind.
    if (binding.library) {
        // This function is looked up here rather than in the table, so a library without it can
        // still be loaded.
        if (auto end = binding.library->function<void (*)()>("mysql_server_end"))
            end();
    }
    // Resetting has to come after the call above, whose code lives in the library.
    binding.library.reset();
    binding.uses = 0;
}

} // namespace

int zun_mysql_load_library(const char* file_name)
{
    auto& binding = mysql_binding_state();
    ++binding.uses;
    // While a library is held, another load only adds a use; file_name is then not looked at, even
    // if it names a different library.
    if (binding.library)
        return 1;
    // The library stays in a local until every function is found, so an early return releases it
    // and the shared state never holds a partly bound one.
    sys::SharedLibrary library(file_name ? file_name : "");
    if (!library.loaded()) {
        zun_logerr("zun_mysql_load: cannot load %s: %s", file_name ? file_name : "",
            library.error().c_str());
        // A load gets this far only with nothing held, when the count was 0 before the increment,
        // so no other user's count is lost.
        binding.uses = 0;
        return 0;
    }
    bool complete = true;
    for_each_binding([&](auto found) {
        using Function = std::remove_reference_t<decltype(*found.pointer)>;
        *found.pointer = library.function<Function>(found.name);
        // Only the first missing function is logged, though the visit goes on through the rest of
        // the table.
        if (!*found.pointer && complete) {
            zun_logerr("zun_mysql_load: %s has no %s", file_name, found.name);
            complete = false;
        }
    });
    if (!complete) {
        // This clears the pointers already bound and the count. The state holds no library yet, so
        // mysql_server_end is not called.
        unbind();
        return 0;
    }
    binding.library = std::move(library);
    return 1;
}

int zun_mysql_load()
{
    return zun_mysql_load_library(client_library);
}

void zun_mysql_free()
{
    auto& binding = mysql_binding_state();
    // Without this check a surplus free would take the count to -1, and the next load would bring
    // it only to 0.
    if (binding.uses == 0)
        return;
    // After two loads the first free leaves 1 and the pointers stay usable; the second reaches 0
    // and unbinds.
    if (--binding.uses == 0)
        unbind();
}

// Frees still owed by earlier users do nothing afterwards, as the count is 0, unless the library
// has been loaded again.
void mysql_binding_reset()
{
    unbind();
}
