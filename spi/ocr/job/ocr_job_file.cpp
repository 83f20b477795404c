/*
 * Converts a background OCR job between its struct and a fixed-size byte image. Writing and
 * reading go through the same offsets, with one put and one get function for each nested record,
 * so a change to one side must be made to the other as well. Integers are assembled byte by byte,
 * which makes the format independent of the host's byte order. Texts sit in fixed rooms that keep
 * their last byte for the terminator.
 */
#include "spi/ocr/job/ocr_job_file.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace {

constexpr std::size_t job_cabinet = 0;
constexpr std::size_t job_page = 656;
constexpr std::size_t job_date = 716;
constexpr std::size_t job_time = 720;
constexpr std::size_t job_template = 724;
constexpr std::size_t job_template_page = 980;
constexpr std::size_t job_training = 982;
// The training path ends at 982 + 256 = 1238; the two bytes up to here are padding.
constexpr std::size_t job_marker = 1240;
constexpr std::size_t job_setup = 1244;
constexpr std::size_t job_mode = 1284;
constexpr std::size_t job_path_room = 256;

// Borrows the buffer, which must outlive it, and checks no bounds: each offset plus its width has
// to lie inside the span.
class JobWriter {
public:
    explicit JobWriter(std::span<std::uint8_t> bytes)
        : bytes_(bytes)
    {
    }
    void u8(std::size_t at, std::uint8_t value) { bytes_[at] = value; }
    void le16(std::size_t at, std::int16_t value)
    {
        // Going through the unsigned type gives negative values a fixed bit pattern: -2 is stored
        // as FE FF.
        const auto bits = static_cast<std::uint16_t>(value);
        bytes_[at] = static_cast<std::uint8_t>(bits);
        bytes_[at + 1] = static_cast<std::uint8_t>(bits >> 8);
    }
    void le32(std::size_t at, std::int32_t value)
    {
        const auto bits = static_cast<std::uint32_t>(value);
        for (std::size_t i = 0; i < 4; ++i)
            bytes_[at + i] = static_cast<std::uint8_t>(bits >> (8 * i));
    }
    // The text and NULs to the field's end; at most room - 1 characters.
    void text(std::size_t at, std::size_t room, std::string_view value)
    {
        // Cuts a text of 20 characters to 14 in a room of 15. The room must be at least 1, or the
        // subtraction wraps round.
        const std::size_t length = std::min(value.size(), room - 1);
        std::memcpy(bytes_.data() + at, value.data(), length);
        // Clears the whole rest of the room, so equal jobs give equal bytes and no old text is
        // left behind the terminator.
        std::fill(bytes_.begin() + static_cast<std::ptrdiff_t>(at + length),
            bytes_.begin() + static_cast<std::ptrdiff_t>(at + room), std::uint8_t {0});
    }

private:
    std::span<std::uint8_t> bytes_;
};

// The counterpart of the writer, equally unchecked; the size test in read_ocr_job_file is what
// keeps its offsets in range.
class JobReader {
public:
    explicit JobReader(std::span<const std::uint8_t> bytes)
        : bytes_(bytes)
    {
    }
    char u8(std::size_t at) const { return static_cast<char>(bytes_[at]); }
    std::int16_t le16(std::size_t at) const
    {
        // The bytes are joined as an int and narrowed back to signed: FE FF gives 65534, then -2.
        return static_cast<std::int16_t>(static_cast<std::uint16_t>(bytes_[at] | (bytes_[at + 1] << 8)));
    }
    std::int32_t le32(std::size_t at) const
    {
        std::uint32_t bits = 0;
        for (std::size_t i = 0; i < 4; ++i)
            bits |= static_cast<std::uint32_t>(bytes_[at + i]) << (8 * i);
        return static_cast<std::int32_t>(bits);
    }
    std::string text(std::size_t at, std::size_t room) const
    {
        const char* start = reinterpret_cast<const char*>(bytes_.data() + at);
        // The bounded length keeps a text without a terminator from running into the next field.
        return std::string(start, ::strnlen(start, room - 1));
    }

private:
    std::span<const std::uint8_t> bytes_;
};

