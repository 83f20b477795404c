#include "dbs/engine_frame.h"

#include "base/env_overlay.h"
#include "base/log.h"
#include "dbs/dbs_interface.h"
#include "dbs/engine_binding.h"
#include "dbs/spi_error.h"

#include <cstdio>

namespace {

constexpr int engine_buffers = 32;
constexpr int engine_files = 2531;
constexpr int engine_sectors = 16;

struct EngineFrameState {
    bool running = false;
    const isam::ErrorState* state = nullptr;
};

EngineFrameState& frame()
{
    static EngineFrameState engine;
    return engine;
}

std::string instance_id()
{
    return zun_getenv("CT_REGID").value_or("");
}

} // namespace

bool engine_running()
{
    return frame().running;
}

const isam::ErrorState* engine_state()
{
    return frame().state;
}

ErrorWord engine_failure(int number, const char* text, SourcePlace where)
{
    const isam::ErrorState* state = frame().state;
    return spi_fail(number, text, state ? state->isam_fil : 0, state ? state->isam_err : 0, where);
}

void engine_frame_reset()
{
    frame() = EngineFrameState {};
    engine_binding_reset();
}

extern "C" ErrorWord _DbsServerInit()
{
    EngineFrameState& engine = frame();
    if (engine.running)
        return 0;
    const std::string id = instance_id();
    if (engine_binding::instance_registered(id) != 0) {
        // Another process holds the instance; this one works without an engine of its own.
        zun_logerr("_DbsServerInit: engine instance \"%s\" is registered already", id.c_str());
        return 0;
    }
    engine_binding::register_instance(id);
    engine.state = engine_binding::state_block();
    const int answer = INTISAM(engine_buffers, engine_files, engine_sectors);
    if (answer != 0) {
        std::fprintf(stderr, "INTISAM failed with %d\n", answer);
        engine.running = false;
        return engine_failure(106);
    }
    engine.running = true;
    return 0;
}

extern "C" ErrorWord DbsServerStop()
{
    EngineFrameState& engine = frame();
    if (engine.running) {
        engine_binding::stop_engine();
        engine_binding::release_instance(instance_id());
        engine.state = nullptr;
        engine.running = false;
    }
    return 0;
}

extern "C" ErrorWord DbsServerClose()
{
    return 0;
}

extern "C" ErrorWord _DbsFlush()
{
    if (engine_binding::flush_files(-1) != 0)
        return engine_failure(113);
    return 0;
}

extern "C" ErrorWord _DbsMakeFdAvail()
{
    return 0;
}

extern "C" int _DbsGetIsamErr()
{
    const isam::ErrorState* state = frame().state;
    return state ? state->isam_err : 0;
}

extern "C" int _DbsGetIsamFil()
{
    const isam::ErrorState* state = frame().state;
    return state ? state->isam_fil : 0;
}
