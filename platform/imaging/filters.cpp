/*
 * Moves one page at a time from a producing filter to the filter linked behind it, and optionally
 * a copy to a second one. Callers hold records with a raw instance pointer, while a single table
 * owns the instances and is consulted before such a pointer is used. The usual order is to load
 * the modules, give them inputs and parameters, link them, and then call kit_run, which pulls the
 * page from the first and pushes it into the next. Status values below zero are failures, and
 * their text travels in each filter's message.
 */
#include "platform/imaging/filters.h"

#include "platform/imaging/codecs.h"
#include "platform/imaging/kit_state.h"
#include "platform/sys/atomic_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <new>
#include <optional>
#include <set>
#include <vector>

namespace imaging {

namespace {

// Keeps the text twice: in the filter, where a surrounding Chain picks it up, and in the kit's
// message store under the filter's address. It returns the status unchanged, so callers can fail
// in one statement.
KitStatus fail_with(Filter& filter, KitStatus status, std::string text)
{
    filter.message = std::move(text);
    remember_message(&filter, filter.message);
    return status;
}

// Picks the decoder by looking at the bytes, not at a file name. The result is built in a local
// page and moved over only on success, so a failed decode leaves the caller's page as it was.
KitStatus decode_bytes(std::span<const std::uint8_t> bytes, PipelinePage& page, std::string& message)
{
    DecodedPage decoded;
    KitStatus status = kit_status(KitError::unsupported);
    if (looks_like_tiff(bytes))
        status = decode_tiff(bytes, decoded, message);
    else if (looks_like_jpeg(bytes))
        status = decode_jpeg(bytes, decoded, message);
    else
        message = "neither a TIFF nor a JPEG file";
    if (status < 0)
        return status;
    page.raster = std::move(decoded.raster);
    page.tags = std::move(decoded.tags);
    return kit_ok;
}

// "F_PIXIF": reads the file its input names ("[page],path"; the first page is read).
class FileReader final : public Filter {
public:
    // Only the text after the first comma is kept: "1,/tmp/a,b.tif" gives "/tmp/a,b.tif". A text
    // without a comma, or with nothing after it, is refused. The old path is dropped first, so a
    // refused input also leaves the reader without a file.
    KitStatus set_input(Input input) override
    {
        path_.clear();
        if (std::holds_alternative<std::monostate>(input))
            return kit_ok;
        const auto* spec = std::get_if<std::string_view>(&input);
        if (!spec)
            return kit_status(KitError::bad_parameter);
        const auto comma = spec->find(',');
        if (comma == std::string_view::npos || comma + 1 >= spec->size())
            return kit_status(KitError::bad_parameter);
        path_ = std::string(spec->substr(comma + 1));
        return kit_ok;
    }

    // Reads the whole file into memory before decoding, because the decoders work on a complete
    // span of bytes. Read loop failures leave by break rather than return, so the file is closed
    // in one place.
    KitStatus produce(PipelinePage& page, std::span<std::byte> work) override
    {
        if (path_.empty())
            return kit_status(KitError::no_input);
        std::FILE* file = std::fopen(path_.c_str(), "rb");
        if (!file)
            return fail_with(*this, kit_status(KitError::cannot_open, static_cast<std::uint16_t>(errno)),
                path_ + ": " + std::strerror(errno));
        std::vector<std::uint8_t> bytes;
        KitStatus status = kit_ok;
        // The file comes in through the work buffer.
        for (;;) {
            const std::size_t got = std::fread(work.data(), 1, work.size(), file);
            if (got == 0)
                break;
            // Checked before the block is appended, so the buffer never grows past the limit, even
            // for a file that keeps delivering data.
            if (bytes.size() + got > kit_largest_page_bytes) {
                status = kit_status(KitError::too_large);
                break;
            }
            try {
                const auto* from = reinterpret_cast<const std::uint8_t*>(work.data());
                bytes.insert(bytes.end(), from, from + got);
            } catch (const std::bad_alloc&) {
                status = kit_status(KitError::no_memory);
                break;
            }
        }
        // The error flag must be read before fclose, after which the stream may no longer be
        // touched. A zero count from fread alone does not tell end of file from an error.
        const bool read_error = std::ferror(file) != 0;
        std::fclose(file);
        if (status < 0)
            return fail_with(*this, status, path_ + ": the file is larger than the kit holds");
        if (read_error)
            return fail_with(*this, kit_status(KitError::cannot_open), path_ + ": read error");
        std::string text;
        status = decode_bytes(bytes, page, text);
        if (status < 0)
            return fail_with(*this, status, text);
        return kit_ok;
    }

private:
    std::string path_;
};

// "PIXMISIS": the page that reaches it becomes its target kit page.
class PageSink final : public Filter {
public:
    // An empty input and a null page are both accepted and leave no target; consume then answers
    // no_input. A value of another kind is refused, but it clears the target too.
    KitStatus set_input(Input input) override
    {
        const auto* page = std::get_if<KitPage*>(&input);
        target_ = page ? *page : nullptr;
        return page || std::holds_alternative<std::monostate>(input) ? kit_ok : kit_status(KitError::bad_parameter);
    }

