/*
 * Compiles basic regular expressions and tells whether a text contains a match, without saying
 * where. RegexpCompiler reads the expression once from left to right into a list of elements, then
 * prepares the data the search needs. RegexpMatcher walks that list over the text, taking the
 * longest repeats first, backing up through a stack of choices and remembering failed states
 * across start positions. zun_test_re answers 1 for an expression that cannot be compiled, and a
 * search that runs out of steps counts as a match; both are logged once through a shared set
 * guarded by a mutex. zun_setup_regexp turns wildcards into such expressions.
 */
#include "base/regexp.h"

#include "base/log.h"

#include <algorithm>
#include <array>
#include <limits>
#include <mutex>
#include <unordered_set>

namespace {

// The byte sizes below are only added up and held against this limit; the program itself is stored
// as elements. 1023 plain characters take 2046 bytes plus 1 for the end and fit, 1024 do not.
constexpr std::size_t program_limit = 2048;
constexpr int max_groups = 9;
constexpr unsigned max_count = 255;
constexpr std::size_t max_logged_expressions = 1024;

// Bytes each element takes in the compiled program, and the two count bytes of an interval.
constexpr std::size_t character_bytes = 2;
constexpr std::size_t any_bytes = 1;
constexpr std::size_t set_bytes = 33;
constexpr std::size_t group_bytes = 2;
constexpr std::size_t back_reference_bytes = 2;
constexpr std::size_t end_of_text_bytes = 1;
constexpr std::size_t interval_bytes = 2;
constexpr std::size_t end_of_program_bytes = 1;

struct RegexpState {
    std::mutex mutex;
    // Keys made by first_report, each a kind and an expression.
    std::unordered_set<std::string> logged;
};

RegexpState& regexp_state()
{
    static RegexpState regexp;
    return regexp;
}

// Gives the whole text when there is no NUL, as substr accepts npos for the length.
std::string_view regexp_up_to_nul(std::string_view text)
{
    return text.substr(0, text.find('\0'));
}

} // namespace

class RegexpCompiler {
public:
    // Keeps a view, so the caller's text has to live until compile() returns. A compiler serves
    // for one expression, since compile() moves the program out.
    explicit RegexpCompiler(std::string_view expression)
        : expression_(regexp_up_to_nul(expression))
    {
    }

    // The program, or nullopt with reason() saying what is wrong.
    std::optional<CompiledRegexp> compile();
    const std::string& reason() const { return reason_; }

private:
    using Op = CompiledRegexp::Op;
    using Element = CompiledRegexp::Element;
    static constexpr std::size_t none = std::numeric_limits<std::size_t>::max();

    // Returns false so that a parse step can record the reason and leave in one statement.
    bool fail(std::string reason)
    {
        reason_ = std::move(reason);
        return false;
    }
    bool add(Element element, std::size_t bytes, bool repeatable);
    bool parse_set();
    bool parse_interval();
    bool apply_star();
    bool parse_escape();
    void prepare_matching();

    std::string_view expression_;
    std::size_t at_ = 0;
    CompiledRegexp program_;
    // An index and not a pointer, because elements_ may move its storage as it grows.
    std::size_t repeatable_ = none; // the element a following '*' or interval applies to
    // Works as a stack: the group opened last is closed first.
    std::vector<std::uint8_t> open_groups_;
    int groups_ = 0;
    // A group may be referred to only after its \) has been read, so that both its ends are known
    // by then.
    std::array<bool, max_groups> closed_ {};
    std::string reason_;
};

bool RegexpCompiler::add(Element element, std::size_t bytes, bool repeatable)
{
    program_.program_size_ += bytes;
    // Leaves room for the end of the program at every step, so compile() can add that byte at the
    // end without another check.
    if (program_.program_size_ + end_of_program_bytes > program_limit)
        return fail("the program does not fit in 2048 bytes");
    program_.elements_.push_back(std::move(element));
    // Group marks and the end-of-text mark clear this, so in "\(ab\)*" the star is an ordinary
    // character.
    repeatable_ = repeatable ? program_.elements_.size() - 1 : none;
    return true;
}

