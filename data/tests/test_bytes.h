// Byte strings for the data store's tests, written as hex the way the record tables read.
#pragma once

#include <cctype>
#include <string>
#include <vector>

namespace data_test {

using Bytes = std::vector<unsigned char>;

// "07 0400 4100" -> {07, 04, 00, 41, 00}; blanks are ignored.
inline Bytes Hex(const std::string& text)
{
    Bytes bytes;
    int high = -1;
    for (char c : text) {
        if (std::isspace(static_cast<unsigned char>(c))) continue;
        const int digit = std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::toupper(c) - 'A' + 10;
        if (high < 0) {
            high = digit;
        } else {
            bytes.push_back(static_cast<unsigned char>(high * 16 + digit));
            high = -1;
        }
    }
    return bytes;
}

inline Bytes Repeat(unsigned char byte, std::size_t count) { return Bytes(count, byte); }

inline Bytes operator+(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

}  // namespace data_test
