// Thousands of random operations on two file sets, each checked against a plain in-memory
// model of what the engine promises: records by position, every index as an ordered map of
// keys to positions, the current record and the place of key walks.
#include "platform/isam/codes.h"
#include "platform/isam/engine.h"

#include "testing/temp_dir.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <random>
#include <sstream>

namespace {

using isam::Position;
namespace code = isam::code;

// A run of record bytes that goes into a key, with offset counted from 0. {4, 6} takes bytes 4 to
// 9, the name in the fixed-length set.
struct Segment {
    int offset;
    int length;
};

// One index as an ordered map. std::string compares bytes as unsigned, so map order is plain byte
// order and \xff sorts last. keys may hold entries whose record does not exist, because keys are
// also added on their own. walk is the last key that a walk or an indexed read landed on, and is
// empty when there is no place to go on from.
struct ModelIndex {
    int key_length = 0;
    bool duplicates = false;
    std::vector<Segment> segments;
    std::map<std::string, Position> keys;
    std::optional<std::string> walk;

    // Length of the part taken from the record. With duplicates, key_length includes a four-byte
    // position suffix, so a key length of 10 leaves 6 bytes here.
    std::size_t part() const { return std::size_t(key_length - (duplicates ? 4 : 0)); }

    // Appends the position high byte first, so that equal key parts sort by position: 258 becomes
    // 00 00 01 02. The suffix also keeps the keys of two records with the same fields distinct.
    // Without duplicates the key comes back unchanged.
    std::string with_suffix(std::string key, Position position) const
    {
        if (duplicates) {
            for (int shift = 24; shift >= 0; shift -= 8)
                key.push_back(char((position >> shift) & 0xff));
        }
        return key;
    }
    // Joins the segments in their listed order and fills the rest of the part with zeros. The
    // index on {10, 2} and {0, 2} has 4 bytes of fields in a 6-byte part, so two zero bytes stand
    // before the suffix.
    std::string key_of(std::string_view record, Position position) const
    {
        std::string key;
        for (const Segment& s : segments)
            key += record.substr(std::size_t(s.offset), std::size_t(s.length));
        key.resize(part(), '\0');
        return with_suffix(key, position);
    }
    // A search key is cut or zero-filled to the full key length, suffix included. Where duplicates
    // are allowed, "ann" therefore becomes "ann" and seven zeros, which sorts before the entries
    // for "ann", as their positions start at 1.
    std::string search(std::string_view key) const
    {
        std::string out(key.substr(0, std::size_t(key_length)));
        out.resize(std::size_t(key_length), '\0');
        return out;
    }
    // Unlike search, this cuts the key to its part and writes the given position as the suffix,
    // which gives the form in which an entry is stored.
    std::string entry(std::string_view key, Position position) const
    {
        std::string out(key.substr(0, part()));
        out.resize(part(), '\0');
        return with_suffix(out, position);
    }
};

// Expected state of one file set. next is the position the coming add must get; it moves on only
// after a successful add and does not go back on a delete, so positions are not reused. current is
// 0 when there is no current record, and it may name a record that has been deleted.
struct ModelSet {
    isam::FileSetDef def;
    int data = 0;
    bool variable = false;
    std::map<Position, std::string> records;
    Position next = 1;
    Position current = 0;
    // Fixed part of the current record, kept apart from records because it outlives a delete and
    // can be set to bytes that were not stored. Walks through an index start from its key.
    std::string image;
    std::vector<ModelIndex> indexes;