bool RegexpCompiler::parse_set()
{
    std::bitset<256> members;
    bool negated = false;
    if (at_ < expression_.size() && expression_[at_] == '^') {
        negated = true;
        ++at_;
    }
    bool first = true;
    while (true) {
        if (at_ >= expression_.size())
            return fail("'[' without ']'");
        const auto c = static_cast<unsigned char>(expression_[at_]);
        // A ']' in first place is a member and not the end: "[]a]" holds ']' and 'a', and so does
        // the list in "[^]a]".
        if (c == ']' && !first)
            break;
        first = false;
        // A '-' right before the closing ']' is a plain member, so "[a-]" holds 'a' and '-'. A
        // backslash has no special meaning in here.
        if (at_ + 2 < expression_.size() && expression_[at_ + 1] == '-'
            && expression_[at_ + 2] != ']') {
            const auto last = static_cast<unsigned char>(expression_[at_ + 2]);
            if (last < c)
                return fail("a range in [] ends before it starts");
            // The counter is wider than a character, so a range that ends at 255 still ends the
            // loop.
            for (unsigned member = c; member <= last; ++member)
                members.set(member);
            at_ += 3;
            continue;
        }
        members.set(c);
        ++at_;
    }
    ++at_; // the closing ']'
    if (negated)
        members.flip();
    // Has to come after the flip, which would put NUL into a negated set.
    members.reset(0); // texts end at NUL
    Element element;
    element.op = Op::set;
    element.set = static_cast<std::uint16_t>(program_.sets_.size());
    program_.sets_.push_back(members);
    return add(std::move(element), set_bytes, true);
}

bool RegexpCompiler::apply_star()
{
    // Callers make sure that repeatable_ is not none. It stays set afterwards, so a second '*'
    // changes nothing and an interval after the star is caught as an error.
    Element& element = program_.elements_[repeatable_];
    if (element.interval)
        return fail("'*' after an interval");
    element.repeated = true;
    element.min = 0;
    element.max = 0;
    element.unbounded = true;
    return true;
}

bool RegexpCompiler::parse_interval()
{
    // Reads a run of digits and needs at least one. The test against 255 comes after each digit,
    // so a long run stops early and value cannot overflow.
    auto number = [&](unsigned& value) {
        const std::size_t start = at_;
        value = 0;
        while (at_ < expression_.size() && expression_[at_] >= '0' && expression_[at_] <= '9') {
            value = value * 10 + static_cast<unsigned>(expression_[at_] - '0');
            if (value > max_count)
                return fail("an interval count above 255");
            ++at_;
        }
        return at_ > start || fail("an interval count is missing");
    };
    Element& element = program_.elements_[repeatable_];
    if (element.repeated)
        return fail("an interval after '*' or another interval");
    unsigned min = 0;
    if (!number(min))
        return false;
    // With no comma both counts are the same, so "\{3\}" means exactly three copies.
    unsigned max = min;
    bool unbounded = false;
    if (at_ < expression_.size() && expression_[at_] == ',') {
        ++at_;
        // A backslash right after the comma means there is no upper count: "\{2,\}" is two or
        // more.
        if (at_ < expression_.size() && expression_[at_] == '\\') {
            unbounded = true;
        } else if (!number(max)) {
            return false;
        }
    }
    // at_ is at most the size of the expression here, so substr does not throw; at the end it
    // gives an empty text and the interval is refused.
    if (expression_.substr(at_, 2) != "\\}")
        return fail("an interval without \\}");
    at_ += 2;
    if (!unbounded && max < min)
        return fail("an interval whose second count is below its first");
    // The interval's bytes come on top of the element it applies to: "a\{2,4\}" takes 2 + 2. They
    // are checked here because no element is added through add().
    program_.program_size_ += interval_bytes;
    if (program_.program_size_ + end_of_program_bytes > program_limit)
        return fail("the program does not fit in 2048 bytes");
    element.repeated = true;
    element.interval = true;
    element.min = static_cast<std::uint16_t>(min);
    element.max = static_cast<std::uint16_t>(max);
    element.unbounded = unbounded;
    return true;
}

