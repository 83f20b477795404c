/*
 * One process-wide state holds the rights in force and copies of the two service tables, which the
 * evaluator reads through the getters. A ScopedExpressionAccess saves the rights it finds and
 * writes them back at its end, so scopes must end in the reverse of the order they began.
 */
#include "api/forms/expression/expression_services.h"

namespace {

struct ExpressionServicesState {
    ExpressionAccess access = ExpressionAccess::all;
    FormEngineServices engine;
    FormServerServices server;
};

ExpressionServicesState& services_state()
{
    static ExpressionServicesState state;
    return state;
}

} // namespace

ExpressionAccess expression_access()
{
    return services_state().access;
}

bool expression_may(ExpressionAccess wanted)
{
    const auto held = static_cast<std::uint32_t>(services_state().access);
    const auto asked = static_cast<std::uint32_t>(wanted);
    return (held & asked) == asked;
}

ScopedExpressionAccess::ScopedExpressionAccess(ExpressionAccess allowed)
    : previous_(services_state().access)
{
    // Only rights already held survive: inside a scope of none (0), allowing files (2) gives 0 & 2
    // = 0.
    services_state().access = static_cast<ExpressionAccess>(
        static_cast<std::uint32_t>(previous_) & static_cast<std::uint32_t>(allowed));
}

ScopedExpressionAccess::~ScopedExpressionAccess()
{
    services_state().access = previous_;
}

void expression_set_engine_services(const FormEngineServices* services)
{
    services_state().engine = services ? *services : FormEngineServices {};
}

void expression_set_server_services(const FormServerServices* services)
{
    services_state().server = services ? *services : FormServerServices {};
}

const FormEngineServices& expression_engine_services()
{
    return services_state().engine;
}

const FormServerServices& expression_server_services()
{
    return services_state().server;
}

void expression_services_reset()
{
    // A scope still alive would afterwards write its saved rights over this.
    services_state() = ExpressionServicesState {};
}