    std::size_t record_length() const { return std::size_t(def.record_length); }
    // Cuts a variable-length record to its fixed part, or fills a shorter one with zeros, so that
    // key_of can take its segments from the image.
    void make_current(Position position, std::string_view record)
    {
        current = position;
        image.assign(record.substr(0, record_length()));
        image.resize(record_length(), '\0');
    }
    // Closing a set loses the current record and the places of the key walks, but not the records
    // or keys.
    void forget_places()
    {
        current = 0;
        image.clear();
        for (ModelIndex& index : indexes)
            index.walk.reset();
    }
    // Keys come from the records alone, so entries added on their own disappear and separately
    // deleted ones return. emplace keeps the first entry for a key, and records run in ascending
    // order, so the lowest position would win.
    void rebuild_indexes()
    {
        for (ModelIndex& index : indexes) {
            index.keys.clear();
            for (const auto& [position, record] : records)
                index.keys.emplace(index.key_of(record, position), position);
        }
    }
};

// Builds the engine's definition and the model from the same index list, so the two cannot differ
// in layout. The list is moved into the model only after the loop has read it.
ModelSet make_set(const std::string& path, int data, int record_length, bool variable,
    std::vector<ModelIndex> indexes)
{
    ModelSet set;
    set.def.path = path;
    set.def.data_file = data;
    set.def.record_length = record_length;
    set.def.data_mode = variable ? isam::variable_length_mode : 0;
    for (const ModelIndex& index : indexes) {
        isam::IndexDef def;
        def.key_length = index.key_length;
        def.duplicates = index.duplicates;
        for (const Segment& s : index.segments)
            def.segments.push_back({s.offset, s.length, 0});
        set.def.indexes.push_back(def);
    }
    set.data = data;
    set.variable = variable;
    set.indexes = std::move(indexes);
    return set;
}

// Outcome of one read in a form that compares as a whole. A failed read has position 0 and an
// empty record on both sides, so the buffer contents after a failure are not compared.
struct Read {
    int code = 0;
    Position position = 0;
    std::string record;
    bool operator==(const Read&) const = default;
};

// Used by the test library when two reads differ. Bytes outside printable ASCII show as dots, so
// \0 and \xff look the same in a failure message.
std::ostream& operator<<(std::ostream& out, const Read& read)
{
    std::ostringstream bytes;
    for (const unsigned char c : read.record)
        bytes << (c >= 32 && c < 127 ? char(c) : '.');
    return out << "{code " << read.code << ", position " << read.position << ", \"" << bytes.str()
               << "\"}";
}

// Drives the engine and the model with the same random choices. Each operation works out the
// expected answer from the model, calls the engine, compares, and changes the model only as a
// successful call would.
class Differential {
public:
    Differential(const TempDir& dir, unsigned seed)
        : rng_(seed)
    {
        // Fixed-length records of 20 bytes: id 4, name 6, flag 2, payload 8.
        sets_.push_back(make_set(dir.str("fixed"), 10, 20, false,
            {{4, false, {{0, 4}}, {}, {}}, {10, true, {{4, 6}}, {}, {}},
                {10, true, {{10, 2}, {0, 2}}, {}, {}}}));
        // Variable-length records with a fixed part of 6 bytes: id 4, tag 2.
        sets_.push_back(make_set(dir.str("variable"), 20, 6, true,
            {{4, false, {{0, 4}}, {}, {}}, {6, true, {{4, 2}}, {}, {}}}));
    }

    void create()
    {
        ASSERT_EQ(engine_.initialise(32, 64, 16), 0);
        for (ModelSet& set : sets_)
            ASSERT_EQ(engine_.create_file_set(set.def), 0);
    }

    // A fatal assertion returns only from the function it stands in, so the loop has to ask for
    // failures itself; otherwise later steps would run against a model that no longer matches.
    void run(int operations)
    {
        for (step_ = 0; step_ < operations && !::testing::Test::HasFatalFailure(); ++step_)
            one_operation();
        // The last operation may leave the write lock taken, so it is released before the final
        // comparison.
        if (lock_held_) {
            EXPECT_EQ(engine_.write_lock(isam::write_lock_release), 0);
        }
        for (ModelSet& set : sets_)
            compare_everything(set);
    }

private:
    std::string where() const { return "operation " + std::to_string(step_); }