bool RegexpCompiler::parse_escape()
{
    if (at_ >= expression_.size())
        return fail("'\\' at the end");
    const char c = expression_[at_++];
    Element element;
    switch (c) {
    case '(':
        if (groups_ == max_groups)
            return fail("more than 9 groups");
        element.op = Op::group_start;
        // Groups are numbered from 0 in the order they open, so \1 stands for group 0. In
        // "\(a\(b\)\)" the outer group is 0, though the inner one closes first.
        element.group = static_cast<std::uint8_t>(groups_++);
        open_groups_.push_back(element.group);
        return add(std::move(element), group_bytes, false);
    case ')':
        if (open_groups_.empty())
            return fail("\\) without \\(");
        element.op = Op::group_end;
        element.group = open_groups_.back();
        open_groups_.pop_back();
        closed_[element.group] = true;
        return add(std::move(element), group_bytes, false);
    case '{':
        if (repeatable_ != none)
            return parse_interval();
        break; // nothing to repeat: an ordinary '{'
    default:
        if (c >= '1' && c <= '9') {
            const int group = c - '1';
            // Refuses a reference from inside its own group too, as in "\(a\1\)".
            if (!closed_[group])
                return fail("a back reference to a group not closed before it");
            element.op = Op::back_reference;
            element.group = static_cast<std::uint8_t>(group);
            // Turns on the step limit for matches with this program.
            program_.has_back_references_ = true;
            return add(std::move(element), back_reference_bytes, true);
        }
        break;
    }
    // Other escaped characters stand for themselves, which is how "\." and "\*" match a dot and a
    // star.
    element.op = Op::character;
    element.character = static_cast<unsigned char>(c);
    return add(std::move(element), character_bytes, true);
}

std::optional<CompiledRegexp> RegexpCompiler::compile()
{
    // A '^' means the start of the text only in first place. It adds no element, so a '*' right
    // after it has nothing to repeat and is an ordinary star.
    if (!expression_.empty() && expression_.front() == '^') {
        program_.anchored_ = true;
        at_ = 1;
    }
    while (at_ < expression_.size()) {
        const char c = expression_[at_++];
        bool ok = true;
        Element element;
        switch (c) {
        case '.':
            element.op = Op::any;
            ok = add(std::move(element), any_bytes, true);
            break;
        case '[':
            ok = parse_set();
            break;
        case '\\':
            ok = parse_escape();
            break;
        case '*':
            if (repeatable_ != none) {
                ok = apply_star();
                break;
            }
            [[fallthrough]]; // nothing to repeat: an ordinary '*'
        default:
            // at_ is already past the character, so this holds for a '$' in last place only; in
            // "a$b" it is an ordinary character.
            if (c == '$' && at_ == expression_.size()) {
                element.op = Op::end_of_text;
                ok = add(std::move(element), end_of_text_bytes, false);
                break;
            }
            element.op = Op::character;
            element.character = static_cast<unsigned char>(c);
            ok = add(std::move(element), character_bytes, true);
            break;
        }
        if (!ok)
            return std::nullopt;
    }
    if (!open_groups_.empty()) {
        fail("\\( without \\)");
        return std::nullopt;
    }
    // An empty expression gets here with no elements and gives a program that matches every text.
    program_.program_size_ += end_of_program_bytes;
    program_.source_ = std::string(expression_);
    prepare_matching();
    // The explicit move is needed because program_ is a member, which a return would otherwise
    // copy.
    return std::move(program_);
}

// Numbers the elements that can match different lengths and, for expressions with back
// references, lists the captures that decide the rest of a match from each of them.
void RegexpCompiler::prepare_matching()
{
    auto& elements = program_.elements_;
    std::array<std::size_t, max_groups> starts {};
    std::array<std::size_t, max_groups> ends {};
    std::array<std::size_t, max_groups> last_reference {};
    std::array<bool, max_groups> referenced {};
    // Gathers the place of each group's two marks and of the last reference to it; later
    // references overwrite earlier ones.
    for (std::size_t i = 0; i < elements.size(); ++i) {
        const Element& element = elements[i];
        if (element.op == Op::group_start)
            starts[element.group] = i;
        if (element.op == Op::group_end)
            ends[element.group] = i;
        if (element.op == Op::back_reference) {
            referenced[element.group] = true;
            last_reference[element.group] = i;
        }
    }
    for (std::size_t i = 0; i < elements.size(); ++i) {
        Element& element = elements[i];
        if (!element.branches())
            continue;
        // Only branching elements get a slot, which keeps the matcher's table of failures small.
        element.memo_slot = program_.memo_slots_++;
        for (std::uint8_t group = 0; group < max_groups; ++group) {
            // A group with no reference from here on cannot affect the rest of the match.
            if (!referenced[group] || last_reference[group] < i)
                continue;
            // Only a mark before this element has a value that is still current; a later one is
            // written again before it is read. In "\(a*\)b*\1" the a* depends on the start of the
            // group alone (0), the b* on its start and end (0 and 1).
            if (starts[group] < i)
                element.relevant_captures.push_back(static_cast<std::uint8_t>(group * 2));
            if (ends[group] < i)
                element.relevant_captures.push_back(static_cast<std::uint8_t>(group * 2 + 1));
        }
    }
}

