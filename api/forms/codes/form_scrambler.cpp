#include "api/forms/codes/form_scrambler.h"

#include "api/forms/codes/code_constants.h"

using namespace form_code_constants;

namespace {

// The letter's index 0-25 and its case base, or false for any other byte.
bool letter_index(char c, int& index, char& base)
{
    if (c >= 'A' && c <= 'Z') {
        base = 'A';
    } else if (c >= 'a' && c <= 'z') {
        base = 'a';
    } else {
        return false;
    }
    index = c - base;
    return true;
}

int modulo_26(int value)
{
    const int r = value % 26;
    return r < 0 ? r + 26 : r;
}

// The state of one pass: the previous plain letter, the key position and the letter counter
// move on only at letters.
struct ScramblerWalk {
    int previous = static_cast<unsigned char>(scrambler_start_letter);
    std::size_t key_position = 0;
    int counter = 0;

    int shift() const
    {
        return previous + static_cast<unsigned char>(scrambler_key[key_position]) + counter;
    }
    void advance(char plain)
    {
        previous = static_cast<unsigned char>(plain);
        key_position = (key_position + 1) % scrambler_key.size();
        counter = (counter + 1) % scrambler_counter_modulus;
    }
};

} // namespace

void scramble_form_text(std::span<char> text)
{
    ScramblerWalk walk;
    for (char& c : text) {
        int p;
        char base;
        if (!letter_index(c, p, base))
            continue;
        const char plain = c;
        c = static_cast<char>(base + modulo_26(p + walk.shift()));
        walk.advance(plain);
    }
}

void unscramble_form_text(std::span<char> text)
{
    ScramblerWalk walk;
    for (char& c : text) {
        int q;
        char base;
        if (!letter_index(c, q, base))
            continue;
        c = static_cast<char>(base + modulo_26(q - walk.shift()));
        walk.advance(c);
    }
}
