/*
 * Keeps the items of a list in order and finds, copies and measures them by index. The configure
 * call decides whether an item's content is its text or its data, and make, find, copy_text and
 * text_length follow that choice, so it belongs before the first item. Insert, erase, copy_text
 * and text_length refuse an index that does not fit. The two shift functions let the owner correct
 * its own stored indices after an insertion or removal.
 */
#include "platform/win/item_list.h"

#include "platform/win/text.h"

#include <algorithm>
#include <cstring>

namespace win::detail {

void ItemList::configure(bool strings, bool sorted)
{
    strings_ = strings;
    sorted_ = sorted;
}

ListItem ItemList::make(LPARAM lParam) const
{
    ListItem item;
    if (!strings_)
        item.data = lParam;
    else if (lParam)
        item.text = from_lparam<const char>(lParam);
    return item;
}

int ItemList::add(ListItem item)
{
    if (!sorted_ || !strings_) {
        items_.push_back(std::move(item));
        return count() - 1;
    }
    // upper_bound puts an equal text after those already there, so equal items keep the order they
    // were added in.
    const auto at = std::upper_bound(items_.begin(), items_.end(), item,
        [](const ListItem& a, const ListItem& b) { return compare_no_case(a.text, b.text) < 0; });
    const auto index = at - items_.begin();
    items_.insert(at, std::move(item));
    return static_cast<int>(index);
}

int ItemList::insert(int index, ListItem item)
{
    if (index == -1)
        index = count();
    if (index < 0 || index > count())
        return -1;
    items_.insert(items_.begin() + index, std::move(item));
    return index;
}

bool ItemList::erase(int index)
{
    if (!valid(index))
        return false;
    items_.erase(items_.begin() + index);
    return true;
}

int ItemList::find(int start, LPARAM lParam, bool exact) const
{
    const int n = count();
    if (n == 0)
        return -1;
    if (start < -1 || start >= n)
        start = -1;
    const std::string_view wanted = strings_ && lParam ? from_lparam<const char>(lParam) : "";
    // The start item comes last: with 3 items and start 1 the order is 2, 0, 1, and start -1 gives
    // 0, 1, 2.
    for (int step = 1; step <= n; ++step) {
        const int index = (start + step) % n;
        const ListItem& item = at(index);
        const bool matches = !strings_ ? item.data == lParam
            : exact                    ? equal_no_case(item.text, wanted)
                                       : starts_with_no_case(item.text, wanted);
        if (matches)
            return index;
    }
    return -1;
}

LRESULT ItemList::copy_text(int index, LPARAM buffer) const
{
    if (!valid(index) || !buffer)
        return -1;
    const ListItem& item = at(index);
    if (!strings_) {
        std::memcpy(from_lparam<char>(buffer), &item.data, sizeof item.data);
        return sizeof item.data;
    }
    // The buffer must hold the text and its terminator, text_length plus one; the returned length
    // leaves the terminator out.
    std::memcpy(from_lparam<char>(buffer), item.text.c_str(), item.text.size() + 1);
    return static_cast<LRESULT>(item.text.size());
}

LRESULT ItemList::text_length(int index) const
{
    if (!valid(index))
        return -1;
    return strings_ ? static_cast<LRESULT>(at(index).text.size()) : sizeof(LPARAM);
}

int shift_after_insert(int index, int position)
{
    return index >= position && index >= 0 ? index + 1 : index;
}

// Removing position 2 turns 3 into 2 and 2 into -1, its item being gone; 1 stays.
int shift_after_erase(int index, int position)
{
    if (index < 0 || index < position)
        return index;
    return index == position ? -1 : index - 1;
}

} // namespace win::detail
