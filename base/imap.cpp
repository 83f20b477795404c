/*
 * An ordered map from untyped keys to untyped payloads, kept as a red-black tree; comparing,
 * duplicating and freeing go through function pointers held in the map. A sentinel, nil(), stands
 * for each missing child, and a holder node sits above the root, so rotations and splices need no
 * special case at either end. Returned keys and payloads are the stored pointers, not copies. A
 * map without a tree is a template: IMapDup makes a live map from it, while lookups find it empty.
 * The functions ending in 2 work on a map whose payloads are maps.
 */
#include "base/imap.h"

#include "base/imap_tree.h"

#include <new>

void IMapTreeDeleter::operator()(IMapTree* tree) const
{
    std::unique_ptr<IMapTree> owned(tree);
}

namespace {

// Null both for a null map and for a template, so one test at the top of a public function covers
// the two.
IMapTree* live_tree(const IMap* map)
{
    return map ? map->tree.get() : nullptr;
}

// Nodes are linked by raw pointers, so ownership leaves the smart pointer here and destroy_node
// takes it back.
IMapNode* make_node()
{
    return std::make_unique<IMapNode>().release();
}

void destroy_node(IMapNode* node)
{
    std::unique_ptr<IMapNode> owned(node);
}

// Without a free function the key or payload is left alone. The element's pointers are not reset,
// so its node has to be destroyed next.
void free_entry(const IMap& map, IMapElement& element)
{
    if (element.key && map.key_free)
        map.key_free(element.key);
    if (element.payload && map.payload_free)
        map.payload_free(element.payload);
}

void* stored_payload(const IMap& map, const void* value)
{
    // A null value is stored as null and never reaches payload_dup.
    if (value && map.payload_dup)
        return map.payload_dup(value);
    // Without payload_dup the map stores the caller's word as it stands.
    return const_cast<void*>(value);
}

// Searches the tree with one compare per level: compare(node key, key).
IMapNode* find_node(const IMap& map, IMapTree& tree, const void* key)
{
    IMapNode* node = tree.root();
    // The end of a path is nil(), not a null pointer. A positive compare means the node's key is
    // the greater one, so the search goes to the smaller side.
    while (node != tree.nil()) {
        const int order = map.compare(node->element.key, key);
        if (order == 0)
            return node;
        node = order > 0 ? node->smaller : node->larger;
    }
    return nullptr;
}

// Expects a real node; callers rule out nil() first.
IMapNode* smallest_below(IMapTree& tree, IMapNode* node)
{
    while (node->smaller != tree.nil())
        node = node->smaller;
    return node;
}

IMapNode* first_node(IMapTree& tree)
{
    return tree.root() == tree.nil() ? nullptr : smallest_below(tree, tree.root());
}

// Next node in key order, null after the largest. The root is the holder's smaller child,
// so climbing out of the largest node's path ends at the holder.
IMapNode* successor(IMapTree& tree, IMapNode* node)
{
    if (node->larger != tree.nil())
        return smallest_below(tree, node->larger);
    IMapNode* parent = node->parent;
    while (node == parent->larger) {
        node = parent;
        parent = parent->parent;
    }
    return parent == &tree.holder ? nullptr : parent;
}

// old_child has to be a child of parent, since whatever is not the smaller child is taken for the
// larger. For the root, parent is the holder.
void replace_child(IMapNode* parent, IMapNode* old_child, IMapNode* new_child)
{
    if (parent->smaller == old_child)
        parent->smaller = new_child;
    else
        parent->larger = new_child;
}

// Lifts node's larger child into node's place and hangs node below it on the smaller side. The
// subtree between the two keys changes parents, so the key order stays as it was. The larger child
// must not be nil().
void rotate_left(IMapTree& tree, IMapNode* node)
{
    IMapNode* up = node->larger;
    node->larger = up->smaller;
    // The sentinel's parent link must not be touched here: delete_fixup may be working on the
    // sentinel itself and climbs by that link.
    if (up->smaller != tree.nil())
        up->smaller->parent = node;
    up->parent = node->parent;
    replace_child(node->parent, node, up);
    up->smaller = node;
    node->parent = up;
}

// The mirror of rotate_left; the smaller child must not be nil().
void rotate_right(IMapTree& tree, IMapNode* node)
{
    IMapNode* up = node->smaller;
    node->smaller = up->larger;
    if (up->larger != tree.nil())
        up->larger->parent = node;
    up->parent = node->parent;
    replace_child(node->parent, node, up);
    up->larger = node;
    node->parent = up;
}

// The holder is black, so the loop stops at the root.
void insert_fixup(IMapTree& tree, IMapNode* node)
{
    while (node->parent->red) {
        IMapNode* parent = node->parent;
        // A red parent is never the root, which is kept black, so there is a real grandparent.
        IMapNode* grand = parent->parent;
        if (parent == grand->smaller) {
            IMapNode* uncle = grand->larger;
            // With a red uncle the black of grand is handed down to both its children. Black
            // counts stay equal, but grand is now red and may clash with its own parent, so the
            // check repeats two levels up.
            if (uncle->red) {
                parent->red = uncle->red = false;
                grand->red = true;
                node = grand;
                continue;
            }
            // A node on the inner side is first turned to the outside; rotating grand straight
            // away would leave the two reds adjacent. node and parent swap roles, and the
            // recolouring and rotation below then end the loop.
            if (node == parent->larger) {
                node = parent;
                rotate_left(tree, node);
                parent = node->parent;
            }
            parent->red = false;
            grand->red = true;
            rotate_right(tree, grand);
        } else {
            // The same cases as above with smaller and larger exchanged.
            IMapNode* uncle = grand->smaller;
            if (uncle->red) {
                parent->red = uncle->red = false;
                grand->red = true;
                node = grand;
                continue;
            }
            if (node == parent->smaller) {
                node = parent;
                rotate_right(tree, node);
                parent = node->parent;
            }
            parent->red = false;
            grand->red = true;
            rotate_left(tree, grand);
        }
    }
    // Recolouring may have reached the root. Making it black adds one to every path alike, so the
    // paths stay equal.
    tree.root()->red = false;
}

// Hangs a new node as a red leaf under parent, on the side that the last compare of the
// search chose (order = compare(parent key, key), never 0 here), and rebalances.
IMapNode* attach_node(IMapTree& tree, IMapNode* parent, int order, std::unique_ptr<IMapNode> owned)
{
    IMapNode* node = owned.release();
    // A red leaf adds no black to its path, so the only rule it can break is that of two reds in a
    // row.
    node->red = true;
    node->smaller = node->larger = tree.nil();
    node->parent = parent;
    // The root always hangs on the holder's smaller side, whatever order says; for an empty tree
    // find_place leaves order at 0.
    if (parent == &tree.holder)
        parent->smaller = node;
    else if (order < 0)
        parent->larger = node;
    else
        parent->smaller = node;
    ++tree.count;
    insert_fixup(tree, node);
    // Rotations relink nodes without moving entries, so node still holds the new entry.
    return node;
}

// The outcome of a search: either the node with an equal key, or the parent and side where a new
// node belongs. It holds only until the tree changes.
struct InsertPlace {
    IMapNode* found = nullptr;
    IMapNode* parent = nullptr;
    int order = 0;
};

InsertPlace find_place(const IMap& map, IMapTree& tree, const void* key)
{
    InsertPlace place {nullptr, &tree.holder, 0};
    IMapNode* node = tree.root();
    while (node != tree.nil()) {
        place.parent = node;
        place.order = map.compare(node->element.key, key);
        if (place.order == 0) {
            place.found = node;
            return place;
        }
        node = place.order > 0 ? node->smaller : node->larger;
    }
    return place;
}

// Expects every path through node to be one black short. The loop repairs this or passes it up to
// the parent, until it meets a red node, which can simply be blackened, or the root, where the
// lack is the same for all paths. node may be the sentinel, whose parent unlink_node has set.
void delete_fixup(IMapTree& tree, IMapNode* node)
{
    while (node != tree.root() && !node->red) {
        IMapNode* parent = node->parent;
        if (node == parent->smaller) {
            IMapNode* sibling = parent->larger;
            // A red sibling is rotated above the parent, so that the cases below can count on a
            // black one.
            if (sibling->red) {
                sibling->red = false;
                parent->red = true;
                rotate_left(tree, parent);
                sibling = parent->larger;
            }
            // Reddening the sibling makes its side one black short as well; the whole subtree of
            // parent now lacks one, so the work goes on there.
            if (!sibling->smaller->red && !sibling->larger->red) {
                sibling->red = true;
                node = parent;
                continue;
            }
            // Only the near nephew is red. The rotation puts a red node on the far side, which the
            // last step needs.
            if (!sibling->larger->red) {
                sibling->smaller->red = false;
                sibling->red = true;
                rotate_right(tree, sibling);
                sibling = parent->larger;
            }
            // The sibling takes over the parent's place and colour, the parent becomes the black
            // that node's side lacked, and the far nephew makes up for the sibling's on the other
            // side. Setting node to the root ends the loop.
            sibling->red = parent->red;
            parent->red = false;
            sibling->larger->red = false;
            rotate_left(tree, parent);
            node = tree.root();
        } else {
            // The same cases as above with smaller and larger exchanged.
            IMapNode* sibling = parent->smaller;
            if (sibling->red) {
                sibling->red = false;
                parent->red = true;
                rotate_right(tree, parent);
                sibling = parent->smaller;
            }
            if (!sibling->larger->red && !sibling->smaller->red) {
                sibling->red = true;
                node = parent;
                continue;
            }
            if (!sibling->smaller->red) {
                sibling->larger->red = false;
                sibling->red = true;
                rotate_left(tree, sibling);
                sibling = parent->smaller;
            }
            sibling->red = parent->red;
            parent->red = false;
            sibling->smaller->red = false;
            rotate_right(tree, parent);
            node = tree.root();
        }
    }
    node->red = false;
}

// Unlinks the node from the tree by successor splicing: when it has two children its
// in-order successor takes its place (position, links and colour) rather than its entry,
// so no other entry moves in memory. The caller frees the entry and the node.
void unlink_node(IMapTree& tree, IMapNode* removed)
{
    IMapNode* spliced = removed->smaller == tree.nil() || removed->larger == tree.nil()
        ? removed
        : smallest_below(tree, removed->larger);
    // spliced has at most one real child, as a successor has nothing on its smaller side. child
    // may therefore be nil().
    IMapNode* child = spliced->smaller != tree.nil() ? spliced->smaller : spliced->larger;
    // The sentinel's parent link is scratch for the fix-up; each map has its own sentinel.
    child->parent = spliced->parent;
    replace_child(spliced->parent, spliced, child);
    // Taking out a red node changes no black count, so only a black one calls for repair.
    if (!spliced->red)
        delete_fixup(tree, child);
    // This comes after the fix-up, which may have rotated or recoloured around removed; the links
    // and colour taken over here are the final ones.
    if (spliced != removed) {
        spliced->smaller = removed->smaller;
        spliced->larger = removed->larger;
        spliced->parent = removed->parent;
        spliced->red = removed->red;
        if (spliced->smaller != tree.nil())
            spliced->smaller->parent = spliced;
        if (spliced->larger != tree.nil())
            spliced->larger->parent = spliced;
        replace_child(removed->parent, removed, spliced);
    }
    tree.nil()->parent = tree.nil();
    --tree.count;
    // Only the map's own current entry is looked after. An IMapIterator standing on the removed
    // node must not be advanced any more.
    if (tree.current == removed)
        tree.current = nullptr;
}

void free_subtree(const IMap& map, IMapTree& tree, IMapNode* node)
{
    if (node == tree.nil())
        return;
    // Both children go before the node, whose links are needed to reach them. The recursion is
    // only as deep as the balanced tree.
    free_subtree(map, tree, node->smaller);
    free_subtree(map, tree, node->larger);
    free_entry(map, node->element);
    destroy_node(node);
}

// Pre-order copy keeping the source's shape and colours; each node is linked before its
// children are copied, so a copy cut short by an exception is still a tree IMapFree frees.
void copy_subtree(
    IMap& target, IMapNode*& slot, IMapNode* parent, IMapTree& source, const IMapNode* from)
{
    IMapTree& tree = *target.tree;
    if (from == source.nil())
        return;
    IMapNode* node = make_node();
    node->red = from->red;
    node->smaller = node->larger = tree.nil();
    node->parent = parent;
    // slot is a reference to the child link in the parent, or in the holder for the root, so this
    // assignment hangs the node into the tree.
    slot = node;
    ++tree.count;
    node->element.key = target.key_dup(from->element.key);
    node->element.payload = stored_payload(target, from->element.payload);
    copy_subtree(target, node->smaller, node, source, from->smaller);
    copy_subtree(target, node->larger, node, source, from->larger);
}

// Takes the key and payload pointers as they are now; a later IMapSet on the same key does not
// show up here. A null result means either the end or an entry with a null payload, and the
// iterator's node tells the two apart.
void* point_iterator(IMapIterator* iterator, const IMap* map, IMapNode* node)
{
    iterator->map = map;
    iterator->node = node;
    iterator->key = node ? node->element.key : nullptr;
    iterator->payload = node ? node->element.payload : nullptr;
    return iterator->payload;
}

// Null when key1 is absent, which the one-level functions accept as a null map: IMapGet2 then
// gives null, IMapCount2 and IMapPos2 give -1.
IMap* inner_map(const IMap* map, const void* key1)
{
    return static_cast<IMap*>(IMapGet(map, key1));
}

} // namespace

