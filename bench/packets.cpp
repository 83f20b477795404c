// Packing and reading of records and message headers through the packet layer, in MB/s of
// wire bytes. Packing writes file-mode blocks to /dev/null; reading takes file-mode blocks
// from a scratch file of packed records, so both include one system call per 1024 bytes as
// the socket path does.
#include "api/core/wire/list_objects.h"
#include "api/core/wire/message_header.h"
#include "api/core/wire/static_records.h"
#include "platform/net/descriptor.h"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <memory>

namespace {

// unique_ptr calls its deleter for non-null pointers only, so a stream that did not open is never
// handed to fclose.
struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// The unnamed parameter serves only to pick the overload: the templates below call sample(Record
// {}) and get the record of that type. A further record type needs its own overload, declared
// ahead of the templates so that ordinary name lookup finds it.
doc_t sample(doc_t)
{
    doc_t document;
    document.doc_docid = "D000000012345";
    document.doc_docseq = 1;
    document.doc_pgcnt = 12;
    document.doc_cuserid = "operator";
    document.doc_date = 20240517;
    document.doc_time = 43200;
    document.doc_flag = 0x05;
    document.doc_sstype = "PUBLIC";
    return document;
}

cab_t sample(cab_t)
{
    cab_t cabinet;
    cabinet.cab_cabid = "INVOICES";
    cabinet.cab_cabno = 3;
    cabinet.cab_path = "/srv/kelora/cabinets/invoices/2024/archive/primary";
    cabinet.cab_desc = "Supplier invoices, scanned and indexed";
    cabinet.cab_path2 = "/srv/kelora/cabinets/invoices/2024/archive/mirror";
    return cabinet;
}

IFile sample(IFile)
{
    IFile file;
    file.selected = 1;
    file.page_type = 'T';
    file.path = "/srv/kelora/cabinets/invoices/00/00/12/D000000012345.001.tif";
    file.docid = "D000000012345";
    file.docseq = 1;
    file.page = 1;
    return file;
}

IElement sample(IElement)
{
    IElement element;
    element.short_text = "note";
    // A thousand characters nearly fill a 1024-byte block, so this record brings far more block
    // writes per record than the others.
    element.long_text = std::string(1000, 'x');
    return element;
}

template <class Record> void pack_records(benchmark::State& state)
{
    const File sink(std::fopen("/dev/null", "w"));
    const Record record = sample(Record {});
    // The buffer lives across iterations, so records share blocks and the cost of a write is
    // spread over the records that filled it.
    PacketBuffer buffer(fileno(sink.get()), true);
    std::int64_t bytes = 0;
    for (auto _ : state) {
        const int before = buffer.position();
        WireRecord<Record>::pack(buffer, record);
        bytes += buffer.position() - before;
        // A position that went down means a full block was sent and filling began again, so one
        // block's payload is added back. From 900 to 100 the sum is capacity - 800: the capacity -
        // 900 bytes that ended the old block plus 100 in the new one. This holds for records that
        // cross at most one block boundary.
        if (buffer.position() < before)
            bytes += PacketBuffer::payload_capacity;
    }
    // Sends the last, partly filled block outside the timing; its bytes are already in the count.
    kel_send(buffer);
    state.SetBytesProcessed(bytes);
}

// One iteration reads 1000 records, while pack_records packs one, so compare the two by their byte
// rates and not by time per iteration.
template <class Record> void unpack_records(benchmark::State& state)
{
    constexpr int count = 1000;
    const File scratch(std::tmpfile());
    const int fd = fileno(scratch.get());
    {
        PacketBuffer writer(fd, true);
        const Record record = sample(Record {});
        for (int i = 0; i < count; ++i)
            WireRecord<Record>::pack(writer, record);
        // Without this the tail of the records would stay in the writer and the last unpack calls
        // would find too little in the file.
        kel_send(writer);
    }
    // The end offset is the file's size, so this rate counts the blocks as stored, while
    // pack_records counts buffer positions.
    const std::int64_t wire_bytes = net::seek(fd, 0, net::SeekFrom::end);
    for (auto _ : state) {
        net::seek(fd, 0, net::SeekFrom::start);
        // A new reader for each pass goes with the rewind: nothing buffered from the previous pass
        // is left in front of the first record.
        PacketBuffer reader(fd, true);
        for (int i = 0; i < count; ++i)
            benchmark::DoNotOptimize(WireRecord<Record>::unpack(reader));
    }
    state.SetBytesProcessed(wire_bytes * state.iterations());
}

MessageHeader sample_header()
{
    MessageHeader header;
    header.code = 171;
    header.error = 0x00E60000;
    header.line = 1049;
    header.file = "api_send.c";
    header.text = "KelCLIENT_IS_NOTLOCAL";
    return header;
}

void pack_header(benchmark::State& state)
{
    // No descriptor is given and nothing is sent, so the loop times the packing alone.
    PacketBuffer buffer;
    const MessageHeader header = sample_header();
    for (auto _ : state) {
        kel_pack_hdr(buffer, header);
        benchmark::DoNotOptimize(buffer.packed().data());
    }
    // Multiplying the final size by the iterations relies on kel_pack_hdr starting the message
    // afresh each time, not appending to it.
    state.SetBytesProcessed(static_cast<std::int64_t>(buffer.packed().size()) * state.iterations());
}

void unpack_header(benchmark::State& state)
{
    const File scratch(std::tmpfile());
    const int fd = fileno(scratch.get());
    PacketBuffer writer(fd, true);
    kel_pack_hdr(writer, sample_header());
    const auto size = static_cast<std::int64_t>(writer.packed().size());
    net::write_all(fd, writer.packed());
    for (auto _ : state) {
        net::seek(fd, 0, net::SeekFrom::start);
        PacketBuffer reader(fd, true);
        // The header is unpacked from a block already in the buffer, so it has to be received
        // first; the record loop above makes no such call.
        kel_receive(reader);
        benchmark::DoNotOptimize(kel_unpack_hdr(reader));
    }
    state.SetBytesProcessed(size * state.iterations());
}

} // namespace

BENCHMARK(pack_records<doc_t>)->Name("Packets/PackRecord/doc_t");
BENCHMARK(pack_records<cab_t>)->Name("Packets/PackRecord/cab_t");
BENCHMARK(pack_records<IFile>)->Name("Packets/PackRecord/IFile");
BENCHMARK(pack_records<IElement>)->Name("Packets/PackRecord/IElement");
BENCHMARK(unpack_records<doc_t>)->Name("Packets/UnpackRecords/doc_t");
BENCHMARK(unpack_records<cab_t>)->Name("Packets/UnpackRecords/cab_t");
BENCHMARK(unpack_records<IFile>)->Name("Packets/UnpackRecords/IFile");
BENCHMARK(unpack_records<IElement>)->Name("Packets/UnpackRecords/IElement");
BENCHMARK(pack_header)->Name("Packets/PackHeader");
BENCHMARK(unpack_header)->Name("Packets/UnpackHeader");