// Tries the program at one or more start positions of a text. A search that fails from an
// element that can match different lengths at a text position fails there every time, so
// each such state is explored once: without back references a match takes at most
// elements x (text length + 1) x 256 steps. A failure that read captures (through a back
// reference) holds only for the same captures, and since back references make matching hard
// in general (the states multiply with every referenced capture), a search over them gives
// up after a fixed number of steps.
class RegexpMatcher {
public:
    // undecided means that the step limit was reached, and the caller has to choose an answer.
    enum class Result { no_match, match, undecided };

    RegexpMatcher(const CompiledRegexp& program, std::string_view text)
        : program_(program)
        , text_(text)
    {
    }

    // Clears the choices but keeps the failures and the step count, so later starts profit from
    // earlier ones and one limit covers them all.
    Result match_from(std::size_t start);

private:
    using Op = CompiledRegexp::Op;
    using Element = CompiledRegexp::Element;
    static constexpr std::uint64_t back_reference_steps = std::uint64_t(1) << 23;
    static constexpr std::size_t max_capture_failures = std::size_t(1) << 17;

    // A repeat whose length may still be cut. The search starts with the most copies and goes down
    // one at a time to min.
    struct Choice {
        std::size_t pc;
        std::size_t pos;
        std::size_t unit;
        std::size_t count; // copies taken by the attempt in progress
        std::size_t min;
    };

    // An element, a text position and the captures the rest of the match depends on.
    struct CaptureState {
        // Room for the element, the position and both ends of every group.
        std::array<std::uint32_t, 2 + 2 * max_groups> values {};
        std::size_t size = 0;
        bool operator==(const CaptureState& other) const
        {
            return size == other.size
                && std::equal(values.begin(), values.begin() + size, other.values.begin());
        }
    };
    struct CaptureStateHash {
        // Mixes in the used values only, in step with operator==, so equal states have equal
        // hashes.
        std::size_t operator()(const CaptureState& regexp_state) const
        {
            std::uint64_t hash = 1469598103934665603u;
            for (std::size_t i = 0; i < regexp_state.size; ++i)
                hash = (hash ^ regexp_state.values[i]) * 1099511628211u;
            return static_cast<std::size_t>(hash);
        }
    };

    enum class Step { matched, failed, choice, out_of_steps };
    Step run_forward(std::size_t& pc, std::size_t& pos);
    // Counts cost steps against the limit of a search with back references.
    bool take_step(std::size_t cost = 1);
    std::size_t unit_length(const Element& element) const;
    bool unit_matches(const Element& element, std::size_t pos, std::size_t unit) const;
    // Every choice under way depends on the captures from now on.
    void captures_read() { dirty_choices_ = choices_.size(); }
    // reads_captures is set when the failure known holds for the present captures only.
    bool known_failure(std::size_t pc, std::size_t pos, bool& reads_captures);
    void remember_failure(std::size_t pc, std::size_t pos, bool reads_captures);
    CaptureState capture_state(std::size_t pc, std::size_t pos) const;

    // The program and the text are not copied and have to outlive the matcher.
    const CompiledRegexp& program_;
    std::string_view text_;
    std::array<std::size_t, max_groups> starts_ {};
    std::array<std::size_t, max_groups> ends_ {};
    std::vector<Choice> choices_;
    // Tells which failures hold for the present captures only. Recording such a failure without
    // its captures would rule out the same place for other captures and could miss a match.
    std::size_t dirty_choices_ = 0; // choices_[0, dirty_choices_) have read captures
    std::vector<std::uint64_t> failures_; // one bit per (element, position)
    std::unordered_set<CaptureState, CaptureStateHash> capture_failures_;
    std::uint64_t steps_ = 0;
};

bool RegexpMatcher::take_step(std::size_t cost)
{
    // Without back references the table of failures already bounds the work, so nothing is
    // counted.
    if (!program_.has_back_references_)
        return true;
    steps_ += cost;
    return steps_ <= back_reference_steps;
}

