#include "raw_client.h"

namespace pipewell_test {

bool RawClient::Connect(const std::u16string& name, bool expectHello)
{
    std::string error;
    if (!socket_.Connect(name, error)) return false;
    if (!expectHello) return true;
    const auto hello = Next();
    return hello && (*hello)["type"] == Stowa::IPC::Wire::kHello;
}

std::optional<nlohmann::json> RawClient::Next(int timeoutMs)
{
    std::string body;
    if (socket_.Next(body, timeoutMs) != 1) return std::nullopt;
    return nlohmann::json::parse(body, nullptr, false);
}

bool RawClient::WaitClosed(int timeoutMs)
{
    std::string body;
    int next;
    while ((next = socket_.Next(body, timeoutMs)) == 1) {
    }
    return next < 0;
}

}  // namespace pipewell_test
