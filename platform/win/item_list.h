// The items of a list box or of a combo box's list (private to platform/win).
#pragma once

#include "platform/win/types.h"

#include <string>
#include <string_view>
#include <vector>

namespace win::detail {

struct ListItem {
    std::string text;
    LPARAM data = 0;
    bool selected = false;
};

class ItemList {
public:
    // strings: items carry text (else only their data, as owner-drawn lists without
    // strings); sorted: new items go into their place without regard to case.
    void configure(bool strings, bool sorted);
    bool strings() const { return strings_; }

    int count() const { return static_cast<int>(items_.size()); }
    bool valid(int index) const { return index >= 0 && index < count(); }
    ListItem& at(int index) { return items_[static_cast<std::size_t>(index)]; }
    const ListItem& at(int index) const { return items_[static_cast<std::size_t>(index)]; }

    // The item the add or insert message describes (text or data by lParam).
    ListItem make(LPARAM lParam) const;
    int add(ListItem item);
    int insert(int index, ListItem item); // -1: at the end; beyond the end: -1
    bool erase(int index);
    void clear() { items_.clear(); }

    // From the item after start (all items for -1), wrapping round: the first whose text
    // begins with (or, exact, equals) the text without regard to case; for lists without
    // strings, the first whose data equals lParam. -1 when none.
    int find(int start, LPARAM lParam, bool exact) const;

    // Copies the item's text (or data) to a caller's buffer as LB_GETTEXT does.
    LRESULT copy_text(int index, LPARAM buffer) const;
    LRESULT text_length(int index) const;

private:
    std::vector<ListItem> items_;
    bool strings_ = true;
    bool sorted_ = false;
};

// Keeps an index into a list in step with an insertion or removal at position.
int shift_after_insert(int index, int position);
int shift_after_erase(int index, int position);

} // namespace win::detail
