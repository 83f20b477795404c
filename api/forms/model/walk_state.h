// The run-time members of a form model record: what a walk over a data stream or a render
// keeps in the record (counters, found values, caches). They are not part of the definition,
// so a copy of the record (an Add, a clone of the form) starts them afresh.
//
//   struct Bucket { std::string name; ...; WalkState<BucketRun> run; };
//   bucket.run->total += value;
#pragma once

template <class State> class WalkState {
public:
    WalkState() = default;
    WalkState(const WalkState&) { }
    WalkState& operator=(const WalkState&)
    {
        state_ = State {};
        return *this;
    }

    State* operator->() { return &state_; }
    const State* operator->() const { return &state_; }
    State& operator*() { return state_; }
    const State& operator*() const { return state_; }

private:
    State state_ {};
};