    // Gives 0 to below - 1, so below must be at least 1; callers check that a map has entries
    // before picking from it. The library's distribution is implementation-defined, so a seed
    // repeats its run only with the same standard library.
    int pick(int below) { return std::uniform_int_distribution<int>(0, below - 1)(rng_); }
    bool chance(int percent) { return pick(100) < percent; }

    std::string bytes_from(std::string_view alphabet, std::size_t count)
    {
        std::string out;
        for (std::size_t i = 0; i < count; ++i)
            out.push_back(alphabet[std::size_t(pick(int(alphabet.size())))]);
        return out;
    }

    // Four symbols in four places give 256 ids, few enough that adds often meet a key already
    // present. The explicit length is needed because the literal contains a zero byte, which would
    // otherwise end it.
    std::string id() { return bytes_from(std::string_view("01\0\xff", 4), 4); }

    // The fixed form is 4 + 6 + 2 + 8 = 20 bytes. The variable form has 6 fixed bytes and 0 to 39
    // more, so a record with nothing after its fixed part occurs too. Names made of \xff or of
    // nothing test both ends of the key order.
    std::string random_record(const ModelSet& set)
    {
        static const std::string names[]
            = {"ann", "bob", "cyd", std::string("\xff\xff"), std::string(), "zed"};
        if (!set.variable) {
            std::string name = names[pick(6)];
            name.resize(6, '\0');
            return id() + name + bytes_from("ab", 2) + bytes_from("xyz", 8);
        }
        return id() + bytes_from(std::string_view("a\0", 2), 2)
            + bytes_from("pq", std::size_t(pick(40)));
    }

    // A key near the stored ones: a record's key cut or lengthened, or bytes of the alphabet.
    std::string random_key(const ModelSet& set, const ModelIndex& index)
    {
        std::string key;
        if (!index.keys.empty() && chance(60)) {
            auto at = index.keys.begin();
            std::advance(at, pick(int(index.keys.size())));
            key = at->first;
        } else if (!set.records.empty() && chance(50)) {
            auto at = set.records.begin();
            std::advance(at, pick(int(set.records.size())));
            key = index.key_of(at->second, at->first);
        } else {
            // The literal is split because a hex escape takes in as many hex digits as follow:
            // without the break, "ab" would become part of \xff.
            key = bytes_from(std::string_view("01\0\xff"
                                              "ab",
                                 6),
                std::size_t(index.key_length));
        }
        // The length runs from 0 to two bytes more than the key length, 0 to 6 for a 4-byte key,
        // so empty, short and overlong keys all reach the engine. The fill byte matters only when
        // the key grows.
        key.resize(std::size_t(pick(index.key_length + 3)), chance(50) ? '\0' : '\xff');
        return key;
    }

    // Gives 1 to next + 3, so it can name live and deleted records as well as positions not yet
    // handed out. With next at 1 the range is 1 to 4.
    Position random_position(const ModelSet& set) { return Position(1 + pick(int(set.next) + 3)); }

    // Weights are in thousandths: 23% adds against 6% deletes lets the sets grow, while a rebuild
    // comes about 15 times in 3000 operations.
    void one_operation()
    {
        ModelSet& set = sets_[std::size_t(pick(int(sets_.size())))];
        const int roll = pick(1000);
        if (roll < 230)
            add(set);
        else if (roll < 300)
            rewrite(set);
        else if (roll < 360)
            erase(set);
        else if (roll < 640)
            read(set);
        else if (roll < 880)
            key_operation(set);
        else if (roll < 910)
            set_current(set);
        else if (roll < 950)
            variable_read(set);
        else if (roll < 985)
            toggle_lock();
        else if (roll < 995)
            reopen(set);
        else
            rebuild(set);
    }

    // ---- writes ----