    KitStatus consume(PipelinePage&& page, std::span<std::byte>) override
    {
        if (!target_)
            return kit_status(KitError::no_input);
        target_->raster = std::move(page.raster);
        target_->tags = std::move(page.tags);
        // The picture is dropped along with the old raster and tags, so nothing of the former page
        // stays behind.
        target_->picture.reset();
        return kit_ok;
    }

private:
    KitPage* target_ = nullptr;
};

// "FROMPIXM": feeds its kit page, cropped and turned by its parameters. Parameters belong to
// one input: a new input clears them.
class PageSource final : public Filter {
public:
    // Parameters have to be set after the input, since this call clears them even when it refuses
    // the value.
    KitStatus set_input(Input input) override
    {
        parameters_.clear();
        const auto* page = std::get_if<KitPage*>(&input);
        page_ = page ? *page : nullptr;
        return page || std::holds_alternative<std::monostate>(input) ? kit_ok : kit_status(KitError::bad_parameter);
    }

    // Only stores the value; ranges are checked in produce, when the page and its size are known.
    KitStatus set_integer(int number, std::int32_t value) override
    {
        switch (number) {
        case tag_x_position:
        case tag_y_position:
        case tag_width:
        case tag_length:
        case tag_orientation:
        case tag_compression:
        case tag_photometric:
        case tag_bits_per_sample:
        case attribute_invert:
            parameters_[number] = value;
            return kit_ok;
        default:
            return kit_status(KitError::bad_parameter);
        }
    }

    // Works in a fixed order: crop, turn, tags, invert. The crop rectangle therefore refers to the
    // page as it is stored, before turning. The kit page itself is not changed, so it can be fed
    // again with other parameters.
    KitStatus produce(PipelinePage& out, std::span<std::byte>) override
    {
        if (!page_)
            return kit_status(KitError::no_input);
        if (page_->raster.empty())
            return kit_status(KitError::no_page);
        const Raster* raster = &page_->raster;
        std::optional<Raster> cropped;
        if (parameters_.count(tag_width) || parameters_.count(tag_length) || parameters_.count(tag_x_position)
            || parameters_.count(tag_y_position)) {
            const int x = parameter(tag_x_position, 0);
            const int y = parameter(tag_y_position, 0);
            // Without a width or length the crop runs to the page's edge: a page 1700 wide with x
            // = 100 gives 1600. An x at or beyond the right edge gives zero or less, which the
            // next check refuses.
            const int w = parameter(tag_width, raster->width - x);
            const int h = parameter(tag_length, raster->height - y);
            if (x < 0 || y < 0 || w <= 0 || h <= 0)
                return fail_with(*this, kit_status(KitError::bad_parameter), "crop outside the page");
            cropped = crop_raster(*raster, x, y, w, h);
            if (!cropped)
                return fail_with(*this, kit_status(KitError::bad_parameter), "crop outside the page");
            raster = &*cropped;
        }
        // Orientations 2 to 4 are turned; 1 and values outside that range pass the page on
        // unturned.
        const int orientation = parameter(tag_orientation, 1);
        if (orientation >= 2 && orientation <= 4) {
            auto turned = turn_raster(*raster, orientation);
            if (!turned)
                return kit_status(KitError::no_memory);
            out.raster = std::move(*turned);
        } else if (cropped) {
            // A cropped raster is already a private copy and can be moved out; the stored page has
            // to be copied instead.
            out.raster = std::move(*cropped);
        } else {
            try {
                out.raster = *raster;
            } catch (const std::bad_alloc&) {
                return kit_status(KitError::no_memory);
            }
        }
        out.tags = page_->tags;
        // Size tags come from the finished raster, so they hold after cropping and turning alike.
        out.tags[tag_width] = static_cast<std::uint32_t>(out.raster.width);
        out.tags[tag_length] = static_cast<std::uint32_t>(out.raster.height);
        // These two turns also exchange the horizontal and vertical resolutions.
        if (orientation == 2 || orientation == 4)
            std::swap(out.tags[tag_x_resolution], out.tags[tag_y_resolution]);
        // Overrides only the tags, which tell a writer further on how to encode; the raster is not
        // converted here.
        for (const int tag : {tag_compression, tag_photometric, tag_bits_per_sample}) {
            if (parameters_.count(tag))
                out.tags[tag] = static_cast<std::uint32_t>(parameters_[tag]);
        }
        // Invert: a one-bit page whose bits say white where the kit's say black.
        if (parameter(attribute_invert, 0) != 0 && out.raster.form == PixelForm::bilevel) {
            for (std::uint8_t& byte : out.raster.bytes)
                byte = static_cast<std::uint8_t>(~byte);
        }
        return kit_ok;
    }

private:
    int parameter(int number, int fallback) const
    {
        const auto it = parameters_.find(number);
        return it == parameters_.end() ? fallback : it->second;
    }

