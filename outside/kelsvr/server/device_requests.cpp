// Devices, their options and the device settings a client carries from host to host; and
// the device lists.

#include "api/core/requests/request_catalogue.h"
#include "outside/kelsvr/server/list_service.h"
#include "outside/kelsvr/server/record_service.h"
#include "outside/kelsvr/server/rights.h"
#include "outside/kelsvr/server/server.h"

#include <type_traits>
#include <variant>

namespace kelsvr {

namespace {

inline constexpr int ERR_NO_DEVICE = 74;
inline constexpr int ERR_UNKNOWN_OPTION = 79;
inline constexpr std::string_view device_classes = "FIOPRS";

// Text arguments and answers travel in buffers of 256 bytes.
std::string fitted(std::string text)
{
    if (text.size() > 255)
        text.resize(255);
    return text;
}

char class_of(RequestContext& call, std::size_t argument)
{
    return static_cast<char>(call.request.word(argument) & 0xFF);
}

// A change of the stored options: 79 for an option the host does not know, 3 when the change
// could not be kept (nothing changed then).
ErrorWord option_answer(OptionChange change)
{
    switch (change) {
    case OptionChange::stored:
        return 0;
    case OptionChange::unknown_option:
        return error_word(ERR_UNKNOWN_OPTION);
    case OptionChange::not_written:
        break;
    }
    return error_word(ERR_NO_FILE);
}

std::optional<std::string_view> optional_text(RequestContext& call, std::size_t argument)
{
    if (const std::string* text = call.request.text(argument))
        return *text;
    return std::nullopt;
}

std::string current_device(const Session& session, char device_class)
{
    auto found = session.devices.find(device_class);
    return found != session.devices.end() ? found->second : std::string();
}

// A user may read and change only its own defaults; the host's administrator anyone's.
bool may_act_for(RequestContext& call, std::string_view user)
{
    return user == call.session.user
        || (!call.host.settings.administrator.empty()
            && call.session.user == call.host.settings.administrator);
}

// The device the server chooses for a class: the user's default when the host has it,
// else its first device.
void choose_device(RequestContext& call, char device_class)
{
    Host& host = call.host;
    if (std::optional<std::string> preferred
        = host.options.user_default(call.session.user, device_class))
        if (host.options.find_device(*host.tables, device_class, *preferred)) {
            call.session.devices[device_class] = *preferred;
            return;
        }
    std::vector<Device> devices = host.options.devices(*host.tables, device_class);
    if (devices.empty())
        call.session.devices.erase(device_class);
    else
        call.session.devices[device_class] = devices.front().name;
}

// Request 72: class, the current device out ("host!device").
ErrorWord get_device(RequestContext& call)
{
    const std::string device = current_device(call.session, class_of(call, 0));
    auto* out = call.request.value<std::string>(1);
    if (device.empty())
        return error_word(ERR_NO_DEVICE);
    if (out)
        *out = fitted(device);
    return 0;
}

// Request 159: class and device; class 0 or no device name lets the server choose.
ErrorWord select_device(RequestContext& call)
{
    const char device_class = class_of(call, 0);
    std::optional<std::string_view> name = optional_text(call, 1);
    if (!name || name->empty()) {
        if (device_class == 0)
            for (char each : device_classes)
                choose_device(call, each);
        else
            choose_device(call, device_class);
        return 0;
    }
    if (!call.host.options.find_device(*call.host.tables, device_class, *name))
        return error_word(ERR_NO_DEVICE);
    call.session.devices[device_class] = std::string(*name);
    return 0;
}

// Request 73: class, user, the user's default device out; 105 when none.
ErrorWord get_user_default(RequestContext& call)
{
    const std::string user(optional_text(call, 1).value_or(call.session.user));
    if (!may_act_for(call, user))
        return error_word(ERR_RIGHT_REFUSED);
    std::optional<std::string> device = call.host.options.user_default(user, class_of(call, 0));
    if (!device)
        return error_word(ERR_NOT_FOUND);
    if (auto* out = call.request.value<std::string>(2))
        *out = fitted(*device);
    return 0;
}

// Request 160: class, user, device; no device removes the default.
ErrorWord set_user_default(RequestContext& call)
{
    const std::string user(optional_text(call, 1).value_or(call.session.user));
    if (!may_act_for(call, user))
        return error_word(ERR_RIGHT_REFUSED);
    const char device_class = class_of(call, 0);
    const std::string_view device = optional_text(call, 2).value_or("");
    if (!device.empty() && !call.host.options.find_device(*call.host.tables, device_class, device))
        return error_word(ERR_NO_DEVICE);
    return option_answer(call.host.options.set_user_default(user, device_class, device));
}

// Request 82: class, option name or none, value out.
ErrorWord get_option(RequestContext& call)
{
    const char device_class = class_of(call, 0);
    std::optional<std::string> value = call.host.options.value(call.session.user, device_class,
        current_device(call.session, device_class), optional_text(call, 1));
    if (!value)
        return error_word(ERR_UNKNOWN_OPTION);
    if (auto* out = call.request.value<std::string>(2))
        *out = fitted(*value);
    return 0;
}

// Request 161: class, option name or none, value.
ErrorWord set_option(RequestContext& call)
{
    const char device_class = class_of(call, 0);
    return option_answer(call.host.options.set_value(call.session.user, device_class,
        current_device(call.session, device_class), optional_text(call, 1),
        optional_text(call, 2).value_or("")));
}

// Request 74: class, option name, default value out.
ErrorWord get_option_default(RequestContext& call)
{
    std::optional<std::string_view> name = optional_text(call, 1);
    std::optional<std::string> value
        = name ? call.host.options.default_value(class_of(call, 0), *name) : std::nullopt;
    if (!value)
        return error_word(ERR_UNKNOWN_OPTION);
    if (auto* out = call.request.value<std::string>(2))
        *out = fitted(*value);
    return 0;
}

// Fills a list of device entries: replaced, or appended to in append mode.
ErrorWord fill_resources(RequestContext& call, int list_id, std::vector<IResource> entries)
{
    ServerList* list = call.session.list(list_id);
    if (!list)
        return error_word(ERR_OUT_OF_STEP);
    if (list->element_code != wire_code_of<IResource>())
        return error_word(ERR_NOT_AVAILABLE);
    if (!list->append) {
        ListService::remove_files(*list);
        list->elements.clear();
        list->files.clear();
    }
    for (IResource& entry : entries)
        list->elements.emplace_back(std::move(entry));
    return 0;
}

// Request 70: class, option name, list id: the values the option may take, the value's
// text in the full-name field and its number (1-based) in the last field.
ErrorWord get_option_choices(RequestContext& call)
{
    const char device_class = class_of(call, 0);
    std::optional<std::string_view> name = optional_text(call, 1);
    if (!name || !call.host.options.known(device_class, *name))
        return error_word(ERR_UNKNOWN_OPTION);
    std::vector<IResource> entries;
    for (const OptionChoice& choice : call.host.options.choices(device_class, *name)) {
        IResource entry;
        entry.ch1 = device_class;
        entry.text1 = *name;
        entry.text5 = choice.value;
        entry.short1 = static_cast<std::int16_t>(choice.number);
        entries.push_back(entry);
    }
    return fill_resources(call, call.request.word(2), std::move(entries));
}

// Request 64: class, list id: the class's devices.
ErrorWord list_devices(RequestContext& call)
{
    const char device_class = class_of(call, 0);
    std::vector<IResource> entries;
    for (const Device& device : call.host.options.devices(*call.host.tables, device_class)) {
        IResource entry;
        entry.ch1 = device_class;
        entry.text1 = device.name;
        entry.text2 = device.type;
        entry.text3 = device.description;
        entry.text5 = device.name;
        entries.push_back(entry);
    }
    return fill_resources(call, call.request.word(1), std::move(entries));
}

// Request 20: class, settings text out: the class's current device on the first line,
// then what the user set for it.
ErrorWord get_device_settings(RequestContext& call)
{
    const char device_class = class_of(call, 0);
    const std::string device = current_device(call.session, device_class);
    if (auto* out = call.request.value<std::optional<std::string>>(1))
        *out = device + "\n"
            + call.host.options.settings_text(call.session.user, device_class, device);
    return 0;
}

// Request 21: class, settings text as request 20 gave it (here or on another host). The
// device is selected when this host has it; the settings go to the current device.
ErrorWord set_device_settings(RequestContext& call)
{
    const char device_class = class_of(call, 0);
    std::string_view text = optional_text(call, 1).value_or("");
    const std::size_t end = text.find('\n');
    const std::string_view device = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (!device.empty() && call.host.options.find_device(*call.host.tables, device_class, device))
        call.session.devices[device_class] = std::string(device);
    return option_answer(call.host.options.apply_settings(
        call.session.user, device_class, current_device(call.session, device_class), text));
}

} // namespace

void register_device_requests(KelServer& server)
{
    server.handle(SvrGetDevice, get_device);
    server.handle(SvrSelectDevice, select_device);
    server.handle(SvrGetUserDefault, get_user_default);
    server.handle(SvrSetUserDefault, set_user_default);
    server.handle(SvrGetOption, get_option);
    server.handle(SvrSetOption, set_option);
    server.handle(SvrGetOptionDefault, get_option_default);
    server.handle(SvrGetOptionChoices, get_option_choices);
    server.handle(64, list_devices);
    server.handle(SvrGetDeviceSettings, get_device_settings);
    server.handle(SvrSetDeviceSettings, set_device_settings);
}

} // namespace kelsvr