    void add(ModelSet& set)
    {
        const std::string record = random_record(set);
        const std::string stored = set.variable ? record : record.substr(0, set.record_length());
        int expected = code::ok;
        // The clash is looked for with the position the record would get. Even an index with
        // duplicates can refuse, since a key added on its own may already carry that future
        // position.
        for (const ModelIndex& index : set.indexes) {
            if (index.keys.count(index.key_of(stored, set.next)))
                expected = code::key_exists;
        }
        const int answer = set.variable ? engine_.add_variable_record(set.data, stored)
                                        : engine_.add_record(set.data, stored);
        ASSERT_EQ(answer, expected) << where();
        ASSERT_EQ(engine_.state().uerr_cod, expected) << where();
        // A refused add must leave no trace: next, the current record and the indexes stay as they
        // were, and later operations would show any difference.
        if (expected != code::ok)
            return;
        const Position position = set.next++;
        set.records[position] = stored;
        for (ModelIndex& index : set.indexes)
            index.keys[index.key_of(stored, position)] = position;
        set.make_current(position, stored);
        ASSERT_EQ(engine_.current_position(set.data), position) << where();
    }

    void rewrite(ModelSet& set)
    {
        std::string record = random_record(set);
        if (!set.variable)
            record.resize(set.record_length());
        // Keeping the id leaves the unique key as it was, so that about half of these rewrites
        // cannot fail on that index and get as far as changing the others.
        if (set.current != 0 && set.records.count(set.current) && chance(50)) {
            // Keep some fields so that unchanged keys stay unchanged.
            record.replace(0, 4, set.records[set.current].substr(0, 4));
        }
        int expected = code::ok;
        if (set.current == 0)
            expected = code::no_current_record;
        else if (!set.records.count(set.current))
            expected = code::not_found;
        else {
            const std::string& old = set.records[set.current];
            // One clash in one index refuses the whole rewrite. A key that does not change is
            // skipped, since finding the record's own entry there is no clash.
            for (const ModelIndex& index : set.indexes) {
                const std::string now = index.key_of(old, set.current);
                const std::string then = index.key_of(record, set.current);
                if (now != then && index.keys.count(then))
                    expected = code::key_exists;
            }
        }
        ASSERT_EQ(engine_.rewrite_record(set.data, record), expected) << where();
        if (expected != code::ok)
            return;
        const std::string old = set.records[set.current];
        for (ModelIndex& index : set.indexes) {
            const std::string now = index.key_of(old, set.current);
            const std::string then = index.key_of(record, set.current);
            if (now == then)
                continue;
            index.keys[then] = set.current;
            // The old entry may already be gone through a separate key delete, so it is removed
            // only if it is there and belongs to this record.
            if (auto at = index.keys.find(now); at != index.keys.end() && at->second == set.current)
                index.keys.erase(at);
        }
        set.records[set.current] = record;
        set.make_current(set.current, record);
    }

    void erase(ModelSet& set)
    {
        int expected = code::ok;
        if (set.current == 0)
            expected = code::no_current_record;
        else if (!set.records.count(set.current))
            expected = code::not_found;
        // Both delete calls are tried on both kinds of set and must give the same answer.
        const int answer = chance(50) ? engine_.delete_record(set.data)
                                      : engine_.delete_variable_record(set.data);
        ASSERT_EQ(answer, expected) << where();
        if (expected != code::ok)
            return;
        const std::string old = set.records[set.current];
        for (ModelIndex& index : set.indexes) {
            if (auto at = index.keys.find(index.key_of(old, set.current));
                at != index.keys.end() && at->second == set.current)
                index.keys.erase(at);
        }
        // current and image are left alone. A second delete or a rewrite must then answer
        // not_found rather than no_current_record, and next and previous still start from the
        // deleted record's place.
        set.records.erase(set.current);
    }

    // ---- record reads ----

    enum class Walk { first, last, next, previous, equal, at_or_after, at_or_before, position };

    // The first index entry in the direction of the walk whose record exists.
    template <class Iterator>
    std::optional<Iterator> live_forward(const ModelSet& set, Iterator at, Iterator end)
    {
        for (; at != end; ++at) {
            if (set.records.count(at->second))
                return at;
        }
        return std::nullopt;
    }
    template <class Iterator>
    std::optional<Iterator> live_backward(const ModelSet& set, Iterator at, Iterator begin)
    {
        while (at != begin) {
            --at;
            if (set.records.count(at->second))
                return at;
        }
        return std::nullopt;
    }

