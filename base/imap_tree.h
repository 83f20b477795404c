// The red-black tree behind a live IMap; private to the map and its tests.
//
// Every map has its own holder and sentinel. The holder's smaller child is the root and
// the root's parent is the holder, so rotations and splices at the root need no special
// case; the sentinel stands for every missing child.
#pragma once

#include "base/imap.h"

struct IMapNode {
    bool red = false;
    IMapNode* smaller = nullptr;
    IMapNode* larger = nullptr;
    IMapNode* parent = nullptr;
    IMapElement element {nullptr, nullptr};
};

struct IMapTree {
    IMapNode holder;
    IMapNode sentinel;
    int count = 0;
    IMapNode* current = nullptr;

    IMapTree()
    {
        sentinel.smaller = sentinel.larger = sentinel.parent = &sentinel;
        holder.smaller = holder.larger = holder.parent = &sentinel;
    }
    IMapTree(const IMapTree&) = delete;
    IMapTree& operator=(const IMapTree&) = delete;

    IMapNode* nil() { return &sentinel; }
    IMapNode* root() const { return holder.smaller; }
};
