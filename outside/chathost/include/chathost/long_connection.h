// The host's long connection to a peer, over the maker's servers (in tests, the loopback relay
// of testing/callrelay): a TCP connection that says hello with both uins, becomes ready (state
// 4) when the servers have joined the pair, carries the host's and the plugin's messages, and
// ends with a goodbye. Frames arrive on a reader thread and reach the sinks on the user-interface
// thread (through ZvTimer); Send may be called from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "clarivue/clarivue.h"
#include "tessel/zvcom.h"

namespace chathost {

class LongConnection final : public CZvComObject<clarivue::ILongConnection, clarivue::ILongCnnConfig> {
public:
    // Host messages: data frames whose command is below this are the host's own, not the plugin's.
    static constexpr WORD kFirstPluginCommand = 15;
    using HostMessage = std::function<void(WORD command, const std::vector<BYTE>& bytes)>;

    LongConnection(DWORD selfUin, DWORD peerUin);
    // The reader holds a reference until the socket ends, so this runs after Close.
    ~LongConnection() override;

    // Opens the connection to the servers on 127.0.0.1:port (state 3 until they join the pair).
    HRESULT Open(std::uint16_t port);
    // The host's own messages (user-interface thread).
    void OnHostMessage(HostMessage handler) { hostMessage_ = std::move(handler); }
    HRESULT SendHostMessage(WORD command, const BYTE* data, DWORD length);

    HRESULT GetState(DWORD* state) override;
    HRESULT AddSink(clarivue::ILongConnectionSink* sink) override;
    HRESULT RemoveSink(clarivue::ILongConnectionSink* sink) override;
    HRESULT Send(IZvData* info, const BYTE* data, DWORD length) override;
    HRESULT Close() override;
    HRESULT GetConfig(clarivue::ILongCnnConfig** config) override;

    HRESULT GetChannelIds(DWORD* first, DWORD* second) override;
    HRESULT GetTargetIP(DWORD* ip) override;
    HRESULT GetProtocol(BYTE* protocol) override;
    HRESULT GetConnKind(BYTE* kind) override;
    HRESULT GetSessionId(DWORD* id) override;

    // A frame from the reader thread, on the user-interface thread.
    void Deliver(BYTE kind, const std::vector<BYTE>& body);

private:
    void* CastTo(REFIID iid) override;
    void Read();
    bool WriteFrame(BYTE kind, const BYTE* head, std::size_t headLength, const BYTE* data, std::size_t length);
    std::vector<clarivue::ILongConnectionSink*> HeldSinks();

    DWORD selfUin_, peerUin_;
    int fd_ = -1;
    std::atomic<DWORD> state_{0};
    std::atomic<bool> closing_{false};
    std::mutex writeLock_;
    std::mutex sinkLock_;
    std::vector<clarivue::ILongConnectionSink*> sinks_;  // each held
    DWORD session_ = 0, channel1_ = 0, channel2_ = 0;
    HostMessage hostMessage_;
};

}  // namespace chathost