    // Works out what a record read must return and moves the model's current record on a hit. An
    // index_number of -1 means the data file, read in position order. A miss changes nothing, so
    // the earlier current record stays.
    Read model_read(
        ModelSet& set, int index_number, Walk walk, const std::string& key, Position position)
    {
        if ((walk == Walk::next || walk == Walk::previous) && set.current == 0)
            return {code::no_current_record, 0, {}};
        // Shared end of a successful read. Only a read through an index also moves that index's
        // key walk.
        const auto hit = [&](Position at, std::optional<std::string> index_key) -> Read {
            const std::string& record = set.records.at(at);
            set.make_current(at, record);
            if (index_key)
                set.indexes[std::size_t(index_number)].walk = index_key;
            return {code::ok, at, record.substr(0, set.record_length())};
        };
        if (index_number < 0) {
            auto& records = set.records;
            std::map<Position, std::string>::iterator at;
            switch (walk) {
            case Walk::first:
                at = records.begin();
                break;
            case Walk::last:
                at = records.empty() ? records.end() : std::prev(records.end());
                break;
            case Walk::next:
                // Searching by value rather than stepping an iterator works when the current
                // record is deleted: with records 1 and 5 left and current at 2, next gives 5 and
                // previous gives 1.
                at = records.upper_bound(set.current);
                break;
            case Walk::previous:
                at = records.lower_bound(set.current);
                // Nothing lies before the first record, so end() is used to mean not found.
                at = at == records.begin() ? records.end() : std::prev(at);
                break;
            default:
                at = records.find(position);
                break;
            }
            if (at == records.end())
                return {code::not_found, 0, {}};
            return hit(at->first, std::nullopt);
        }
        ModelIndex& index = set.indexes[std::size_t(index_number)];
        auto& keys = index.keys;
        std::optional<std::map<std::string, Position>::iterator> found;
        const std::string search = index.search(key);
        // The key is built from the image, not from the stored record, because the record may be
        // deleted or the image may have been set by hand.
        const std::string current_key = set.current ? index.key_of(set.image, set.current) : "";
        switch (walk) {
        case Walk::first:
            found = live_forward(set, keys.begin(), keys.end());
            break;
        case Walk::last:
            found = live_backward(set, keys.end(), keys.begin());
            break;
        case Walk::next:
            found = live_forward(set, keys.upper_bound(current_key), keys.end());
            break;
        case Walk::previous:
            found = live_backward(set, keys.lower_bound(current_key), keys.begin());
            break;
        case Walk::at_or_after:
            found = live_forward(set, keys.lower_bound(search), keys.end());
            break;
        case Walk::at_or_before:
            found = live_backward(set, keys.upper_bound(search), keys.begin());
            break;
        case Walk::equal:
            // A unique index has at most one entry for the whole key, so a plain lookup is enough.
            if (!index.duplicates) {
                auto at = keys.find(search);
                if (at != keys.end() && set.records.count(at->second))
                    found = at;
                break;
            }
            {
                // With duplicates only the part counts and the last four bytes of the search key
                // are ignored. The scan starts at suffix 0 and takes the lowest position whose
                // record exists.
                const std::string part = search.substr(0, index.part());
                for (auto at = keys.lower_bound(index.with_suffix(part, 0));
                     at != keys.end() && at->first.compare(0, part.size(), part) == 0; ++at) {
                    if (set.records.count(at->second)) {
                        found = at;
                        break;
                    }
                }
            }
            break;
        case Walk::position:
            break;
        }
        if (!found)
            return {code::not_found, 0, {}};
        return hit((*found)->second, (*found)->first);
    }

