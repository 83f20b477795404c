// The function types of the loader's five exported names, as a host resolves them.
#pragma once

extern "C" {
using qx_identify_ext_fn = const char* (*)();
using rptloader_setoptions_fn = int (*)(int connect, const char* host, const char* user,
    const char* password, int spare);
using rptloader_warmup_fn = int (*)(void* window, int spare, const char* options, const char* extra);
using rptloader_fn = int (*)(int spare1, int spare2, const char* data_file, const char* options);
using rptloader_cooldown_fn = int (*)(int spare1, int spare2, const char* options, const char* extra);
}
