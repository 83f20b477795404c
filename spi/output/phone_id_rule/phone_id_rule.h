// Phone-book ids computed from a document by a phone-ID rule, the rule language of the
// "PB_RULE" setup rows with which batch faxes and batch e-mails find each page's recipients.
// A rule is a sequence of parts written without blanks, read left to right; '+' between
// parts adds nothing:
//   "text"     the characters up to the next double quote (or the rule's end), unchanged;
//   DOC(o,l)   l characters of the document id from offset o (0-based): nothing when o lies
//              at or beyond the id's end; when fewer than l remain, the id's rest ends the
//              whole text there (later parts add nothing);
//   FOL(o,l)   a place of l characters (at most 15), held by 'X's, that each folder of the
//              document fills with l characters of its folder id from offset o (a shorter
//              rest ends that id there); only the first 9 places are filled.
// The built text holds at most 511 characters. Without FOL parts the result is the one id
// built; with them one id per folder link of the document, each followed by ':'.
//
//   PhoneIdRule rule;
//   if (ErrorWord error = PhoneIdRule::parse("\"FX\"+DOC(2,3)", rule)) ...   // 256
//   rule.phone_ids("INV12345", {});                                        // "FXV12"
#pragma once

#include "api/core/services/errors.h"

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The error of a rule that cannot be read: empty, a DOC or FOL part that does not read as two
// numbers in parentheses, or anything else outside quotes.
inline constexpr int phone_id_rule_error = 256;
inline constexpr std::size_t phone_id_text_limit = 511;
inline constexpr std::size_t phone_id_folder_place_limit = 15;
inline constexpr std::size_t phone_id_filled_places = 9;

class PhoneIdRule {
public:
    // Reads the rule (up to a NUL, as the rule's text ends there): 0, or error 256 with the
    // rule as the error's text.
    static ErrorWord parse(std::string_view rule, PhoneIdRule& out);

    // True when the rule has FOL parts: its ids come from the document's folders.
    bool uses_folders() const { return uses_folders_; }

    // The ids of a document in folders with these folder ids (read only when the rule uses
    // folders), as one text: the one id, or each folder's id followed by ':'.
    std::string phone_ids(std::string_view document_id, std::span<const std::string> folder_ids) const;

private:
    struct Part {
        enum class Kind { text, document, folder } kind = Kind::text;
        std::string text;
        std::size_t offset = 0;
        std::size_t length = 0;
    };
    std::vector<Part> parts_;
    bool uses_folders_ = false;
};

// The ids of a text of ids: the pieces between ':' separators, empty pieces left out.
std::vector<std::string> split_phone_ids(std::string_view text);
