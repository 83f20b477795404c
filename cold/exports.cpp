// The five names a loader host looks up. Every other symbol of the library stays hidden.

#include "cold/loader_entry.h"

#define RPTLOADER_EXPORT extern "C" __attribute__((visibility("default")))

RPTLOADER_EXPORT const char* qx_identify_ext()
{
    return loader::identify_extension();
}

RPTLOADER_EXPORT int rptloader_setoptions(
    int connect, const char* host, const char* user, const char* password, int spare)
{
    (void)spare;
    return loader::set_options(connect, host, user, password);
}

RPTLOADER_EXPORT int rptloader_warmup(void* window, int spare, const char* options, const char* extra)
{
    (void)spare;
    return loader::warm_up(window, options, extra);
}

RPTLOADER_EXPORT int rptloader(int spare1, int spare2, const char* data_file, const char* options)
{
    (void)spare1;
    (void)spare2;
    return loader::load(data_file, options);
}

RPTLOADER_EXPORT int rptloader_cooldown(int spare1, int spare2, const char* options, const char* extra)
{
    (void)spare1;
    (void)spare2;
    return loader::cool_down(options, extra);
}

// The client library keeps the trap handler warm-up installed; its code goes with this
// library, so it is taken back before the library is unloaded.
__attribute__((destructor)) static void release_host_hooks()
{
    loader::release_hooks();
}
