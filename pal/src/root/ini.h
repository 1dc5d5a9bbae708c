// An INI document as the Windows profile functions see it, kept line by line so that a
// rewrite changes only the lines it touches (comments, blank lines and order survive).
//
// Reading: a line whose first non-blank is '[' starts a section named by the text up to ']',
// trimmed; any other non-blank line that does not start with ';' is an entry, its key the
// trimmed text before the first '=' (the whole line when there is none), its value the
// trimmed text after it. Sections and keys compare without case; the first one wins.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pal {

class IniDocument {
public:
    static IniDocument Parse(std::u16string_view text);
    // The lines joined with CR LF, a CR LF after the last one.
    std::u16string Serialise() const;

    // The value as written (trimmed, quotes kept).
    std::optional<std::u16string> Get(std::u16string_view section, std::u16string_view key) const;
    std::vector<std::u16string> SectionNames() const;
    bool HasSection(std::u16string_view section) const;
    // Each entry of the section: key and value, in file order.
    std::vector<std::pair<std::u16string, std::u16string>> Entries(std::u16string_view section) const;

    // Replaces the key's line or adds one after the section's last entry, adding the
    // section at the end when it is missing.
    void Set(std::u16string_view section, std::u16string_view key, std::u16string_view value);
    void DeleteKey(std::u16string_view section, std::u16string_view key);
    void DeleteSection(std::u16string_view section);

private:
    struct Range {
        std::size_t header;  // the "[...]" line
        std::size_t end;     // one past the section's last line
    };
    std::optional<Range> FindSection(std::u16string_view section) const;
    std::optional<std::size_t> FindKey(const Range& range, std::u16string_view key) const;
    Range AddSection(std::u16string_view section);

    std::vector<std::u16string> lines_;
};

// Blank and tab trimmed from both ends.
std::u16string_view TrimBlanks(std::u16string_view text);
bool EqualsNoCase(std::u16string_view a, std::u16string_view b);

}  // namespace pal