    // Not owned: the caller keeps the page alive for as long as it is the input.
    KitPage* page_ = nullptr;
    std::map<int, std::int32_t> parameters_;
};

// "PIXFPACK": writes what reaches it as a TIFF or JFIF file, replacing the output file only
// once the whole file is written.
class FileWriter final : public Filter {
public:
    // Takes no input but the empty one, which serves to forget the output path. The chosen file
    // format stays.
    KitStatus set_input(Input input) override
    {
        if (!std::holds_alternative<std::monostate>(input))
            return kit_status(KitError::bad_parameter);
        path_.clear();
        return kit_ok;
    }

    KitStatus set_text(int number, std::string_view text) override
    {
        if (number != attribute_output_path)
            return kit_status(KitError::bad_parameter);
        path_ = std::string(text);
        return kit_ok;
    }

    KitStatus set_integer(int number, std::int32_t value) override
    {
        if (number != attribute_file_format || (value != file_format_tiff && value != file_format_jfif))
            return kit_status(KitError::bad_parameter);
        format_ = value;
        return kit_ok;
    }

    // The value goes both ways: it brings the wanted compression and takes back the one the TIFF
    // writer would use for a colour raster.
    KitStatus query(int number, std::int32_t& value) override
    {
        if (number != tag_compression)
            return kit_status(KitError::bad_parameter);
        value = static_cast<std::int32_t>(writable_compression(PixelForm::colour, static_cast<std::uint32_t>(value)));
        return kit_ok;
    }

    // Encodes into memory first, so a failed encoding never touches the output file.
    KitStatus consume(PipelinePage&& page, std::span<std::byte>) override
    {
        if (path_.empty())
            return kit_status(KitError::no_input);
        std::vector<std::uint8_t> bytes;
        std::string text;
        const KitStatus status = format_ == file_format_jfif ? encode_jpeg(page.raster, page.tags, bytes, text)
                                                             : encode_tiff(page.raster, page.tags, bytes, text);
        if (status < 0)
            return fail_with(*this, status, text);
        const std::string_view contents(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        if (!sys::write_file_atomically(path_, contents, sys::ExistingFile::replace))
            return fail_with(*this, kit_status(KitError::write_failed, static_cast<std::uint16_t>(errno)),
                path_ + ": " + std::strerror(errno));
        return kit_ok;
    }

private:
    std::string path_;
    std::int32_t format_ = file_format_tiff;
};

// What a record holds: one module, or a chain of modules each linked to the next. Messages
// go to the first member that takes them; a page goes through every member.
class Chain final : public Filter {
public:
    // Links each member to its successor. Writing the bound as i + 1 keeps it from wrapping round
    // for an empty list, and the last member is left for consume to link.
    explicit Chain(std::vector<std::unique_ptr<Filter>> members)
        : members_(std::move(members))
    {
        for (std::size_t i = 0; i + 1 < members_.size(); ++i)
            members_[i]->next = members_[i + 1].get();
    }