std::size_t RegexpMatcher::unit_length(const Element& element) const
{
    if (element.op != Op::back_reference)
        return 1;
    // Differs with what the group last matched and can be 0.
    return ends_[element.group] - starts_[element.group];
}

bool RegexpMatcher::unit_matches(const Element& element, std::size_t pos, std::size_t unit) const
{
    // Also guards the read of text_[pos] below. Callers pass a unit of at least 1; with 0 the read
    // could fall at the end of the text.
    if (pos + unit > text_.size())
        return false;
    const auto c = static_cast<unsigned char>(text_[pos]);
    switch (element.op) {
    case Op::character:
        return c == element.character;
    case Op::any:
        return true;
    case Op::set:
        return program_.sets_[element.set].test(c);
    case Op::back_reference:
        return text_.substr(pos, unit) == text_.substr(starts_[element.group], unit);
    default:
        return false;
    }
}

RegexpMatcher::CaptureState RegexpMatcher::capture_state(std::size_t pc, std::size_t pos) const
{
    CaptureState regexp_state;
    regexp_state.values[regexp_state.size++] = static_cast<std::uint32_t>(pc);
    regexp_state.values[regexp_state.size++] = static_cast<std::uint32_t>(pos);
    // These captures were set before pc and are not written again while the search is beyond it,
    // so the state can also be rebuilt when a choice is given up.
    for (const auto capture : program_.elements_[pc].relevant_captures) {
        const std::size_t value = capture % 2 ? ends_[capture / 2] : starts_[capture / 2];
        regexp_state.values[regexp_state.size++] = static_cast<std::uint32_t>(value);
    }
    return regexp_state;
}

bool RegexpMatcher::known_failure(std::size_t pc, std::size_t pos, bool& reads_captures)
{
    // The table is made at the first failure, so an empty one means that nothing has been recorded
    // yet.
    if (!failures_.empty()) {
        // Each slot has a row of text length + 1 bits, as a position can be the end of the text.
        // With 5 characters, slot 11 and position 2 give 11 * 6 + 2 = 68, which is bit 4 of word
        // 1.
        const std::size_t index
            = static_cast<std::size_t>(program_.elements_[pc].memo_slot) * (text_.size() + 1) + pos;
        if (failures_[index / 64] >> (index % 64) & 1)
            return true;
    }
    if (capture_failures_.empty() || !capture_failures_.count(capture_state(pc, pos)))
        return false;
    // The caller's own failure now rests on the captures too and has to be recorded with them.
    reads_captures = true;
    return true;
}

void RegexpMatcher::remember_failure(std::size_t pc, std::size_t pos, bool reads_captures)
{
    if (reads_captures) {
        // Only a shortcut (the step limit bounds the search), so its size is capped.
        if (capture_failures_.size() < max_capture_failures)
            capture_failures_.insert(capture_state(pc, pos));
        return;
    }
    if (failures_.empty()) {
        // Rounded up to whole words below: 2 slots and 100 characters need 202 bits, so 4 words.
        const std::size_t states
            = static_cast<std::size_t>(program_.memo_slots_) * (text_.size() + 1);
        failures_.assign((states + 63) / 64, 0);
    }
    const std::size_t index
        = static_cast<std::size_t>(program_.elements_[pc].memo_slot) * (text_.size() + 1) + pos;
    failures_[index / 64] |= std::uint64_t(1) << (index % 64);
}

// Runs from pc at pos until the program ends, an element fails, or an element can match
// different lengths (pc and pos are then left at it).
RegexpMatcher::Step RegexpMatcher::run_forward(std::size_t& pc, std::size_t& pos)
{
    const auto& elements = program_.elements_;
    for (; pc < elements.size(); ++pc) {
        if (!take_step())
            return Step::out_of_steps;
        const Element& element = elements[pc];
        switch (element.op) {
        case Op::group_start:
            // Captures are not put back when the search backs up. Marks before the choice keep
            // their values, and marks after it are passed again before anything reads them.
            starts_[element.group] = pos;
            continue;
        case Op::group_end:
            ends_[element.group] = pos;
            continue;
        case Op::end_of_text:
            if (pos != text_.size())
                return Step::failed;
            continue;
        case Op::back_reference:
            // Called even when the group is empty or the comparison fails, since either outcome
            // depends on what the group captured.
            captures_read();
            break;
        default:
            break;
        }
        const std::size_t unit = unit_length(element);
        // Also keeps empty copies out of match_from, where an unbounded repeat of them would not
        // end.
        if (unit == 0)
            continue; // copies of an empty group are empty
        if (element.branches())
            return Step::choice;
        // Here the number of copies is fixed, so a failure leaves no other length to try.
        for (unsigned copy = 0; copy < element.min; ++copy) {
            // A back reference is charged for its whole length, since comparing it takes that many
            // characters.
            if (!take_step(unit))
                return Step::out_of_steps;
            if (!unit_matches(element, pos, unit))
                return Step::failed;
            pos += unit;
        }
    }
    return Step::matched;
}

