// The JSON bodies of the frames (outside/pipewell/FRAMES.md): requests into messages, entries
// and records into answer fields.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "pipewell/ipc_server.h"

namespace Stowa::IPC::Codec {

// The message for a request body with the cookie, and the client's id from it; null when the
// body is not a well-formed request.
CMsgBase* DecodeRequest(const std::string& body, int cookie, std::int64_t& id);

std::string Utf8(const CZvStringW& text);
std::string Utf8(const WCHAR* text);
std::uint64_t Ticks(const FILETIME& time);
nlohmann::json Time(const FILETIME* time);
nlohmann::json Entry(const _DENTRY* entry);
nlohmann::json UserInfo(const tagDiskUserInfo* info);
nlohmann::json Task(const tagDiskTask& task);
// The body as UTF-8 text; texts were converted already, so nothing is replaced in practice.
std::string Dump(const nlohmann::json& frame);

}  // namespace Stowa::IPC::Codec