    KitStatus set_text(int number, std::string_view text) override
    {
        return first_taker([&](Filter& f) { return f.set_text(number, text); });
    }
    KitStatus set_integer(int number, std::int32_t value) override
    {
        return first_taker([&](Filter& f) { return f.set_integer(number, value); });
    }
    KitStatus query(int number, std::int32_t& value) override
    {
        return first_taker([&](Filter& f) { return f.query(number, value); });
    }
    KitStatus command(int message, int number, FilterValue value) override
    {
        return first_taker([&](Filter& f) { return f.command(message, number, value); });
    }
    KitStatus set_input(Input input) override { return members_.front()->set_input(input); }

    // Only the first member produces. Its message is copied up because kit_run sees the chain and
    // not its members.
    KitStatus produce(PipelinePage& page, std::span<std::byte> work) override
    {
        const KitStatus status = members_.front()->produce(page, work);
        message = members_.front()->message;
        return status;
    }

    // Hands the page to the first member only; passing it further along the next pointers is the
    // work of the members themselves.
    KitStatus consume(PipelinePage&& page, std::span<std::byte> work) override
    {
        // Done on each run, because the chain's own link may have changed since it was built.
        members_.back()->next = next;
        Filter* member = members_.front().get();
        const KitStatus status = member->consume(std::move(page), work);
        // When several members left a text, the one nearest the end of the chain wins.
        for (const auto& m : members_) {
            if (!m->message.empty())
                message = m->message;
        }
        return status;
    }

private:
    // Asks the members in order and stops at the first answer other than bad_parameter, be it
    // success or another failure. If all of them refuse, the caller gets the last refusal.
    template <class Call> KitStatus first_taker(Call call)
    {
        KitStatus status = kit_status(KitError::bad_parameter);
        for (const auto& member : members_) {
            status = call(*member);
            // Compares the error number alone, so extra detail carried in the status does not
            // matter.
            if (kit_error_number(status) != static_cast<int>(KitError::bad_parameter))
                return status;
        }
        return status;
    }