// Offsets count from the start of the record. Byte 0 is never written and keeps the buffer's zero;
// after it the fields adjoin, the last ending at 397 + 257 = 654.
void put_cabinet(JobWriter& out, std::size_t at, const cab_t& c)
{
    out.text(at + 1, 15, c.cab_cabid.view());
    out.le16(at + 16, c.cab_cabno);
    out.u8(at + 18, static_cast<std::uint8_t>(c.cab_flag));
    out.text(at + 19, 15, c.cab_text.view());
    out.text(at + 34, 257, c.cab_path.view());
    out.text(at + 291, 41, c.cab_desc.view());
    out.text(at + 332, 65, c.cab_text2.view());
    out.text(at + 397, 257, c.cab_path2.view());
}

// Must mirror put_cabinet offset for offset and room for room; byte 0 is ignored.
cab_t get_cabinet(const JobReader& in, std::size_t at)
{
    cab_t c;
    c.cab_cabid = in.text(at + 1, 15);
    c.cab_cabno = in.le16(at + 16);
    c.cab_flag = in.u8(at + 18);
    c.cab_text = in.text(at + 19, 15);
    c.cab_path = in.text(at + 34, 257);
    c.cab_desc = in.text(at + 291, 41);
    c.cab_text2 = in.text(at + 332, 65);
    c.cab_path2 = in.text(at + 397, 257);
    return c;
}

// Bytes 0, 22, 23 and 43 are padding, which puts the 32-bit values on multiples of four within the
// record.
void put_page(JobWriter& out, std::size_t at, const image_t& p)
{
    out.text(at + 1, 15, p.image_docid.view());
    out.le16(at + 16, p.image_docseq);
    out.le16(at + 18, p.image_page);
    out.u8(at + 20, static_cast<std::uint8_t>(p.image_type));
    out.u8(at + 21, static_cast<std::uint8_t>(p.image_comp));
    out.le32(at + 24, p.image_formid);
    out.text(at + 28, 15, p.image_volume.view());
    // From 44 the 60-byte record has room for four values, at 44, 48, 52 and 56; a fifth would
    // land on the job's date.
    for (std::size_t i = 0; i < p.image_longs.size(); ++i)
        out.le32(at + 44 + 4 * i, p.image_longs[i]);
}

// Must mirror put_page; the padding bytes are not looked at.
image_t get_page(const JobReader& in, std::size_t at)
{
    image_t p;
    p.image_docid = in.text(at + 1, 15);
    p.image_docseq = in.le16(at + 16);
    p.image_page = in.le16(at + 18);
    p.image_type = in.u8(at + 20);
    p.image_comp = in.u8(at + 21);
    p.image_formid = in.le32(at + 24);
    p.image_volume = in.text(at + 28, 15);
    for (std::size_t i = 0; i < p.image_longs.size(); ++i)
        p.image_longs[i] = in.le32(at + 44 + 4 * i);
    return p;
}

} // namespace

std::array<std::uint8_t, ocr_job_file_size> ocr_job_file_bytes(const OcrJobFile& job)
{
    // Starting from zeros is what makes the padding zero, as the writers skip those bytes.
    std::array<std::uint8_t, ocr_job_file_size> bytes {};
    JobWriter out(bytes);
    put_cabinet(out, job_cabinet, job.cabinet);
    put_page(out, job_page, job.page);
    out.le32(job_date, job.date);
    out.le32(job_time, job.time);
    out.text(job_template, job_path_room, job.template_path);
    out.le16(job_template_page, job.template_page);
    out.text(job_training, job_path_room, job.training_path);
    out.le32(job_marker, job.marker);
    // Copied as raw bytes without any reordering; the 40 bytes fill 1244 to 1283, right up to the
    // mode.
    std::copy(job.setup.begin(), job.setup.end(), bytes.begin() + job_setup);
    out.u8(job_mode, static_cast<std::uint8_t>(job.mode));
    return bytes;
}

std::optional<OcrJobFile> read_ocr_job_file(std::span<const std::uint8_t> bytes)
{
    // The only check made: longer input is accepted and its tail ignored, and the marker is
    // returned as stored without being compared with 1.
    if (bytes.size() < ocr_job_file_size)
        return std::nullopt;
    const JobReader in(bytes);
    OcrJobFile job;
    job.cabinet = get_cabinet(in, job_cabinet);
    job.page = get_page(in, job_page);
    job.date = in.le32(job_date);
    job.time = in.le32(job_time);
    job.template_path = in.text(job_template, job_path_room);
    job.template_page = in.le16(job_template_page);
    job.training_path = in.text(job_training, job_path_room);
    job.marker = in.le32(job_marker);
    std::copy(bytes.begin() + job_setup, bytes.begin() + job_setup + job.setup.size(), job.setup.begin());
    job.mode = in.u8(job_mode);
    return job;
}