RegexpMatcher::Result RegexpMatcher::match_from(std::size_t start)
{
    choices_.clear();
    dirty_choices_ = 0;
    std::size_t pc = 0;
    std::size_t pos = start;
    while (true) {
        const Step step = run_forward(pc, pos);
        if (step == Step::matched)
            return Result::match;
        if (step == Step::out_of_steps)
            return Result::undecided;
        bool reads_captures = false;
        // A state known to fail skips the block and goes straight to backing up.
        if (step == Step::choice && !known_failure(pc, pos, reads_captures)) {
            const Element& element = program_.elements_[pc];
            reads_captures = reads_captures || element.op == Op::back_reference;
            const std::size_t unit = unit_length(element);
            std::size_t most
                = element.unbounded ? std::numeric_limits<std::size_t>::max() : element.max;
            std::size_t count = 0;
            // Takes as many copies as fit, up to the limit. In "a*ab" on "aab", a start at 1 finds
            // one 'a' and sees that position 2 failed before, so most becomes 1 - 1 + 0 = 0; with
            // no copy taken, "ab" then matches.
            while (count < most && unit_matches(element, pos + count * unit, unit)) {
                if (!take_step(unit))
                    return Result::undecided;
                ++count;
                // Everything from pos + count failed before: of the lengths that remain, only
                // the shorter ones, which a start there cannot reach, are new.
                if (unit == 1 && known_failure(pc, pos + count, reads_captures))
                    most = std::min(most, count - 1 + element.min);
            }
            // The cut can leave count above most by one. It does not push count below min, because
            // most stays at least min.
            count = std::min(count, most);
            if (count >= element.min) {
                // Recorded even when count equals min: the entry has no shorter length left, but
                // popping it records the failure of this state.
                choices_.push_back({pc, pos, unit, count, element.min});
                if (reads_captures)
                    captures_read();
                pos += count * unit;
                ++pc;
                continue;
            }
            remember_failure(pc, pos, reads_captures);
        }
        // The choices below failed along with this state, so they depend on the same captures.
        if (reads_captures)
            captures_read();
        // Back up to the latest choice that has a shorter length left.
        while (true) {
            if (choices_.empty())
                return Result::no_match;
            Choice& choice = choices_.back();
            // A shorter length resumes at the element after the repeat, with the position worked
            // out again from where the repeat began.
            if (choice.count > choice.min) {
                --choice.count;
                pc = choice.pc + 1;
                pos = choice.pos + choice.count * choice.unit;
                break;
            }
            // The top choice lies in the marked front part exactly when the stack is no larger
            // than dirty_choices_. This has to be tested before the pop.
            remember_failure(choice.pc, choice.pos, choices_.size() <= dirty_choices_);
            choices_.pop_back();
            // Keeps the mark within the stack, so a choice pushed later does not count as having
            // read captures.
            dirty_choices_ = std::min(dirty_choices_, choices_.size());
        }
    }
}

namespace {

// Remembers an expression text in the set of those already logged; true the first time.
bool first_report(std::string_view kind, std::string_view expression)
{
    std::string key(kind);
    // The NUL keeps kind and expression apart; the expressions passed in are cut at their first
    // NUL and cannot contain one.
    key += '\0';
    key += expression;
    auto& regexp = regexp_state();
    std::lock_guard lock(regexp.mutex);
    // Bounds the memory. After the set is emptied, an expression logged before can be logged once
    // more.
    if (regexp.logged.size() >= max_logged_expressions)
        regexp.logged.clear();
    return regexp.logged.insert(std::move(key)).second;
}

} // namespace

