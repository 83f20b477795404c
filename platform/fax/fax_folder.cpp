#include "platform/fax/fax_folder.h"

#include "base/env_overlay.h"

#include <charconv>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <system_error>

namespace fax {

FaxFolder::FaxFolder(std::string root)
    : root_(std::move(root))
{
    while (root_.size() > 1 && (root_.back() == '/' || root_.back() == '\\'))
        root_.pop_back();
}

std::optional<FaxFolder> FaxFolder::from_environment()
{
    const auto value = zun_getenv("FAX");
    if (!value || value->empty())
        return std::nullopt;
    return FaxFolder(*value);
}

std::string FaxFolder::path(std::string_view below) const
{
    return root_ + "/" + std::string(below);
}

sys::NamedMutex FaxFolder::mutex(std::string_view name) const
{
    std::error_code ignored;
    std::filesystem::create_directories(locks_folder(), ignored);
    return sys::NamedMutex(name, locks_folder());
}

bool take(sys::NamedMutex& mutex)
{
    return mutex.lock_for(mutex_wait) == sys::MutexWait::acquired;
}

std::optional<int> parse_job_id(std::string_view text)
{
    if (text.empty() || text.size() > 10)
        return std::nullopt;
    for (const char c : text)
        if (c < '0' || c > '9')
            return std::nullopt;
    int id = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), id);
    if (error != std::errc() || end != text.data() + text.size() || id <= 0)
        return std::nullopt;
    return id;
}

namespace {

std::tm local_time(std::time_t moment)
{
    std::tm local {};
    localtime_r(&moment, &local);
    return local;
}

} // namespace

std::string date_text(std::time_t moment)
{
    const std::tm local = local_time(moment);
    char text[40];
    std::snprintf(text, sizeof text, "%02d/%02d/%04d", local.tm_mon + 1, local.tm_mday, local.tm_year + 1900);
    return text;
}

std::string time_text(std::time_t moment)
{
    const std::tm local = local_time(moment);
    char text[40];
    std::snprintf(text, sizeof text, "%02d%02d", local.tm_hour, local.tm_min);
    return text;
}

std::string clean_field(std::string_view text)
{
    std::string clean;
    clean.reserve(text.size());
    for (const char c : text)
        if (c != ':' && c != '\r' && c != '\n')
            clean.push_back(c);
    return clean;
}

} // namespace fax