    void read(ModelSet& set)
    {
        const int index_number = pick(int(set.indexes.size()) + 1) - 1;
        // Seven values leave out position. The three keyed walks make no sense on the data file,
        // so they become a read by position there.
        Walk walk = static_cast<Walk>(pick(7));
        if (index_number < 0
            && (walk == Walk::equal || walk == Walk::at_or_after || walk == Walk::at_or_before))
            walk = Walk::position;
        const int file = set.data + 1 + index_number;
        std::string key;
        if (index_number >= 0)
            key = random_key(set, set.indexes[std::size_t(index_number)]);
        const Position position = random_position(set);

        // The model goes first and moves its current record, so the check after the call also
        // covers failed reads, which must leave the engine's current record where it was.
        const Read expected = model_read(set, index_number, walk, key, position);
        std::string buffer(set.record_length(), '\0');
        int answer = 0;
        switch (walk) {
        case Walk::first:
            answer = engine_.read_first(file, buffer);
            break;
        case Walk::last:
            answer = engine_.read_last(file, buffer);
            break;
        case Walk::next:
            answer = engine_.read_next(file, buffer);
            break;
        case Walk::previous:
            answer = engine_.read_previous(file, buffer);
            break;
        case Walk::equal:
            answer = engine_.read_equal(file, key, buffer);
            break;
        case Walk::at_or_after:
            answer = engine_.read_at_or_after(file, key, buffer);
            break;
        case Walk::at_or_before:
            answer = engine_.read_at_or_before(file, key, buffer);
            break;
        case Walk::position:
            answer = engine_.read_at_position(set.data, position, buffer);
            break;
        }
        Read actual {answer, answer == 0 ? engine_.current_position(set.data) : 0,
            answer == 0 ? buffer : std::string()};
        ASSERT_EQ(actual, expected) << where() << " walk " << int(walk) << " file " << file;
        ASSERT_EQ(engine_.current_position(set.data), set.current) << where();
    }

    // Runs on both kinds of set. The whole record must come back, not just its fixed part; with no
    // current record, or a deleted one, there is no value and the length is 0.
    void variable_read(ModelSet& set)
    {
        const std::optional<std::string> record = engine_.read_variable_record(set.data);
        const int length = engine_.variable_record_length(set.data);
        if (set.current == 0 || !set.records.count(set.current)) {
            ASSERT_FALSE(record) << where();
            ASSERT_EQ(length, 0) << where();
            return;
        }
        ASSERT_EQ(record, set.records[set.current]) << where();
        ASSERT_EQ(length, int(set.records[set.current].size())) << where();
    }

    // The engine must accept a position without a record and an image that differs from the stored
    // one. Position 0 clears the current record, after which next and previous answer
    // no_current_record.
    void set_current(ModelSet& set)
    {
        Position position = random_position(set);
        std::string image = random_record(set);
        if (set.records.count(position) && chance(70))
            image = set.records[position];
        if (chance(10))
            position = 0;
        ASSERT_EQ(engine_.set_current_record(set.data, position, image), 0) << where();
        set.make_current(position, image);
    }

    // ---- keys on their own ----

