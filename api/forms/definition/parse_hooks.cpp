/*
 * Keeps the hooks in a function-local static, built on first use and replaced whole by each
 * setter.
 */
#include "api/forms/definition/parse_hooks.h"

namespace {

ParseHooks& installed()
{
    static ParseHooks hooks;
    return hooks;
}

} // namespace

void KelParseSetHooks(const ParseHooks* hooks)
{
    installed() = hooks ? *hooks : ParseHooks {};
}

const ParseHooks& parse_hooks()
{
    return installed();
}

void parse_hooks_reset()
{
    installed() = ParseHooks {};
}