IMap::~IMap()
{
    // Runs before the tree member is destroyed, while the nodes can still be reached and the free
    // functions are still in the map.
    IMapClear(this);
}

IMap* IMapDup(const IMap* map_template)
{
    if (!map_template)
        return nullptr;
    std::unique_ptr<IMap> map;
    // Only these allocations turn into a null result. An exception while entries are copied goes
    // on to the caller, and map frees what was copied so far.
    try {
        map = std::make_unique<IMap>();
        map->tree.reset(std::make_unique<IMapTree>().release());
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    // Set before the entries are copied, because copy_subtree duplicates through these functions
    // and a broken-off copy is freed through them.
    map->key_dup = map_template->key_dup;
    map->key_free = map_template->key_free;
    map->compare = map_template->compare;
    map->payload_dup = map_template->payload_dup;
    map->payload_free = map_template->payload_free;
    map->default_payload = map_template->default_payload;
    if (IMapTree* source = live_tree(map_template))
        copy_subtree(*map, map->tree->holder.smaller, &map->tree->holder, *source, source->root());
    return map.release();
}

void* IMapSet(IMap* map, const void* key, void* payload)
{
    IMapTree* tree = live_tree(map);
    if (!tree)
        return nullptr;
    const InsertPlace place = find_place(*map, *tree, key);
    if (IMapNode* node = place.found) {
        void*& stored = node->element.payload;
        // A null payload leaves a stored one in place, which IMapSet2 relies on to fetch an inner
        // map. The old payload is freed before the new one is duplicated, so payload must not
        // point into it.
        if (payload && stored && map->payload_free) {
            map->payload_free(stored);
            stored = nullptr;
        }
        // For an existing key the default only fills an entry that has no payload.
        const void* value = payload ? payload : map->default_payload;
        if (value && !stored)
            stored = stored_payload(*map, value);
        return stored;
    }
    // The smart pointer keeps the node while the duplicating functions run; the tree learns of it
    // only once it is complete.
    auto node = std::make_unique<IMapNode>();
    node->element.key = map->key_dup(key);
    node->element.payload = stored_payload(*map, payload ? payload : map->default_payload);
    return attach_node(*tree, place.parent, place.order, std::move(node))->element.payload;
}

void* IMapGet(const IMap* map, const void* key)
{
    IMapTree* tree = live_tree(map);
    if (!tree)
        return nullptr;
    IMapNode* node = find_node(*map, *tree, key);
    return node ? node->element.payload : nullptr;
}

void IMapDelete(IMap* map, const void* key)
{
    IMapTree* tree = live_tree(map);
    if (!tree)
        return;
    IMapNode* node = find_node(*map, *tree, key);
    if (!node)
        return;
    // Unlinked first, so a free function that looks at the map no longer finds the entry.
    unlink_node(*tree, node);
    free_entry(*map, node->element);
    destroy_node(node);
}

void IMapRename(IMap* map, const void* old_key, const void* new_key)
{
    IMapTree* tree = live_tree(map);
    if (!tree || !old_key || !new_key || map->compare(old_key, new_key) == 0)
        return;
    // A new key that is already in use cancels the rename; both entries stay.
    if (find_node(*map, *tree, new_key))
        return;
    IMapNode* node = find_node(*map, *tree, old_key);
    if (!node)
        return;
    // The new node and key are made while the tree is still untouched, so an exception here leaves
    // the map as it was. The payload pointer moves across without being duplicated or freed.
    auto moved = std::make_unique<IMapNode>();
    moved->element = {map->key_dup(new_key), node->element.payload};
    unlink_node(*tree, node);
    // Only the old key is freed, as the payload now belongs to moved. new_key is compared again
    // below, so it must not point into the old key.
    if (node->element.key && map->key_free)
        map->key_free(node->element.key);
    destroy_node(node);
    // The removal may have rotated the tree, so the new key's place is searched again.
    const InsertPlace place = find_place(*map, *tree, new_key);
    attach_node(*tree, place.parent, place.order, std::move(moved));
}

void IMapClear(IMap* map)
{
    IMapTree* tree = live_tree(map);
    if (!tree)
        return;
    IMapNode* root = tree->root();
    // Detach first, so callbacks that look at the map see it empty.
    tree->holder.smaller = tree->nil();
    tree->count = 0;
    tree->current = nullptr;
    free_subtree(*map, *tree, root);
}

void IMapFree(IMap* map)
{
    // A template (no tree) is never freed: it belongs to its user's static data.
    if (!live_tree(map))
        return;
    std::unique_ptr<IMap> owned(map);
}

int IMapCount(const IMap* map)
{
    // A null map gives -1 and a template 0, so the caller can tell "no map" from "empty".
    if (!map)
        return -1;
    IMapTree* tree = live_tree(map);
    return tree ? tree->count : 0;
}

int IMapPos(const IMap* map, const void* key)
{
    IMapTree* tree = live_tree(map);
    if (!tree || !key)
        return -1;
    // Counts in key order from 0, the numbering IMapElementN uses, so the cost grows with the
    // position. With keys a, c, e, looking for c gives 1, while looking for b stops at c and gives
    // -1.
    int position = 0;
    for (IMapNode* node = first_node(*tree); node; node = successor(*tree, node), ++position) {
        const int order = map->compare(node->element.key, key);
        if (order == 0)
            return position;
        if (order > 0)
            return -1;
    }
    return -1;
}

void* IMapFirst(IMapIterator* iterator, const IMap* map)
{
    if (!iterator)
        return nullptr;
    IMapTree* tree = live_tree(map);
    return point_iterator(iterator, map, tree ? first_node(*tree) : nullptr);
}

void* IMapGTE(IMapIterator* iterator, const IMap* map, const void* key)
{
    if (!iterator)
        return nullptr;
    IMapTree* tree = live_tree(map);
    if (!tree)
        return point_iterator(iterator, map, nullptr);
    // The smallest key seen so far that is not below the wanted one. With 20 at the root, 10 and
    // 30 below it and 15 wanted, 20 becomes the candidate, 10 is too small and has nothing larger,
    // so 20 is the answer.
    IMapNode* candidate = nullptr;
    IMapNode* node = tree->root();
    while (node != tree->nil()) {
        const int order = map->compare(node->element.key, key);
        if (order == 0) {
            candidate = node;
            break;
        }
        if (order > 0) {
            candidate = node;
            node = node->smaller;
        } else {
            node = node->larger;
        }
    }
    return point_iterator(iterator, map, candidate);
}

void* IMapNext(IMapIterator* iterator)
{
    if (!iterator)
        return nullptr;
    IMapTree* tree = live_tree(iterator->map);
    // Past the end the node stays null, so further calls keep returning null and do not start
    // over.
    if (!tree || !iterator->node)
        return point_iterator(iterator, iterator->map, nullptr);
    return point_iterator(iterator, iterator->map, successor(*tree, iterator->node));
}

// The current entry is kept in the tree and so is shared by all who use the map, unlike an
// IMapIterator; IMapElementFirst and IMapElementNext move the same one. A key that is not found
// leaves no current entry.
void IMapSetCurrent(IMap* map, const void* key)
{
    if (IMapTree* tree = live_tree(map))
        tree->current = find_node(*map, *tree, key);
}

void* IMapKeyCurrent(const IMap* map)
{
    IMapTree* tree = live_tree(map);
    return tree && tree->current ? tree->current->element.key : nullptr;
}

void* IMapPayloadCurrent(const IMap* map)
{
    IMapTree* tree = live_tree(map);
    return tree && tree->current ? tree->current->element.payload : nullptr;
}

IMapElement* IMapElementFirst(IMap* map)
{
    IMapTree* tree = live_tree(map);
    if (!tree)
        return nullptr;
    tree->current = first_node(*tree);
    return tree->current ? &tree->current->element : nullptr;
}

IMapElement* IMapElementNext(IMap* map)
{
    IMapTree* tree = live_tree(map);
    // After the last entry there is no current one, and this returns null until IMapElementFirst
    // or IMapSetCurrent sets it again.
    if (!tree || !tree->current)
        return nullptr;
    tree->current = successor(*tree, tree->current);
    return tree->current ? &tree->current->element : nullptr;
}

IMapElement* IMapElementCurrent(const IMap* map)
{
    IMapTree* tree = live_tree(map);
    return tree && tree->current ? &tree->current->element : nullptr;
}

IMapElement* IMapElementN(const IMap* map, int n)
{
    IMapTree* tree = live_tree(map);
    // The check against count guarantees that the walk below never steps past the largest entry.
    if (!tree || n < 0 || n >= tree->count)
        return nullptr;
    IMapNode* node = first_node(*tree);
    for (int step = 0; step < n; ++step)
        node = successor(*tree, node);
    return &node->element;
}

void* IMapSet2(IMap* map, const void* key1, const void* key2, void* payload)
{
    // The inner call with a null payload returns the map already stored at key1, or for a new key
    // a copy of the outer map's default payload. This needs an outer map whose default_payload is
    // an inner template and whose payload_dup is imap_payload_dup.
    return IMapSet(static_cast<IMap*>(IMapSet(map, key1, nullptr)), key2, payload);
}

void* IMapGet2(const IMap* map, const void* key1, const void* key2)
{
    return IMapGet(inner_map(map, key1), key2);
}

void IMapDelete2(IMap* map, const void* key1, const void* key2)
{
    // The inner map stays in place even when its last entry goes.
    IMapDelete(inner_map(map, key1), key2);
}

void IMapRename2(IMap* map, const void* key1, const void* old_key, const void* new_key)
{
    IMapRename(inner_map(map, key1), old_key, new_key);
}

int IMapPos2(const IMap* map, const void* key1, const void* key2)
{
    return IMapPos(inner_map(map, key1), key2);
}

int IMapCount2(const IMap* map, const void* key1)
{
    return IMapCount(inner_map(map, key1));
}

// Serves as payload_dup of an outer map: each outer entry gets an inner map of its own, and
// IMapDup of the outer map copies the inner ones with their entries.
void* imap_payload_dup(const void* inner_map_template)
{
    return IMapDup(static_cast<const IMap*>(inner_map_template));
}

// The matching payload_free, by which freeing an outer entry also frees its inner map.
void imap_payload_free(void* inner)
{
    IMapFree(static_cast<IMap*>(inner));
}
