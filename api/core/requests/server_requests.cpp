/*
 * Turns the packed arguments of a request into typed storage and later packs the values that go
 * back. read_request walks the signature's pairs in order, works out the wire codes of each one
 * and tells the shared ArgumentTypes what it read, so that later codes can take it into account.
 * pack_reply walks the same arguments with the reply codes fixed during reading, so a request must
 * have been read before its reply is packed. Both need the same options, since these decide how
 * table records and files travel.
 */
#include "api/core/requests/server_requests.h"

#include "api/core/wire/packet_items.h"
#include "api/core/services/temp_name.h"
#include "api/core/wire/user_tables.h"

#include <algorithm>
#include <ostream>

namespace {

// Keeps the trace away from a secret while it is read.
class TraceHidden {
public:
    // The old trace is saved even when nothing is hidden, but it is put back only when hide is
    // set.
    explicit TraceHidden(PacketBuffer& buffer, bool hide)
        : buffer_(buffer)
        , saved_(buffer.trace())
        , hide_(hide)
    {
        if (hide_)
            buffer_.set_trace(nullptr);
    }
    ~TraceHidden()
    {
        // Runs on each way out of the scope, including the early error returns in read_request, so
        // tracing resumes with the next argument.
        if (hide_)
            buffer_.set_trace(saved_);
    }
    // A copy would switch the trace back on when it ends, while the original may still be hiding a
    // secret.
    TraceHidden(const TraceHidden&) = delete;
    TraceHidden& operator=(const TraceHidden&) = delete;

private:
    PacketBuffer& buffer_;
    std::ostream* saved_;
    bool hide_;
};

const DT_TABLE* own_descriptor(const RequestReadOptions& options, int code)
{
    // A negative code -n stands for user table n: code -7 looks up table 7. Codes of 0 and above
    // give null.
    return code < 0 && options.tables ? options.tables(-code) : nullptr;
}

// A user-table record laid out by the server's own descriptor of the table.
ErrorWord read_own_record(PacketBuffer& buffer, const RequestReadOptions& options,
    RequestArgument& argument, int code, bool sent)
{
    const DT_TABLE* table = own_descriptor(options, code);
    if (!table)
        return kel_fail(ERR_MISSING_ARGUMENT, "no open table " + std::to_string(-code));
    // A negative table size counts as 0. The bytes start zeroed, and the span stored in slot views
    // this vector, so the vector must not be resized afterwards.
    auto& bytes = argument.storage.emplace<std::vector<std::byte>>(
        static_cast<std::size_t>(std::max(KelDTTABLE_SIZE(table), 0)));
    argument.slot = std::span<std::byte>(bytes);
    // A record that only travels back stays zeroed here, ready to be filled before the reply.
    if (!sent)
        return 0;
    KelParseLog(buffer, "%s{", table->name.str().c_str());
    kel_unpack_record(buffer, *table, bytes);
    KelParseLog(buffer, "}");
    return buffer.broken() ? kel_fail(ERR_MESSAGE_IO) : 0;
}

} // namespace

