// Reading the record and element arguments of a request into the table store's variants and
// writing them back.
#pragma once

#include "api/core/requests/server_requests.h"
#include "outside/kelsvr/tables/elements.h"
#include "outside/kelsvr/tables/record_schema.h"

#include <optional>
#include <type_traits>
#include <variant>

namespace kelsvr {

namespace argument_detail {
template <class T, class Variant> struct InVariant;
template <class T, class... A>
struct InVariant<T, std::variant<A...>> : std::bool_constant<(std::is_same_v<T, A> || ...)> {
};
} // namespace argument_detail

// The value of one of Variant's types that a value holds; nullopt when it holds none.
template <class Variant> std::optional<Variant> variant_of(const WireValue& value)
{
    return std::visit(
        [](const auto& held) -> std::optional<Variant> {
            using T = std::decay_t<decltype(held)>;
            if constexpr (argument_detail::InVariant<T, Variant>::value)
                return Variant(held);
            else
                return std::nullopt;
        },
        value);
}

// The same for request argument n; nullopt also when the client sent none.
template <class Variant>
std::optional<Variant> variant_argument(ServerRequest& request, std::size_t n)
{
    if (n >= request.arguments.size() || !request.arguments[n].present)
        return std::nullopt;
    return variant_of<Variant>(request.arguments[n].storage);
}

// Assigns an element or record to request argument n in place (its slot keeps pointing at
// it); false when the argument's storage is of another type.
template <class Variant>
bool put_argument(ServerRequest& request, std::size_t n, const Variant& value)
{
    return std::visit(
        [&](const auto& held) {
            using T = std::decay_t<decltype(held)>;
            T* slot = request.value<T>(n);
            if (slot)
                *slot = held;
            return slot != nullptr;
        },
        value);
}

} // namespace kelsvr