    std::vector<std::unique_ptr<Filter>> members_;
};

// State shared by all functions here. The transparent comparison of extra_modules allows a lookup
// by string_view without building a string.
struct FilterState {
    std::map<std::string, ModuleFactory, std::less<>> extra_modules;
    // Owns the instances. The key is the same pointer as the value, so a caller's pointer can be
    // checked without following it.
    std::map<Filter*, std::unique_ptr<Filter>> loaded;
    std::string failing_module;
};

FilterState& state()
{
    static FilterState filters;
    return filters;
}

// The built-in names are tried first, so a registered module cannot replace one of them. An
// unknown name gives null.
std::unique_ptr<Filter> make_module(std::string_view name)
{
    if (name == "F_PIXIF")
        return std::make_unique<FileReader>();
    if (name == "PIXMISIS")
        return std::make_unique<PageSink>();
    if (name == "FROMPIXM")
        return std::make_unique<PageSource>();
    if (name == "PIXFPACK")
        return std::make_unique<FileWriter>();
    const auto it = state().extra_modules.find(name);
    if (it != state().extra_modules.end())
        return it->second();
    return nullptr;
}

// The one entry point put into every record. It unpacks the value to the type the message needs
// and answers bad_parameter when the type does not fit; messages it does not know go to the
// filter's command.
KitStatus entry(Filter* instance, int message, int number, FilterValue value)
{
    // Looked up before use, so a record whose module has been unloaded gets a status instead of a
    // call through a dangling pointer.
    if (!instance || !state().loaded.count(instance))
        return kit_status(KitError::no_module);
    switch (message) {
    case kit_message_link: {
        const auto* to = std::get_if<const FilterRecord*>(&value);
        if (!to && !std::holds_alternative<std::monostate>(value))
            return kit_status(KitError::bad_parameter);
        // An empty value, a null record or a record without an instance all remove the link.
        instance->next = to && *to ? (*to)->instance : nullptr;
        return kit_ok;
    }
    case kit_message_link_second: {
        const auto* to = std::get_if<const FilterRecord*>(&value);
        if (!to && !std::holds_alternative<std::monostate>(value))
            return kit_status(KitError::bad_parameter);
        if (to && *to && (*to)->instance && !state().loaded.count((*to)->instance))
            return kit_status(KitError::no_module);
        instance->second = to && *to ? (*to)->instance : nullptr;
        return kit_ok;
    }
    case kit_message_text: {
        const auto* text = std::get_if<std::string_view>(&value);
        return text ? instance->set_text(number, *text) : kit_status(KitError::bad_parameter);
    }
    case kit_message_integer: {
        const auto* integer = std::get_if<std::int32_t>(&value);
        return integer ? instance->set_integer(number, *integer) : kit_status(KitError::bad_parameter);
    }
    // The value holds a pointer to the caller's integer, which the filter may read as well as
    // write.
    case kit_message_query: {
        auto* const* out = std::get_if<std::int32_t*>(&value);
        return out && *out ? instance->query(number, **out) : kit_status(KitError::bad_parameter);
    }
    default:
        return instance->command(message, number, value);
    }
}

} // namespace

Filter::~Filter() = default;

// The defaults refuse everything with bad_parameter. Chain relies on that answer to pass over
// members that do not handle a message, so an override should keep it for numbers it does not
// know.
KitStatus Filter::set_text(int, std::string_view)
{
    return kit_status(KitError::bad_parameter);
}

KitStatus Filter::set_integer(int, std::int32_t)
{
    return kit_status(KitError::bad_parameter);
}

KitStatus Filter::query(int, std::int32_t&)
{
    return kit_status(KitError::bad_parameter);
}

KitStatus Filter::set_input(Input)
{
    return kit_status(KitError::bad_parameter);
}

KitStatus Filter::produce(PipelinePage&, std::span<std::byte>)
{
    return kit_status(KitError::bad_parameter);
}

KitStatus Filter::consume(PipelinePage&&, std::span<std::byte>)
{
    return kit_status(KitError::bad_parameter);
}

KitStatus Filter::command(int, int, FilterValue)
{
    return kit_status(KitError::bad_parameter);
}

KitStatus filter_message(const FilterRecord& record, int message, int number, FilterValue value)
{
    if (!record.entry)
        return kit_status(KitError::no_module);
    return record.entry(record.instance, message, number, value);
}

// Builds a chain from names separated by '|'. The record is emptied first and filled only at the
// end, so after any failure it is empty and the members made so far are destroyed.
KitStatus kit_load_filter(std::string_view names, FilterRecord& record)
{
    record = FilterRecord {};
    if (!kit_started())
        return kit_status(KitError::not_started);
    std::vector<std::unique_ptr<Filter>> members;
    while (!names.empty()) {
        const auto bar = names.find('|');
        const std::string_view name = names.substr(0, bar);
        names = bar == std::string_view::npos ? std::string_view {} : names.substr(bar + 1);
        // Empty parts are skipped, so "A||B" loads the same two modules as "A|B"; a text of bars
        // alone ends as no_module.
        if (name.empty())
            continue;
        if (!state().failing_module.empty() && name == state().failing_module)
            return kit_status(KitError::no_module);
        auto module = make_module(name);
        if (!module)
            return kit_status(KitError::no_module);
        members.push_back(std::move(module));
    }
    if (members.empty())
        return kit_status(KitError::no_module);
    // A single name is wrapped in a chain as well, so loaded records behave alike whatever their
    // number of modules.
    auto chain = std::make_unique<Chain>(std::move(members));
    record.instance = chain.get();
    record.entry = entry;
    state().loaded.emplace(chain.get(), std::move(chain));
    return kit_ok;
}

// Takes ownership of a ready filter and registers it directly, without a chain around it. When the
// kit is not started the filter is destroyed on return.
KitStatus kit_adopt_filter(std::unique_ptr<Filter> filter, FilterRecord& record)
{
    record = FilterRecord {};
    if (!kit_started())
        return kit_status(KitError::not_started);
    if (!filter)
        return kit_status(KitError::no_module);
    record.instance = filter.get();
    record.entry = entry;
    state().loaded.emplace(filter.get(), std::move(filter));
    return kit_ok;
}

// The caller's record is emptied even if its module is not found, so a second unload of it answers
// no_module.
KitStatus kit_unload_filter(FilterRecord& record)
{
    const auto it = state().loaded.find(record.instance);
    record = FilterRecord {};
    if (it == state().loaded.end())
        return kit_status(KitError::no_module);
    // Nothing may stay linked to the module that goes.
    for (auto& [instance, owned] : state().loaded) {
        if (instance->next == it->first)
            instance->next = nullptr;
        if (instance->second == it->first)
            instance->second = nullptr;
    }
    // Must come before the erase, which destroys the instance and makes the iterator invalid.
    forget_messages(it->first);
    state().loaded.erase(it);
    return kit_ok;
}

KitStatus kit_set_input(const FilterRecord& record, Filter::Input input)
{
    if (!record.instance || !state().loaded.count(record.instance))
        return kit_status(KitError::no_module);
    return record.instance->set_input(input);
}

KitStatus kit_set_target(const FilterRecord& record, KitPage* page)
{
    return kit_set_input(record, page);
}

// All checks come before the first filter is called, so a refused run moves no page. The second
// consumer is reached only if the first one succeeded, and its status then becomes the result.
KitStatus kit_run(const FilterRecord& start, std::span<std::byte> work)
{
    if (!kit_started())
        return kit_status(KitError::not_started);
    // FileReader reads through this buffer and would take an empty one for the end of the file.
    if (work.size() < kit_work_buffer_bytes)
        return kit_status(KitError::small_buffer);
    Filter* first = start.instance;
    if (!first || !state().loaded.count(first))
        return kit_status(KitError::no_module);
    if (!first->next)
        return kit_status(KitError::not_linked);
    // Clears texts of an earlier run, which would otherwise be reported for this one.
    first->message.clear();
    first->next->message.clear();
    PipelinePage page;
    KitStatus status = first->produce(page, work);
    if (status < 0) {
        remember_message(first, first->message);
        return status;
    }
    Filter* next = first->next;
    std::optional<PipelinePage> copy;
    // The copy has to be made now, because consume takes the page by move and may leave nothing of
    // it.
    if (next->second) {
        try {
            copy = page;
        } catch (const std::bad_alloc&) {
            return kit_status(KitError::no_memory);
        }
    }
    status = next->consume(std::move(page), work);
    if (status < 0) {
        remember_message(next, next->message);
        return status;
    }
    if (copy) {
        Filter* second = next->second;
        second->message.clear();
        status = second->consume(std::move(*copy), work);
        if (status < 0)
            remember_message(second, second->message);
    }
    return status;
}

// Only says whether the requested form can be handled: names comes back empty in every case. A
// missing compression counts as packbits, missing bits as 8 and missing samples as 1.
KitStatus kit_converters(const AttributeList& request, std::string& names)
{
    names.clear();
    const std::int32_t compression = request.get_or(tag_compression, static_cast<std::int32_t>(compression_packbits));
    const std::int32_t bits = request.get_or(tag_bits_per_sample, 8);
    const std::int32_t samples = request.get_or(tag_samples_per_pixel, 1);
    switch (compression) {
    case static_cast<std::int32_t>(compression_none):
    case static_cast<std::int32_t>(compression_lzw):
    case static_cast<std::int32_t>(compression_deflate):
    case static_cast<std::int32_t>(compression_packbits):
        return kit_ok;
    case static_cast<std::int32_t>(compression_jpeg):
    case 7:
        // Both values need 8 bits and 1 or 3 samples: a request with 1 bit or with 4 samples is
        // refused.
        return bits == 8 && (samples == 1 || samples == 3) ? kit_ok : kit_status(KitError::refused);
    default:
        return kit_status(KitError::refused);
    }
}

// The message is replaced on success too. The page changes only when decoding succeeded.
KitStatus kit_read_memory(std::span<const std::uint8_t> bytes, KitPage& page, std::string* message)
{
    PipelinePage decoded;
    std::string text;
    const KitStatus status = decode_bytes(bytes, decoded, text);
    if (message)
        *message = text;
    if (status < 0)
        return status;
    page.raster = std::move(decoded.raster);
    page.tags = std::move(decoded.tags);
    page.picture.reset();
    return kit_ok;
}

// Registering a name again replaces its factory; modules already loaded are not affected.
void kit_register_module(std::string_view name, ModuleFactory factory)
{
    state().extra_modules[std::string(name)] = std::move(factory);
}

// Holds one name at a time, and an empty name switches the failure off. The name is compared with
// each part of a chain, so one match fails the whole load.
void kit_fail_module_load(std::string_view name)
{
    state().failing_module = std::string(name);
}

// A chain counts as one, however many modules it links.
int kit_loaded_modules()
{
    return static_cast<int>(state().loaded.size());
}

// Destroys every loaded instance and forgets registered modules and the failing name. Records
// still held by callers are not emptied.
void filters_reset()
{
    state() = FilterState {};
}

} // namespace imaging