    void key_operation(ModelSet& set)
    {
        const int number = pick(int(set.indexes.size()));
        ModelIndex& index = set.indexes[std::size_t(number)];
        const int file = set.data + 1 + number;
        const std::string key = random_key(set, index);
        const Position position = random_position(set);
        // Compares a found key and keeps the model's walk in step: a hit moves it and a miss
        // clears it. No value and end() both mean that nothing was found.
        const auto expect_key = [&](const isam::FoundKey& found,
                                    std::optional<std::map<std::string, Position>::iterator> at) {
            if (at && *at != index.keys.end()) {
                index.walk = (*at)->first;
                ASSERT_EQ(found.position, (*at)->second) << where();
                ASSERT_EQ(found.key, (*at)->first) << where();
            } else {
                index.walk.reset();
                ASSERT_EQ(found.position, 0u) << where();
            }
        };
        switch (pick(11)) {
        case 0: { // add a key; unique-index keys that records use are left to the records
            // Ids are made without the letter z, so a unique key starting with it cannot take a
            // key that a record will need. With duplicates the key is used as it is and may match
            // an existing entry.
            std::string entry = index.entry(key, position);
            if (!index.duplicates && !entry.empty())
                entry[0] = 'z', entry = index.entry(entry, position);
            const int expected = index.keys.count(entry) ? code::key_exists : code::ok;
            ASSERT_EQ(engine_.add_key(file, entry, position), expected) << where();
            ASSERT_EQ(engine_.state().uerr_cod, expected) << where();
            if (expected == code::ok)
                index.keys[entry] = position;
            break;
        }
        case 1: { // delete a key, only where a rebuild cannot be upset by it
            std::string entry = index.entry(key, position);
            // Taking away a record's unique key would let a second record in with the same id, and
            // a rebuild would then meet both. So only keys starting with z are tried here. With
            // duplicates the suffix keeps keys apart and any entry may go.
            if (!index.duplicates && chance(70)) {
                auto stray = std::find_if(index.keys.begin(), index.keys.end(),
                    [](const auto& k) { return k.first[0] == 'z'; });
                if (stray == index.keys.end())
                    break;
                entry = stray->first;
            } else if (!index.duplicates) {
                entry[0] = 'z';
            }
            // Half the time the real owner is named if the key exists. A wrong owner gives
            // key_of_other_record on a unique index only; with duplicates the owner is part of the
            // key, so a wrong one is simply not found.
            Position owner = position;
            if (chance(50) && index.keys.count(entry))
                owner = index.keys[entry];
            entry = index.entry(entry, owner);
            int expected = code::ok;
            if (!index.keys.count(entry))
                expected = code::key_not_found;
            else if (index.keys[entry] != owner)
                expected = code::key_of_other_record;
            ASSERT_EQ(engine_.delete_key(file, entry, owner), expected) << where();
            ASSERT_EQ(engine_.state().uerr_cod, expected) << where();
            if (expected == code::ok)
                index.keys.erase(entry);
            break;
        }
        case 2: {
            const std::string search = index.search(key);
            const auto at = index.keys.find(search);
            const Position found = engine_.find_key(file, key);
            expect_key({found, found ? search : std::string()},
                at == index.keys.end() ? std::nullopt : std::optional(at));
            break;
        }
        case 3:
            expect_key(engine_.first_key(file), index.keys.begin());
            break;
        case 4:
            expect_key(
                engine_.key_at_or_after(file, key), index.keys.lower_bound(index.search(key)));
            break;
        case 5:
            expect_key(engine_.key_after(file, key), index.keys.upper_bound(index.search(key)));
            break;
        case 6: {
            // The walk goes on from the last key by value, even if that key has since been
            // deleted. Running off the end clears the place, so the call after that must answer
            // no_current_record.
            const isam::FoundKey found = engine_.next_key(file);
            if (!index.walk) {
                ASSERT_EQ(found.position, 0u) << where();
                ASSERT_EQ(engine_.state().uerr_cod, code::no_current_record) << where();
                break;
            }
            expect_key(found, index.keys.upper_bound(*index.walk));
            break;
        }
        case 7: {
            const int percent = pick(101);
            const isam::FoundKey found = engine_.key_at_percent(file, percent);
            const long total = long(index.keys.size());
            if (total == 0) {
                expect_key(found, std::nullopt);
                break;
            }
            auto at = index.keys.begin();
            // Integer division picks the entry and the last one is the limit: of 7 keys, 50
            // percent gives 350 / 100 = 3, the fourth key, and 100 percent gives 7, cut to 6.
            std::advance(at, std::min(total - 1, percent * total / 100));
            expect_key(found, at);
            break;
        }
        case 8: {
            const isam::FoundKey found = engine_.current_key(file);
            if (set.current == 0) {
                ASSERT_EQ(engine_.state().uerr_cod, code::no_current_record) << where();
                break;
            }
            // The key must come from the current image, whether or not the index holds such an
            // entry.
            ASSERT_EQ(found.key, index.key_of(set.image, set.current)) << where();
            break;
        }
        case 9: {
            std::string low = index.search(key);
            std::string high = index.search(random_key(set, index));
            // The engine gets the bounds before they are swapped, so it has to take them in either
            // order. Both ends are included in the count.
            const long counted = engine_.count_range(file, low, high);
            if (high < low)
                std::swap(low, high);
            long expected = 0;
            for (auto at = index.keys.lower_bound(low); at != index.keys.end() && at->first <= high;
                 ++at)
                ++expected;
            ASSERT_EQ(counted, expected) << where();
            break;
        }
        case 10:
            // An index counts its entries, with or without a record, so its count can differ from
            // that of the data file.
            ASSERT_EQ(engine_.count_entries(file), long(index.keys.size())) << where();
            ASSERT_EQ(engine_.count_entries(set.data), long(set.records.size())) << where();
            break;
        }
    }

