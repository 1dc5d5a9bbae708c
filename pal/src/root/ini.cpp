/*
 * Keeps the document as a flat list of lines and works out its structure afresh on each call, with
 * no index to keep in step. The small helpers classify one line and cut it into views, FindSection
 * turns a name into a range of lines, and FindKey searches inside that range. Lookups copy their
 * results out, while edits replace, insert or erase whole lines. A range or line number therefore
 * holds only until the next insert or erase.
 */
#include "ini.h"

#include "pal/text.h"

namespace pal {
namespace {

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t'; }

// The section a header line names, or nothing when the line is no header.
std::optional<std::u16string_view> HeaderName(std::u16string_view line)
{
    line = TrimBlanks(line);
    if (line.empty() || line.front() != u'[') return std::nullopt;
    line.remove_prefix(1);
    const std::size_t close = line.find(u']');
    // A missing ']' is tolerated: "[Boot" names "Boot". Text after the ']' is dropped, and "[]" is
    // still a header, with an empty name.
    if (close != std::u16string_view::npos) line = line.substr(0, close);
    return TrimBlanks(line);
}

bool IsEntry(std::u16string_view line)
{
    line = TrimBlanks(line);
    return !line.empty() && line.front() != u';' && line.front() != u'[';
}

std::u16string_view KeyOf(std::u16string_view line)
{
    line = TrimBlanks(line);
    // Without a '=', find gives npos and substr keeps the whole line, so "flag" is a key with an
    // empty value. Only the first '=' splits: "a = b=c" gives "a" and "b=c".
    return TrimBlanks(line.substr(0, line.find(u'=')));
}

std::u16string_view ValueOf(std::u16string_view line)
{
    const std::size_t eq = line.find(u'=');
    return eq == std::u16string_view::npos ? std::u16string_view() : TrimBlanks(line.substr(eq + 1));
}

}  // namespace

std::u16string_view TrimBlanks(std::u16string_view text)
{
    // Only the view shrinks, so the result points into the caller's text and must not outlive it.
    while (!text.empty() && IsBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

bool EqualsNoCase(std::u16string_view a, std::u16string_view b)
{
    return CompareNoCase(a.data(), a.size(), b.data(), b.size()) == 0;
}

IniDocument IniDocument::Parse(std::u16string_view text)
{
    IniDocument doc;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find_first_of(u"\r\n", start);
        if (end == std::u16string_view::npos) end = text.size();
        doc.lines_.emplace_back(text.substr(start, end - start));
        // CR LF counts as one break; without this step "a\r\nb" would gain an empty line in the
        // middle. A lone CR or LF also ends a line.
        if (end < text.size() && text[end] == u'\r' && end + 1 < text.size() && text[end + 1] == u'\n') ++end;
        start = end + 1;
    }
    return doc;
}

std::u16string IniDocument::Serialise() const
{
    std::u16string out;
    for (const auto& line : lines_) {
        out += line;
        out += u"\r\n";
    }
    return out;
}

std::optional<IniDocument::Range> IniDocument::FindSection(std::u16string_view section) const
{
    for (std::size_t i = 0; i < lines_.size(); ++i) {
        const auto name = HeaderName(lines_[i]);
        if (!name || !EqualsNoCase(*name, section)) continue;
        std::size_t end = i + 1;
        // The section runs to the next header of any name, or to the end: "[A]", "x=1", "[B]"
        // gives {0, 2} for A.
        while (end < lines_.size() && !HeaderName(lines_[end]))
            ++end;
        return Range{i, end};
    }
    return std::nullopt;
}

std::optional<std::size_t> IniDocument::FindKey(const Range& range, std::u16string_view key) const
{
    for (std::size_t i = range.header + 1; i < range.end; ++i)
        if (IsEntry(lines_[i]) && EqualsNoCase(KeyOf(lines_[i]), key)) return i;
    return std::nullopt;
}

std::optional<std::u16string> IniDocument::Get(std::u16string_view section, std::u16string_view key) const
{
    const auto range = FindSection(section);
    if (!range) return std::nullopt;
    const auto line = FindKey(*range, key);
    if (!line) return std::nullopt;
    // An entry with no value gives an empty string, which callers can tell from the nullopt of a
    // missing key or section.
    return std::u16string(ValueOf(lines_[*line]));
}

std::vector<std::u16string> IniDocument::SectionNames() const
{
    std::vector<std::u16string> names;
    for (const auto& line : lines_)
        if (const auto name = HeaderName(line)) names.emplace_back(*name);
    return names;
}

bool IniDocument::HasSection(std::u16string_view section) const { return FindSection(section).has_value(); }

std::vector<std::pair<std::u16string, std::u16string>> IniDocument::Entries(std::u16string_view section) const
{
    std::vector<std::pair<std::u16string, std::u16string>> entries;
    const auto range = FindSection(section);
    if (!range) return entries;
    // Repeated keys are all listed here, though Get sees just the first.
    for (std::size_t i = range->header + 1; i < range->end; ++i)
        if (IsEntry(lines_[i])) entries.emplace_back(KeyOf(lines_[i]), ValueOf(lines_[i]));
    return entries;
}

IniDocument::Range IniDocument::AddSection(std::u16string_view section)
{
    lines_.push_back(u"[" + std::u16string(section) + u"]");
    // The new range holds no entries, so Set finds no key in it and inserts right below the
    // header.
    return Range{lines_.size() - 1, lines_.size()};
}

void IniDocument::Set(std::u16string_view section, std::u16string_view key, std::u16string_view value)
{
    auto range = FindSection(section);
    if (!range) range = AddSection(section);
    std::u16string line = std::u16string(key) + u"=" + std::u16string(value);
    if (const auto at = FindKey(*range, key)) {
        lines_[*at] = std::move(line);
        return;
    }
    // After the last entry, so that blank lines between sections stay where they are.
    std::size_t at = range->header + 1;
    // With "[A]", "x=1", "", "[B]" the range is {0, 3} and at becomes 2, ahead of the blank line.
    for (std::size_t i = range->header + 1; i < range->end; ++i)
        if (IsEntry(lines_[i])) at = i + 1;
    lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(at), std::move(line));
}

void IniDocument::DeleteKey(std::u16string_view section, std::u16string_view key)
{
    const auto range = FindSection(section);
    if (!range) return;
    if (const auto at = FindKey(*range, key)) lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(*at));
}

void IniDocument::DeleteSection(std::u16string_view section)
{
    const auto range = FindSection(section);
    if (!range) return;
    // Comments and blank lines up to the next header go with the section.
    lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(range->header),
                 lines_.begin() + static_cast<std::ptrdiff_t>(range->end));
}

}  // namespace pal
