// "Spin, then block" for a thread whose waits are usually answered within moments: a request
// to a worker, a frame from a peer that answers at once. It looks for its answer awake for a
// short while before it blocks, so that it takes the answer without the wake of a sleeping
// thread, which on a busy or virtual machine costs more than the spin. Adaptive: a wait spins
// only when the same waiter's previous wait was answered within the spin, so a thread that
// waits long for its work never spins, and an idle one stops within one spin.
//
// Not a Win32 function; the thread message queue's reads use it too. One QuickWait serves one
// waiter at a time.
#pragma once

#include <sched.h>

#include <chrono>

namespace pal {

class QuickWait {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::microseconds kDefaultSpin{200};

    explicit QuickWait(std::chrono::microseconds spin = kDefaultSpin) : spin_(spin) {}

    // Begins a wait; true when it is to spin first.
    bool Start()
    {
        start_ = Clock::now();
        return quick_;
    }
    // Looks with ready(), which must not block, until it answers true or the spin's time since
    // Start is up; the core goes to another thread between looks, so that the one that is to
    // answer runs first when it shares the core. True when ready() answered.
    template <class Ready>
    bool Spin(Ready&& ready) const
    {
        const Clock::time_point until = start_ + spin_;
        for (;;) {
            if (ready()) return true;
            if (Clock::now() >= until) return false;
            sched_yield();
        }
    }
    // Ends the wait that Start began: the next one spins when this one was answered in time.
    void Finish() { quick_ = Clock::now() - start_ <= spin_; }

    // The usual shape: spin when due, then block() unless ready() answered during the spin.
    template <class Ready, class Block>
    void Wait(Ready&& ready, Block&& block)
    {
        if (!(Start() && Spin(ready))) block();
        Finish();
    }

private:
    const std::chrono::microseconds spin_;
    Clock::time_point start_{};
    bool quick_ = false;
};

}  // namespace pal