    // ---- lock, reopen, rebuild ----

    void toggle_lock()
    {
        if (lock_held_ && chance(20)) {
            ASSERT_EQ(engine_.write_lock(isam::write_lock_take), code::lock_held) << where();
            return;
        }
        ASSERT_EQ(
            engine_.write_lock(lock_held_ ? isam::write_lock_release : isam::write_lock_take), 0)
            << where();
        lock_held_ = !lock_held_;
    }

    // Entries without a record must survive this, unlike a rebuild. It can also happen while the
    // write lock is held.
    void reopen(ModelSet& set)
    {
        ASSERT_EQ(engine_.close_file_set(set.def), 0) << where();
        ASSERT_EQ(engine_.open_file_set(set.def), 0) << where();
        set.forget_places();
    }

    // The set is closed for the rebuild and opened again afterwards, so places are lost as in
    // reopen.
    void rebuild(ModelSet& set)
    {
        ASSERT_EQ(engine_.close_file_set(set.def), 0) << where();
        ASSERT_EQ(engine_.rebuild_file_set(set.def), 0) << where();
        ASSERT_EQ(engine_.open_file_set(set.def), 0) << where();
        set.forget_places();
        set.rebuild_indexes();
    }

    // Walks the data file and then each index from end to end. This moves the engine's places
    // without telling the model, so it may only come last. A walk that stops early shows up as
    // missing entries.
    void compare_everything(ModelSet& set)
    {
        std::map<Position, std::string> records;
        std::string buffer(set.record_length(), '\0');
        for (int rc = engine_.read_first(set.data, buffer); rc == 0;
             rc = engine_.read_next(set.data, buffer)) {
            const Position position = engine_.current_position(set.data);
            records[position] = set.variable ? *engine_.read_variable_record(set.data) : buffer;
        }
        EXPECT_EQ(records, set.records);
        for (std::size_t i = 0; i < set.indexes.size(); ++i) {
            std::map<std::string, Position> keys;
            const int file = set.data + 1 + int(i);
            for (isam::FoundKey key = engine_.first_key(file); key.position != 0;
                 key = engine_.next_key(file))
                keys[key.key] = key.position;
            EXPECT_EQ(keys, set.indexes[i].keys) << "index " << i;
        }
    }

    std::mt19937 rng_;
    isam::Engine engine_;
    std::vector<ModelSet> sets_;
    // Mirrors the engine's lock so that toggle_lock knows which answer to expect.
    bool lock_held_ = false;
    int step_ = 0;
};

TEST(IsamDifferential, RandomOperationsAgreeWithTheModel)
{
    for (const unsigned seed : {1u, 2u, 3u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        // Declared before the engine's owner, so the engine is destroyed first and the directory
        // outlasts it. Each seed starts with empty sets.
        TempDir dir;
        Differential test(dir, seed);
        test.create();
        test.run(3000);
        if (HasFatalFailure())
            return;
    }
}

} // namespace
