// The list library: lists of records of one ListType kind each, held by a 16-bit handle.
// Every operation is the main server's list request with the handle as the list id; while
// local holding is on (SpiSetLocalList(1)), new lists are kept in this process instead and
// answer the same operations with no server. A handle remembers where its list lives, so a
// local list keeps working after local holding is switched off. Records are the caller's
// bytes of the kind's record size; byte 0 is the selection mark. Every operation returns
// an ErrorWord (0 = success); positions are 0-based.
//
//   std::int16_t list = 0;
//   if (ErrorWord error = SpiListOpen(LIST_PAGES, list, 0, 0, 0)) ...
//   std::vector<std::byte> page(kellist_record_size(LIST_PAGES));
//   SpiListGetPos(list, 0, page);
#pragma once

#include "api/core/services/errors.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

// The memory size of one record of the kind (0 outside 0..23).
std::size_t kellist_record_size(int list_type);

// A new list of the kind; the three open arguments are the server list's append mode, sort
// key (-1 none) and order.
ErrorWord SpiListOpen(int list_type, std::int16_t& handle, std::int32_t argument1,
    std::int32_t argument2, std::int32_t argument3);
ErrorWord SpiListClose(std::int16_t handle);
ErrorWord SpiListCount(std::int16_t handle, std::int32_t& count);
ErrorWord SpiListSelected(std::int16_t handle, std::int32_t& count);
// A copy of the record at the position, its selection mark included. The record area must
// hold the kind's record size (error 1 otherwise); nothing is written past it.
ErrorWord SpiListGetPos(std::int16_t handle, std::int32_t position, std::span<std::byte> record);
ErrorWord SpiListSetPos(
    std::int16_t handle, std::int32_t position, std::span<const std::byte> record);
ErrorWord SpiListAdd(std::int16_t handle, std::span<const std::byte> record);
// Removes the selected records; the position (the caller's top) comes back less the
// removed records before it.
ErrorWord SpiListClear(std::int16_t handle, std::int32_t& position);
ErrorWord SpiListClearAll(std::int16_t handle);
ErrorWord SpiListSelectAll(std::int16_t handle);
ErrorWord SpiListDeselectAll(std::int16_t handle);
ErrorWord SpiListSelectOne(std::int16_t handle, std::int32_t position);
ErrorWord SpiListDeselectOne(std::int16_t handle, std::int32_t position);
// The selected records of the source appended to the target (replacing its records unless
// it appends), turned into the target's kind; 252 when the user cancelled. Local lists copy
// only within one kind: other copies need the server and answer 261.
ErrorWord SpiListCopy(std::int16_t from, std::int16_t to);
ErrorWord SpiListCopyOne(std::int16_t from, std::int32_t position, std::int16_t to);
// Sorts the list so that elements with equal keys stand together. A server list is sorted
// by the server (request 123); a local list is sorted here, stably, on the element's folder
// id field: the 15 bytes after the selection mark, where a page element of a batch carries
// its phone-book id.
ErrorWord SpiListSort(std::int16_t handle);
// 0, or non-zero when the list appends.
ErrorWord SpiListGetMode(std::int16_t handle, std::int32_t& mode);
ErrorWord SpiListGetType(std::int16_t handle, std::int32_t& list_type);
// The first selected record at or after the position, which moves to it; 230 when none is
// left.
ErrorWord SpiListNextSelected(
    std::int16_t handle, std::span<std::byte> record, std::int32_t& position);
// The local page file of a record, and the temporary flag as the server gives it (a local
// list's own file: 0, so that a viewer works on a copy of it).
ErrorWord SpiListGetFile(
    std::int16_t handle, std::int32_t position, std::string& path, char& temporary);
ErrorWord SpiListSetFile(std::int16_t handle, std::int32_t position, const std::string& path);

// Non-zero while new lists are held locally.
char SpiIsLocalList();
// 1 holds new lists locally, 0 on the server.
void SpiSetLocalList(int local);

// How many local lists are open (for tests).
std::size_t kellist_local_lists();

// Forgets every local list and the progress sink and switches local holding off (for tests).
void kellist_reset();
