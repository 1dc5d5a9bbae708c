// Reading Wisp markup: the XML of a markup file as a tree of nodes, checked against the
// format's limits; what the tags and attributes mean is the frame builder's (frame.cpp).
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace lx {

struct WispNode {
    std::string tag;
    std::map<std::string, std::u16string> attributes;
    std::vector<WispNode> children;
    int line = 0;
    int column = 0;
};

// Limits checked while reading, before anything grows past them.
inline constexpr size_t kMaxWispBytes = 4 << 20;
inline constexpr int kMaxWispDepth = 64;
inline constexpr size_t kMaxWispNodes = 20000;

// Parses a whole document into root (the document element). False with "line:column: what"
// in error for XML that is not well formed, a document type declaration, text content
// other than white space, or a limit passed.
bool ParseWisp(std::string_view bytes, WispNode* root, std::u16string* error);

}  // namespace lx
