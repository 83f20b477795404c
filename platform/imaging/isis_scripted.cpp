// The scripted ISIS driver: answers from a script that a test wrote and records what it was
// asked. Its settings are its integer tags, one key "Tag<n>" each in its settings section.
#include "base/ini_file.h"
#include "platform/imaging/isis.h"

#include <cstdlib>

namespace imaging {

namespace {

// Each call that passes through faulty() is logged before it is answered, so a test sees refused
// calls too. The script is shared with the test, which can change the answers or read the records
// between calls.
class ScriptedDriver final : public IsisDriver {
public:
    explicit ScriptedDriver(std::shared_ptr<IsisScript> script)
        : script_(std::move(script))
    {
    }

    KitStatus initialize() override
    {
        // Counted before the failure check, so failed attempts are included.
        ++script_->initializations;
        return script_->fail_initialize ? kit_status(KitError::device_failed) : kit_ok;
    }
    KitStatus get_integer(int tag, int, std::int32_t& value) override
    {
        if (faulty(kit_message_query, tag))
            return kit_status(KitError::device_failed);
        // A tag the script does not hold is refused, never answered with a default.
        const auto it = script_->integers.find(tag);
        if (it == script_->integers.end())
            return kit_status(KitError::bad_parameter);
        value = it->second;
        return kit_ok;
    }
    KitStatus get_text(int tag, int index, std::string& text) override
    {
        if (faulty(isis_message_text_query, tag))
            return kit_status(KitError::device_failed);
        // The shift binds tighter than the or, so the index sits above the low 16 bits: tag 5 at
        // index 2 is looked up as 0x20005. Index 0 is the bare tag, which is the key set_text
        // writes.
        const auto it = script_->texts.find(tag | index << 16);
        if (it == script_->texts.end())
            return kit_status(KitError::bad_parameter);
        text = it->second;
        return kit_ok;
    }
    KitStatus set_integer(int tag, std::int32_t value) override
    {
        if (faulty(kit_message_integer, tag))
            return kit_status(KitError::device_failed);
        // Adds the tag when it is new, and with that makes it one of the settings that
        // save_settings writes and load_settings looks for.
        script_->integers[tag] = value;
        return kit_ok;
    }
    KitStatus set_text(int tag, std::string_view text) override
    {
        if (faulty(kit_message_text, tag))
            return kit_status(KitError::device_failed);
        script_->texts[tag] = std::string(text);
        return kit_ok;
    }
    KitStatus allowed_count(int tag, std::int32_t& count) override
    {
        if (faulty(isis_message_allowed_count, tag))
            return kit_status(KitError::device_failed);
        const auto it = script_->allowed.find(tag);
        // A tag without a list is a success with count 0, while asking for one of its entries is
        // refused.
        count = it == script_->allowed.end() ? 0 : static_cast<std::int32_t>(it->second.size());
        return kit_ok;
    }
    KitStatus allowed_value(int tag, int index, std::int32_t& value) override
    {
        // Null stands for a scripted fault as well as a bad tag or index, so both give
        // bad_parameter here, not device_failed.
        const IsisScriptAllowed* entry = allowed(isis_message_allowed_value, tag, index);
        if (!entry)
            return kit_status(KitError::bad_parameter);
        value = entry->value;
        return kit_ok;
    }
    KitStatus allowed_name(int tag, int index, std::string& name) override
    {
        const IsisScriptAllowed* entry = allowed(isis_message_allowed_name, tag, index);
        if (!entry)
            return kit_status(KitError::bad_parameter);
        name = entry->name;
        return kit_ok;
    }
    KitStatus save_settings(const std::string& section, const std::string& path) override
    {
        if (faulty(isis_message_save_settings, 0))
            return kit_status(KitError::write_failed);
        // Only integers are saved, not texts. The first failed write ends the loop, and the pairs
        // before it are not undone.
        for (const auto& [tag, value] : script_->integers) {
            const std::string key = "Tag" + std::to_string(tag);
            if (!ini_write_string(section.c_str(), key.c_str(), std::to_string(value).c_str(), path))
                return kit_status(KitError::write_failed);
        }
        return kit_ok;
    }
    KitStatus load_settings(const std::string& section, const std::string& path) override
    {
        if (faulty(isis_message_load_settings, 0))
            return kit_status(KitError::cannot_open);
        for (auto& [tag, value] : script_->integers) {
            const std::string key = "Tag" + std::to_string(tag);
            // The present value is the fallback, so a missing key leaves the setting as it was.
            // Keys for tags the script does not yet hold are not picked up.
            value = ini_get_int(section.c_str(), key.c_str(), value, path);
        }
        return kit_ok;
    }
    KitStatus settings_dialog(void*) override
    {
        ++script_->dialogs;
        if (faulty(isis_message_settings_dialog, 0))
            return kit_status(KitError::device_failed);
        return script_->dialog_answer;
    }
    KitStatus feeder_status(std::int32_t& status) override
    {
        if (faulty(isis_message_feeder_status, 0))
            return kit_status(KitError::device_failed);
        status = script_->feeder_status;
        return kit_ok;
    }
    KitStatus end_batch() override
    {
        ++script_->batch_ends;
        return faulty(isis_message_end_batch, 0) ? kit_status(KitError::device_failed) : kit_ok;
    }
    KitStatus scan_page(PipelinePage& page) override
    {
        // Scans are logged as (0, 0) without faulty(), so entries in faults do not stop them;
        // fail_scan does.
        script_->messages.emplace_back(0, 0);
        if (script_->fail_scan)
            return kit_status(KitError::device_failed);
        if (script_->pages.empty())
            return kit_status(KitError::no_paper);
        // The page is moved out and its slot erased, so each scripted page is delivered once, in
        // order, until no_paper.
        page = std::move(script_->pages.front());
        script_->pages.erase(script_->pages.begin());
        ++script_->pages_scanned;
        return kit_ok;
    }

private:
    bool faulty(int message, int tag)
    {
        script_->messages.emplace_back(message, tag);
        // A fault listed with tag -1 hits the message whatever its tag.
        return script_->faults.count({message, tag}) || script_->faults.count({message, -1});
    }
    const IsisScriptAllowed* allowed(int message, int tag, int index)
    {
        if (faulty(message, tag))
            return nullptr;
        const auto it = script_->allowed.find(tag);
        if (it == script_->allowed.end() || index < 0 || static_cast<std::size_t>(index) >= it->second.size())
            return nullptr;
        // Points into the script's own list, so it holds only while that list is unchanged; the
        // callers copy from it at once.
        return &it->second[static_cast<std::size_t>(index)];
    }

    std::shared_ptr<IsisScript> script_;
};

} // namespace

std::unique_ptr<IsisDriver> make_scripted_driver(std::shared_ptr<IsisScript> script)
{
    return std::make_unique<ScriptedDriver>(std::move(script));
}

} // namespace imaging
