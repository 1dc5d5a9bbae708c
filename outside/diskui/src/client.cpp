/*
 * Exchanges JSON objects with a core over a socket. Connect must succeed first and takes the
 * greeting, Send stamps a request with the next id, and Await reads on until a frame with that id
 * comes back. Connect and Await get their frames through Next, which drops a frame that nests too
 * deeply or is no JSON object. Describe turns a frame into text and needs no connection.
 */
#include "diskui/client.h"

#include <cstdio>
#include <chrono>

#include "pipewell/wire.h"

namespace diskui {

using nlohmann::json;

bool Client::Connect(const std::u16string& ipcName, std::string& error)
{
    if (!socket_.Connect(ipcName, error)) return false;
    // The greeting is consumed here, so a later Await or Next starts with the frames that follow
    // it.
    const auto hello = Next(10000);
    if (!hello || (*hello)["type"] != Stowa::IPC::Wire::kHello) {
        error = "the core sent no greeting";
        return false;
    }
    if ((*hello)["version"] != Stowa::IPC::Wire::kVersion) {
        error = "the core speaks another version of the frames";
        return false;
    }
    return true;
}

// Scans without parsing and stops at the first bracket past the limit: {"a":[1]} reaches depth 2,
// so it passes limit 2 and fails limit 1. Brackets inside strings don't count, and the escape
// state keeps \" from ending a string early.
bool NestedDeeperThan(std::string_view text, int limit)
{
    int depth = 0;
    bool inString = false, escaped = false;
    for (const char c : text) {
        if (inString) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                inString = false;
            }
        } else if (c == '"') {
            inString = true;
        } else if (c == '{' || c == '[') {
            if (++depth > limit) return true;
        } else if (c == '}' || c == ']') {
            --depth;
        }
    }
    return false;
}

std::int64_t Client::Send(const std::string& type, json fields)
{
    fields["type"] = type;
    fields["id"] = ++lastId_;
    return socket_.Send(fields.dump()) ? lastId_ : -1;
}

std::optional<json> Client::Next(int timeoutMs)
{
    std::string body;
    while (socket_.Next(body, timeoutMs) == 1) {
        // Printing and freeing a value recurse over its nesting: a frame nested deeper than
        // any answer is refused before it is parsed.
        if (NestedDeeperThan(body, kMaxNesting)) {
            std::fprintf(stderr, "vemidisk-ui: a frame nested deeper than %d levels was dropped\n", kMaxNesting);
            continue;
        }
        // With exceptions off, malformed text yields a discarded value, which is no object and is
        // skipped like an array or a number.
        json frame = json::parse(body, nullptr, false);
        if (frame.is_object()) return frame;
    }
    return std::nullopt;
}

bool Client::Await(std::int64_t id, int timeoutMs, const std::function<void(const json&)>& seen)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (true) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        // Each round gets only what is left until the deadline, clamped at 0 because a negative
        // value would mean no limit.
        const auto frame = Next(timeoutMs < 0 ? -1 : static_cast<int>(std::max<std::int64_t>(0, left.count())));
        if (!frame) return false;
        seen(*frame);
        if (frame->contains("id") && (*frame)["id"] == id) return true;
    }
}

namespace {

std::string Scalar(const json& v) { return v.is_string() ? v.get<std::string>() : v.dump(); }

// Flattens nested objects into dotted keys: {"info":{"size":5}} adds " info.size=5". Arrays are
// left out; Describe prints two of them itself.
void Fields(const json& object, const std::string& prefix, std::string& line)
{
    for (const auto& [key, value] : object.items()) {
        if (key == "type" || key == "id") continue;
        if (value.is_object()) {
            Fields(value, prefix + key + ".", line);
        } else if (!value.is_array()) {
            line += " " + prefix + key + "=" + Scalar(value);
        }
    }
}

}  // namespace

std::string Describe(const json& frame)
{
    std::string text = frame.contains("id") ? "answer " : "notify ";
    text += Scalar(frame.value("type", json("?")));
    Fields(frame, "", text);
    for (const char* list : {"children", "tasks"}) {
        const auto it = frame.find(list);
        if (it == frame.end() || !it->is_array()) continue;
        for (const json& item : *it) {
            std::string line = std::string("\n  ") + (list[0] == 'c' ? "child" : "task");
            Fields(item, "", line);
            text += line;
        }
    }
    return text;
}

}  // namespace diskui
