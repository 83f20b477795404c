// IMap: the system's ordered map from a key word to a payload word, kept in key order by the
// compare callback of a template. A map is only ever made by copying a template (IMapDup);
// the map then stores copies made by the template's callbacks and frees them itself.
// Entries never move in memory while others come and go, so element and payload pointers
// stay valid until their own entry is removed.
//
//   const IMap names = {.key_dup = string_word_dup, .key_free = string_word_free,
//                       .compare = string_word_compare};
//   IMapPtr map(IMapDup(&names));
//   IMapSet(map.get(), "ab", record);
//
// Maps of maps: an outer template with payload_dup = imap_payload_dup, payload_free =
// imap_payload_free and default_payload = &inner_template; IMapSet2 and friends address
// them by two keys.
#pragma once

#include "base/word_callbacks.h"

#include <memory>

// One entry as callers see it: valid until the entry is removed.
struct IMapElement {
    void* key;
    void* payload;
};

struct IMapNode;
struct IMapTree;
struct IMapTreeDeleter {
    void operator()(IMapTree* tree) const;
};

// A template (the six callback and default fields set, tree null) or a live map made by
// IMapDup. key_dup and compare must be set; the other callbacks may be null.
struct IMap {
    WordDup key_dup = nullptr;
    WordFree key_free = nullptr;
    WordCompare compare = nullptr;
    // Applied to every non-zero payload the map stores; null stores the word itself.
    WordDup payload_dup = nullptr;
    // Run on every non-zero stored payload when its entry goes or it is replaced.
    WordFree payload_free = nullptr;
    // Stored (through payload_dup) when an entry is set without a payload.
    const void* default_payload = nullptr;
    // The entries, count and current element of a live map; null in a template. Reached
    // only through the functions below.
    std::unique_ptr<IMapTree, IMapTreeDeleter> tree = nullptr;

    // Frees the entries through the callbacks.
    ~IMap();
};

// A walk held by the caller; independent of other walks and of the map's current element.
// It stays usable while its current entry exists.
struct IMapIterator {
    const IMap* map = nullptr;
    IMapNode* node = nullptr; // null at the end
    void* key = nullptr;
    void* payload = nullptr;
};

// A new map with the template's callbacks and default payload. A live map as template is
// copied entry by entry (keys through key_dup, non-zero payloads through payload_dup).
// Null for a null template or when memory runs out. Free it with IMapFree.
IMap* IMapDup(const IMap* map_template);

// Inserts the key or updates its entry; returns the payload now stored under it. A zero
// payload means the default payload. An existing non-zero payload is replaced only when
// payload_free is set (it is freed first); otherwise it stays and the new one is ignored.
void* IMapSet(IMap* map, const void* key, void* payload);
// Payload stored under the key; 0 when absent.
void* IMapGet(const IMap* map, const void* key);
// Removes the entry, freeing its key and payload; nothing when absent.
void IMapDelete(IMap* map, const void* key);
// Moves the payload (the same word) from the old key to the new one, only when both keys
// are non-zero, they compare unequal, the new key is absent and the old one present.
void IMapRename(IMap* map, const void* old_key, const void* new_key);
// Removes every entry; count 0, no current element.
void IMapClear(IMap* map);
// Clears and frees a map made by IMapDup. Templates are left alone.
void IMapFree(IMap* map);
// Number of entries; -1 for a null map.
int IMapCount(const IMap* map);
// 0-based position of the key in key order; -1 when absent or map or key is null. Walks
// from the smallest key.
int IMapPos(const IMap* map, const void* key);

// Points the iterator at the smallest entry and returns its payload (0 for an empty map,
// and also for an entry whose payload is 0). A null iterator returns 0.
void* IMapFirst(IMapIterator* iterator, const IMap* map);
// As IMapFirst, at the first entry whose key is greater than or equal to the key.
void* IMapGTE(IMapIterator* iterator, const IMap* map, const void* key);
// Moves to the next entry in key order and returns its payload; 0 at the end.
void* IMapNext(IMapIterator* iterator);

// The map's own cursor: set only by IMapSetCurrent, IMapElementFirst and IMapElementNext;
// cleared when its entry is removed.
void IMapSetCurrent(IMap* map, const void* key);
void* IMapKeyCurrent(const IMap* map);
void* IMapPayloadCurrent(const IMap* map);
IMapElement* IMapElementFirst(IMap* map);
// 0 at the end and on every later call.
IMapElement* IMapElementNext(IMap* map);
IMapElement* IMapElementCurrent(const IMap* map);
// The element at position n in key order (walks n steps); 0 when n < 0 or n >= count.
IMapElement* IMapElementN(const IMap* map, int n);

// Maps of maps: the inner map under key1 is made from the outer map's default payload on
// first IMapSet2. The others apply the one-level function to IMapGet(map, key1); an
// absent key1 gives 0, nothing, nothing, -1 and -1.
void* IMapSet2(IMap* map, const void* key1, const void* key2, void* payload);
void* IMapGet2(const IMap* map, const void* key1, const void* key2);
void IMapDelete2(IMap* map, const void* key1, const void* key2);
void IMapRename2(IMap* map, const void* key1, const void* old_key, const void* new_key);
int IMapPos2(const IMap* map, const void* key1, const void* key2);
int IMapCount2(const IMap* map, const void* key1);

// Payload callbacks for maps of maps: copy an inner map (IMapDup) / free it (IMapFree).
void* imap_payload_dup(const void* inner_map);
void imap_payload_free(void* inner_map);

// Owning handle: IMapPtr map(IMapDup(&my_template));
struct IMapDeleter {
    void operator()(IMap* map) const { IMapFree(map); }
};
using IMapPtr = std::unique_ptr<IMap, IMapDeleter>;
