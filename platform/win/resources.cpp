/*
 * Looks up resources in a module's constant tables by number or name. The Find functions share one
 * linear search in which ResourceId::matches decides and the first match wins. They return null
 * for a null instance or an unknown name, and otherwise a pointer into the module's own table,
 * which the caller must not free.
 */
#include "platform/win/resources.h"

#include "platform/win/text.h"

#include <charconv>

namespace win {

// Accepts '#' followed by decimal digits up to the end: "#12" gives 12. A lone "#", "#12x", "#-3"
// or a number too large for int gives nothing, and the text then counts as an ordinary name.
std::optional<int> ResourceId::parsed_number() const
{
    if (name_.size() < 2 || name_[0] != '#')
        return std::nullopt;
    int value = 0;
    const auto* end = name_.data() + name_.size();
    const auto [ptr, error] = std::from_chars(name_.data() + 1, end, value);
    if (error != std::errc() || ptr != end || value < 0)
        return std::nullopt;
    return value;
}

bool ResourceId::matches(const ResourceName& resource) const
{
    if (is_number())
        return resource.number == number();
    // The sign test keeps a numbered resource, whose text may be empty, from matching an empty
    // name.
    return resource.number < 0 && equal_no_case(resource.text, name_);
}

std::string ResourceId::describe() const
{
    return is_number() ? std::to_string(number()) : std::string(name_);
}

namespace {

template <class Named> const Named* find_named(std::span<const Named> list, const ResourceId& id)
{
    for (const Named& entry : list)
        if (id.matches(entry.name))
            return &entry;
    return nullptr;
}

} // namespace

const DialogTemplate* FindDialogTemplate(HINSTANCE instance, const ResourceId& name)
{
    if (!instance)
        return nullptr;
    const NamedDialog* found = find_named(instance->dialogs, name);
    return found ? &found->dialog : nullptr;
}

const NamedMenu* FindMenuTemplate(HINSTANCE instance, const ResourceId& name)
{
    return instance ? find_named(instance->menus, name) : nullptr;
}

const NamedAccelerators* FindAcceleratorTemplate(HINSTANCE instance, const ResourceId& name)
{
    return instance ? find_named(instance->accelerators, name) : nullptr;
}

const NamedBitmap* FindBitmapResource(HINSTANCE instance, const ResourceId& name)
{
    return instance ? find_named(instance->bitmaps, name) : nullptr;
}

const NamedPointer* FindIconResource(HINSTANCE instance, const ResourceId& name)
{
    return instance ? find_named(instance->icons, name) : nullptr;
}

const NamedPointer* FindCursorResource(HINSTANCE instance, const ResourceId& name)
{
    return instance ? find_named(instance->cursors, name) : nullptr;
}

std::string LoadString(HINSTANCE instance, UINT id)
{
    if (!instance)
        return {};
    for (const StringTemplate& entry : instance->strings)
        if (entry.id == id)
            return std::string(entry.text);
    return {};
}

std::string LoadString(HINSTANCE instance, UINT id, int max_count)
{
    return truncate_to_buffer(LoadString(instance, id), max_count);
}

} // namespace win
