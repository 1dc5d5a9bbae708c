// Messages and handlers that record what happens to them, for the message tests.
#pragma once

#include <atomic>
#include <vector>

#include "strata/msg.h"

namespace strata_test {

// Counts its own destruction; carries a sender and a sequence number.
class CountedMsg : public Stowa::CMsgBase {
public:
    explicit CountedMsg(std::atomic<int>* deleted, int sender = 0, int seq = 0)
        : deleted_(deleted), sender(sender), seq(seq)
    {
    }
    ~CountedMsg() override
    {
        if (deleted_ != nullptr) ++*deleted_;
    }
    unsigned int GetId() override { return kId; }

    // Drawn while the test program loads, as a message class of a library draws its id.
    static inline const unsigned int kId = GenerateId();

private:
    std::atomic<int>* deleted_;

public:
    const int sender;
    const int seq;
};

// A handler that records the messages it gets, bound to the given thread.
class RecordingHandler : public Stowa::CMsgHandler {
public:
    RecordingHandler() = default;
    explicit RecordingHandler(DWORD thread) { m_dwThreadId = thread; }
    int OnMessage(Stowa::CMsgBase* msg) override
    {
        seen.push_back(msg);
        return result;
    }

    std::vector<Stowa::CMsgBase*> seen;
    int result = 0;
};

}  // namespace strata_test