ErrorWord read_request(PacketBuffer& buffer, const RequestCatalogue& catalogue,
    const MessageHeader& header, const RequestReadOptions& options, ServerRequest& request)
{
    request.header = header;
    request.entry = catalogue.find(header.code);
    request.arguments.clear();
    // Without an entry the layout of the arguments is unknown, so nothing is taken from the
    // buffer.
    if (!request.entry)
        return kel_fail(ERR_MISSING_ARGUMENT, "no request " + std::to_string(header.code));
    const auto pairs = request.entry->signature.arguments();
    // Slots point into the storage beside them, which must therefore never move.
    request.arguments.reserve(pairs.size());
    ArgumentTypes types(options.lists);
    for (std::size_t at = 0; at < pairs.size(); ++at) {
        RequestArgument& argument = request.arguments.emplace_back();
        argument.pair = pairs[at];
        // Both codes are asked for before this argument's own value is noted, so they can rest
        // only on the arguments before it.
        argument.request_code = types.code_for(argument.pair, Travel::request);
        argument.reply_code = types.code_for(argument.pair, Travel::reply);
        // The presence flag is consumed for every argument, even one that only travels back;
        // skipping it would shift all later reads.
        argument.present = kel_unpack_isNull(buffer) == 0;
        if (buffer.broken())
            return kel_fail(ERR_MESSAGE_IO);
        const bool sent = argument.present && argument.pair.sent();
        // Storage follows the incoming code when the client sends the value, otherwise the code it
        // goes back with.
        const int code = argument.pair.sent() ? argument.request_code : argument.reply_code;
        if (code < 0 && options.tables) {
            if (ErrorWord error = read_own_record(buffer, options, argument, code, sent))
                return error;
            // A record has no argument word, so 0 is noted in its place.
            types.note(argument.pair, 0);
            continue;
        }
        argument.slot = get_empty_type(code, argument.storage);
        if (sent) {
            // A value of unknown type has an unknown length and cannot be skipped, so reading
            // stops. A value that only travels back passes, as nothing of it is in the buffer.
            if (code == WIRE_NOTHING || (code < 0 && !KelGetTable(-code)))
                return kel_fail(ERR_MISSING_ARGUMENT,
                    "argument " + std::to_string(at + 1) + " of request "
                        + std::to_string(header.code) + " has no known type");
            if (code == WIRE_DIRECTORY) {
                std::string& folder = std::get<std::string>(argument.storage);
                folder = options.directory_folder;
                if (folder.empty()) {
                    if (ErrorWord error = KelTemp(folder, "dir"))
                        return error;
                }
            }
            // secret_argument counts from 0 like at, whereas the error text above counts from 1.
            TraceHidden hidden(buffer, request.entry->secret_argument == static_cast<int>(at));
            if (code == WIRE_TEXT && options.whole_texts) {
                // A null text is stored as an empty one, so only broken() tells a failed read from
                // it.
                std::get<std::string>(argument.storage) = kel_unpack_malloc(buffer).value_or("");
                if (buffer.broken())
                    return kel_fail(ERR_MESSAGE_IO);
                types.note(argument.pair, wire_slot_word(argument.slot));
                continue;
            }
            if (ErrorWord error
                = kel_unpack_type(buffer, options.client_is_local, code, argument.slot))
                return error;
            if (buffer.broken())
                return kel_fail(ERR_MESSAGE_IO);
        }
        types.note(argument.pair, wire_slot_word(argument.slot));
    }
    return 0;
}

int pack_reply(PacketBuffer& buffer, const MessageHeader& reply, const ServerRequest& request,
    const RequestReadOptions& options)
{
    int sent = kel_pack_hdr(buffer, reply);
    // Any error but 28 sends the header alone, without argument values.
    if (reply.error != 0 && KelErrNo(reply.error) != 28)
        return sent;
    for (const RequestArgument& argument : request.arguments) {
        if (!argument.present || !argument.pair.received() || argument.reply_code == WIRE_NOTHING)
            continue;
        if (argument.reply_code == WIRE_DT_TABLE) {
            const DT_TABLE* table = wire_slot_descriptor(argument.slot);
            // A slot without a descriptor still packs a number, -1, so the values after it keep
            // their places.
            sent &= kel_pack_int(buffer, table ? table->datno : -1);
            continue;
        }
        if (const DT_TABLE* table = own_descriptor(options, argument.reply_code)) {
            if (const auto* record = std::get_if<std::span<std::byte>>(&argument.slot))
                sent &= kel_pack_record(buffer, *table, *record);
            continue;
        }
        kel_pack_type(buffer, options.client_is_local, argument.reply_code, argument.slot);
    }
    // sent gathers the results of the header, number and record packing; for values packed by
    // kel_pack_type, broken() is the only sign of failure used here.
    return sent && !buffer.broken() ? 1 : 0;
}

int pack_callback(PacketBuffer& buffer, ErrorWord word, std::string_view text)
{
    MessageHeader callback;
    callback.error = word;
    callback.text = text;
    return kel_pack_hdr(buffer, callback);
}