bool CompiledRegexp::matches(std::string_view text) const
{
    text = regexp_up_to_nul(text);
    RegexpMatcher matcher(*this, text);
    auto result = RegexpMatcher::Result::no_match;
    if (has_back_references_ && text.size() >= std::numeric_limits<std::uint32_t>::max()) {
        result = RegexpMatcher::Result::undecided; // positions are kept in 32 bits
    } else if (anchored_) {
        // An anchored program can match from the start of the text only.
        result = matcher.match_from(0);
    } else {
        // Any start will do, and trying the later ones first lets each earlier start reuse
        // what failed from there.
        const Element* first = elements_.empty() ? nullptr : &elements_.front();
        // A first element that needs at least one copy of a fixed character rules out each start
        // where the text has another one.
        const bool literal_first = first && first->op == Op::character && first->min > 0;
        // Counts down from the text length to 0. The end of the text is a start too, so "$" or
        // "a*" can match an empty text.
        for (std::size_t start = text.size() + 1; start-- > 0;) {
            if (literal_first
                && (start == text.size()
                    || static_cast<unsigned char>(text[start]) != first->character))
                continue;
            result = matcher.match_from(start);
            if (result != RegexpMatcher::Result::no_match)
                break;
        }
    }
    if (result != RegexpMatcher::Result::undecided)
        return result == RegexpMatcher::Result::match;
    // Too costly to decide: answered as a faulty expression is.
    if (first_report("costly", source_))
        zun_logerr("regular expression \"%s\" is too costly to match against a text of %zu "
                   "characters; it matches",
            source_.c_str(), text.size());
    return true;
}

std::optional<CompiledRegexp> compile_regexp(std::string_view expression)
{
    // The result keeps its own copy of the expression, so it may outlive the caller's text. The
    // reason for a failure is lost with the compiler.
    return RegexpCompiler(expression).compile();
}

int run_regexp(std::string_view text, const CompiledRegexp& compiled)
{
    return compiled.matches(text) ? 1 : 0;
}

void log_invalid_regexp(std::string_view expression)
{
    const std::string text(regexp_up_to_nul(expression));
    // Asked before compiling, so an expression already reported costs no more than a lookup.
    if (!first_report("faulty", text))
        return;
    // Compiled again only to get the reason, which compile_regexp does not hand out.
    RegexpCompiler compiler(text);
    if (compiler.compile())
        return;
    zun_logerr("regular expression \"%s\" cannot be compiled (%s); it matches every text",
        text.c_str(), compiler.reason().c_str());
}

std::string zun_setup_regexp(std::string_view wildcard)
{
    wildcard = regexp_up_to_nul(wildcard);
    std::string expression;
    // A wildcard character becomes at most two characters, and there is at most one '^'.
    expression.reserve(wildcard.size() * 2 + 1);
    for (std::size_t i = 0; i < wildcard.size(); ++i) {
        const char c = wildcard[i];
        if (c == '*') {
            expression += ".*";
            continue;
        }
        // Adds the '^' before the first character unless a '*' came first, as that has already put
        // ".*" there. "ab?*.c" becomes "^ab..*\.c", and "*.c" becomes ".*\.c" without an anchor.
        if (expression.empty())
            expression += '^';
        switch (c) {
        case '.':
            expression += "\\.";
            break;
        case '?':
            expression += '.';
            break;
        case '\\':
            // Takes the next character along unchanged, so "\*" stays an escaped star instead of
            // becoming ".*". A backslash in last place stays alone, and the result then does not
            // compile.
            expression += '\\';
            if (i + 1 < wildcard.size())
                expression += wildcard[++i];
            break;
        default:
            expression += c;
            break;
        }
    }
    return expression;
}

int zun_test_re(std::string_view text, std::optional<std::string_view> expression)
{
    // No expression means no condition, so every text passes; an empty expression gives 1 as well.
    if (!expression)
        return 1;
    // Compiled anew on each call; a caller with many texts can keep the result of compile_regexp
    // and use run_regexp.
    const auto compiled = compile_regexp(*expression);
    if (!compiled) {
        log_invalid_regexp(*expression);
        return 1;
    }
    return compiled->matches(text) ? 1 : 0;
}

void regexp_reset()
{
    auto& regexp = regexp_state();
    std::lock_guard lock(regexp.mutex);
    // Expressions reported before are logged again the next time they come up.
    regexp.logged.clear();
}
