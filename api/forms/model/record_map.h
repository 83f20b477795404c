// The named collections of the form model: typed views over IMap. A RecordMap owns its
// records: it stores a copy of what it is given (made by the record's copy constructor), frees
// a record when its entry goes or is replaced, and copying the map copies every record, so a
// form type copies its groups, which copy their fields, and so on. A RecordIndex only points
// at records that live elsewhere. Records never move while they are stored, so pointers to
// them stay valid until their own entry is removed.
//
//   RecordMap<DataGroup> groups;                 // names in byte order
//   DataGroup* stored = groups.set("G1", group);
//   RecordIndex<DataGroup> instances(KeyOrder::wildcard);
//
// The wildcard order is not transitive, so what a lookup finds depends on the tree's shape;
// IMap builds that shape the same way every time, and a copied map keeps it.
#pragma once

#include "base/imap.h"

#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

enum class KeyOrder {
    text, // byte order (strcmp)
    wildcard, // dotted names where a "*" part matches any one part
    numeric, // leading integers first, then byte order
};

// Both keys are walked together; a "*" in either is passed over while the other key skips to
// its next "." (or its end); equal characters advance both; at the first other difference,
// or when a key ends, the result is the byte order of the two remainders.
int wildcard_key_compare(const char* a, const char* b);
// The keys' leading integers (as C's atoi reads them) decide; equal integers fall back to
// byte order.
int numeric_key_compare(const char* a, const char* b);

// The same as IMap compare callbacks on NUL-terminated texts.
int wildcard_word_compare(const void* a, const void* b);
int numeric_word_compare(const void* a, const void* b);

// The compare callback of an IMap in that order.
WordCompare key_compare_callback(KeyOrder order);

namespace record_map_detail {

template <class Record> void* copy_record(const void* record)
{
    return std::make_unique<Record>(*static_cast<const Record*>(record)).release();
}

template <class Record> void free_record(void* record)
{
    std::unique_ptr<Record> owned(static_cast<Record*>(record));
}

inline IMap* make_map(KeyOrder order, WordDup payload_dup, WordFree payload_free)
{
    const IMap map_template {.key_dup = string_word_dup,
        .key_free = string_word_free,
        .compare = key_compare_callback(order),
        .payload_dup = payload_dup,
        .payload_free = payload_free};
    IMap* map = IMapDup(&map_template);
    if (!map)
        throw std::bad_alloc();
    return map;
}

inline IMap* copy_map(const IMap* source)
{
    IMap* map = IMapDup(source);
    if (!map)
        throw std::bad_alloc();
    return map;
}

// Walks the entries of a map in key order.
template <class Record> class Iterator {
public:
    Iterator() = default;
    explicit Iterator(const IMap* map) { IMapFirst(&walk_, map); }

    Record& operator*() const { return *static_cast<Record*>(walk_.payload); }
    Record* operator->() const { return static_cast<Record*>(walk_.payload); }
    const char* key() const { return static_cast<const char*>(walk_.key); }
    Iterator& operator++()
    {
        IMapNext(&walk_);
        return *this;
    }
    bool operator==(const Iterator& other) const { return walk_.node == other.walk_.node; }

private:
    IMapIterator walk_ {};
};

// What RecordMap and RecordIndex share: the map, its keys and positions.
template <class Record> class MapBase {
public:
    int size() const { return IMapCount(map_.get()); }
    bool empty() const { return size() == 0; }
    // 0-based position of the key in key order; -1 when absent.
    int position(std::string_view key) const
    {
        return IMapPos(map_.get(), std::string(key).c_str());
    }
    Record* get(std::string_view key) const
    {
        return static_cast<Record*>(IMapGet(map_.get(), std::string(key).c_str()));
    }
    // The record at position n in key order; null when out of range.
    Record* at(int n) const
    {
        IMapElement* element = IMapElementN(map_.get(), n);
        return element ? static_cast<Record*>(element->payload) : nullptr;
    }
    // The stored key at position n (it may differ from the looked-up text under the
    // wildcard order); null when out of range.
    const char* key_at(int n) const
    {
        IMapElement* element = IMapElementN(map_.get(), n);
        return element ? static_cast<const char*>(element->key) : nullptr;
    }
    void erase(std::string_view key) { IMapDelete(map_.get(), std::string(key).c_str()); }
    // Moves the entry to the new key when the old key is present, the new one absent and the
    // two differ; otherwise nothing changes.
    void rename(std::string_view old_key, std::string_view new_key)
    {
        IMapRename(map_.get(), std::string(old_key).c_str(), std::string(new_key).c_str());
    }
    void clear() { IMapClear(map_.get()); }

    Iterator<Record> begin() const { return Iterator<Record>(map_.get()); }
    Iterator<Record> end() const { return Iterator<Record>(); }

    // The IMap itself, for module iterators and callers that hand maps to IMap functions.
    IMap* imap() const { return map_.get(); }

protected:
    MapBase(IMap* map)
        : map_(map)
    {
    }
    IMapPtr map_;
};

} // namespace record_map_detail

template <class Record> class RecordMap : public record_map_detail::MapBase<Record> {
    using Base = record_map_detail::MapBase<Record>;

public:
    RecordMap()
        : RecordMap(KeyOrder::text)
    {
    }
    explicit RecordMap(KeyOrder order)
        : Base(record_map_detail::make_map(order, &record_map_detail::copy_record<Record>,
            &record_map_detail::free_record<Record>))
    {
    }
    RecordMap(const RecordMap& other)
        : Base(record_map_detail::copy_map(other.imap()))
    {
    }
    RecordMap& operator=(const RecordMap& other)
    {
        if (this != &other)
            this->map_.reset(record_map_detail::copy_map(other.imap()));
        return *this;
    }

    // Stores a copy of the record under the key; a record already there (under an equal key)
    // is freed with everything under it. Returns the stored record.
    Record* set(std::string_view key, const Record& record)
    {
        const std::string key_text(key);
        // Replacing a record by itself: copy it before the old one is freed.
        if (IMapGet(this->imap(), key_text.c_str()) == &record) {
            const Record copy(record);
            return static_cast<Record*>(
                IMapSet(this->imap(), key_text.c_str(), const_cast<Record*>(&copy)));
        }
        return static_cast<Record*>(
            IMapSet(this->imap(), key_text.c_str(), const_cast<Record*>(&record)));
    }
};

template <class Record> class RecordIndex : public record_map_detail::MapBase<Record> {
    using Base = record_map_detail::MapBase<Record>;

public:
    RecordIndex()
        : RecordIndex(KeyOrder::text)
    {
    }
    explicit RecordIndex(KeyOrder order)
        : Base(record_map_detail::make_map(order, nullptr, nullptr))
    {
    }
    RecordIndex(const RecordIndex& other)
        : Base(record_map_detail::copy_map(other.imap()))
    {
    }
    RecordIndex& operator=(const RecordIndex& other)
    {
        if (this != &other)
            this->map_.reset(record_map_detail::copy_map(other.imap()));
        return *this;
    }

    // Enters the record under the key. As with every IMap that cannot free its payloads, an
    // entry already present under an equal key keeps the record it points at.
    Record* set(std::string_view key, Record* record)
    {
        return static_cast<Record*>(IMapSet(this->imap(), std::string(key).c_str(), record));
    }
    // Removes every entry that points at the record.
    void erase_record(const Record* record)
    {
        std::vector<std::string> keys;
        for (auto it = this->begin(); it != this->end(); ++it) {
            if (&*it == record)
                keys.emplace_back(it.key());
        }
        for (const std::string& key : keys)
            IMapDelete(this->imap(), key.c_str());
    }
};
