// "Spin, then block" for a thread whose waits are usually answered within moments: a request
// to a worker, a frame from a peer that answers at once. It looks for its answer awake for a
// short while before it blocks, so that it takes the answer without the wake of a sleeping
// thread, which on a busy or virtual machine costs more than a short spin.
//
// Adaptive, so that a spin costs no more than it saves: a wait spins for up to twice the
// longest of the same waiter's recent waits (which it forgets by an eighth at each wait), never
// longer than the longest spin it was made with; a waiter whose last wait took longer than that
// does not spin at all until a wait is short again. So a thread that waits long for its work,
// or one on a machine too busy to answer it in time, blocks at once, and one whose answers come
// within microseconds spins for microseconds. The spin keeps its core (a pause between looks,
// no yield to the scheduler, whose round trip costs more than the wait it would fill).
//
// Not a Win32 function; the thread message queue's reads use it too. One QuickWait serves one
// waiter at a time.
#pragma once

#include <algorithm>
#include <chrono>

namespace pal {

class QuickWait {
public:
    using Clock = std::chrono::steady_clock;
    using Micros = std::chrono::microseconds;
    static constexpr std::chrono::microseconds kDefaultSpin{200};

    explicit QuickWait(std::chrono::microseconds longest = kDefaultSpin) : longest_(longest) {}

    // Begins a wait; true when it is to spin first.
    bool Start()
    {
        start_ = Clock::now();
        return budget_.count() > 0;
    }
    // Looks with ready(), which must not block, until it answers true or this wait's spin is
    // up. True when ready() answered.
    template <class Ready>
    bool Spin(Ready&& ready)
    {
        const Clock::time_point until = start_ + budget_;
        for (;;) {
            if (ready()) return true;
            if (Clock::now() >= until) return false;
            Relax();
        }
    }
    // Ends the wait that Start began and sets the next one's spin from how long this one took.
    void Finish()
    {
        const auto waited = std::chrono::duration_cast<Micros>(Clock::now() - start_);
        if (waited > longest_) {
            recent_ = Micros::zero();
            budget_ = Micros::zero();
        } else {
            // The longest of the recent waits, forgetting an eighth of it at each wait: a
            // waiter whose waits alternate between short and long ones spins for the long ones.
            recent_ = std::max(waited, recent_ - recent_ / 8);
            budget_ = std::min<Micros>(longest_, std::max<Micros>(2 * recent_, kShortest));
        }
    }

    // The usual shape: spin when due, then block() unless ready() answered during the spin.
    template <class Ready, class Block>
    void Wait(Ready&& ready, Block&& block)
    {
        if (!(Start() && Spin(ready))) block();
        Finish();
    }

private:
    // Below this a spin is not worth its clock reads; a wait this short spins this long.
    static constexpr Micros kShortest{10};

    // A moment between looks that leaves the core's other hardware thread and the memory bus
    // to the thread that is to answer.
    static void Relax()
    {
        for (int i = 0; i < 8; ++i) {
#if defined(__x86_64__) || defined(__i386__)
            __builtin_ia32_pause();
#elif defined(__aarch64__)
            asm volatile("yield" ::: "memory");
#else
            asm volatile("" ::: "memory");
#endif
        }
    }

    const Micros longest_;
    Clock::time_point start_{};
    Micros budget_{0};  // this wait's spin; none before the first wait has told how long waits take
    Micros recent_{0};  // about the longest of the recent waits
};

}  // namespace pal
