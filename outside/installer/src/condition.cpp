/*
 * Evaluates one conditional expression by recursive descent straight over its text, with no syntax
 * tree. EvaluateCondition answers blank texts itself and otherwise hands the text to a Parser,
 * whose levels call one another from the weakest operator, IMP, down to Term, which fetches a
 * value. They share one read position, at_, that moves forward past what was recognised. An empty
 * optional from a lower level means malformed text and is passed up unchanged, so the caller can
 * tell it from false.
 */
#include "condition.h"

#include <cctype>
#include <cstdlib>

namespace installer {

namespace {

// A term's value: a text, or an integer when it was written as one or a property holds one.
struct Value {
    std::string text;
    std::optional<long long> number;
};

std::optional<long long> AsInteger(const std::string& text)
{
    // Eighteen characters fit a long long, so std::stoll below cannot overflow. A longer digit
    // string in a property stays a text, while the same string written as a literal makes Term
    // reject the condition.
    if (text.empty() || text.size() > 18) return std::nullopt;
    size_t at = text[0] == '-' ? 1 : 0;
    if (at == text.size()) return std::nullopt;
    for (size_t i = at; i < text.size(); ++i)
        if (!std::isdigit(static_cast<unsigned char>(text[i]))) return std::nullopt;
    return std::stoll(text);
}

std::string Lower(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Keeps references to the text and the context, so both must outlive it; EvaluateCondition uses it
// within one full expression.
class Parser {
public:
    Parser(const std::string& text, const ConditionContext& context) : text_(text), context_(context) {}

    std::optional<bool> Parse()
    {
        const auto result = Implication();
        Skip();
        // Text left over after a complete expression is an error: "1 2" stops at the 2 and gives
        // nullopt.
        if (!result || at_ != text_.size()) return std::nullopt;
        return result;
    }

private:
    void Skip()
    {
        while (at_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[at_])))
            ++at_;
    }
    // A keyword operator, not the start of a longer name.
    bool Keyword(const char* word)
    {
        Skip();
        const std::string w = word;
        if (text_.size() - at_ < w.size() || Lower(text_.substr(at_, w.size())) != Lower(w)) return false;
        const size_t end = at_ + w.size();
        // OR must not match the first letters of ORDER. On a mismatch at_ has moved past blanks
        // alone, so another operator or a name can still be tried there.
        if (end < text_.size() && (std::isalnum(static_cast<unsigned char>(text_[end])) || text_[end] == '_'))
            return false;
        at_ = end;
        return true;
    }

    // Builds one left-associative level: 0 IMP 0 IMP 0 is (0 IMP 0) IMP 0, so true IMP 0, so
    // false. The right side is parsed even when the left already decides the result, because at_
    // must move past it and a malformed right side must fail the whole text.
    template <class Next, class Combine>
    std::optional<bool> Chain(Next next, const char* word, Combine combine)
    {
        auto left = (this->*next)();
        while (left && Keyword(word)) {
            const auto right = (this->*next)();
            if (!right) return std::nullopt;
            left = combine(*left, *right);
        }
        return left;
    }
    std::optional<bool> Implication()
    {
        return Chain(&Parser::Equivalence, "IMP", [](bool a, bool b) { return !a || b; });
    }
    std::optional<bool> Equivalence()
    {
        return Chain(&Parser::Exclusive, "EQV", [](bool a, bool b) { return a == b; });
    }
    std::optional<bool> Exclusive()
    {
        return Chain(&Parser::Disjunction, "XOR", [](bool a, bool b) { return a != b; });
    }
    std::optional<bool> Disjunction()
    {
        return Chain(&Parser::Conjunction, "OR", [](bool a, bool b) { return a || b; });
    }
    std::optional<bool> Conjunction()
    {
        return Chain(&Parser::Negation, "AND", [](bool a, bool b) { return a && b; });
    }
    // NOT binds looser than a comparison: NOT A = B negates the result of A = B.
    std::optional<bool> Negation()
    {
        if (Keyword("NOT")) {
            const auto inner = Negation();
            if (!inner) return std::nullopt;
            return !*inner;
        }
        return Comparison();
    }

    std::optional<bool> Comparison()
    {
        Skip();
        if (at_ < text_.size() && text_[at_] == '(') {
            ++at_;
            const auto inner = Implication();
            Skip();
            if (!inner || at_ >= text_.size() || text_[at_] != ')') return std::nullopt;
            ++at_;
            // A parenthesised group is a truth value, not a term, so an operator such as = after
            // the closing parenthesis is left unread and Parse rejects the text.
            return inner;
        }
        const auto left = Term();
        if (!left) return std::nullopt;
        Skip();
        bool noCase = false;
        if (at_ < text_.size() && text_[at_] == '~') {
            noCase = true;
            ++at_;
        }
        // Two-character operators come first; with < ahead of them, <= would be read as < and the
        // = would break the next term.
        static const char* const operators[] = {"<>", "><", "<<", ">>", ">=", "<=", "=", "<", ">"};
        std::string op;
        for (const char* candidate : operators) {
            const std::string c = candidate;
            if (text_.compare(at_, c.size(), c) == 0) {
                op = c;
                break;
            }
        }
        if (op.empty()) {
            if (noCase) return std::nullopt;
            return left->number ? *left->number != 0 : !left->text.empty();
        }
        at_ += op.size();
        const auto right = Term();
        if (!right) return std::nullopt;
        return Compare(*left, op, *right, noCase);
    }

    // Numbers are compared as such when both sides have one; otherwise both sides are compared as
    // texts, so 10 < 9 is false but "10" < "9" is true. Quoted texts never carry a number.
    static bool Compare(const Value& a, const std::string& op, const Value& b, bool noCase)
    {
        if (a.number && b.number) {
            const long long x = *a.number, y = *b.number;
            if (op == "=") return x == y;
            if (op == "<>") return x != y;
            if (op == "<") return x < y;
            if (op == ">") return x > y;
            if (op == "<=") return x <= y;
            if (op == ">=") return x >= y;
            // 6 >< 3 is true, since 6 & 3 is 2; 327681 is 5 * 65536 + 1, so 327681 << 5 and 327681
            // >> 1 both hold.
            if (op == "><") return (x & y) != 0;  // bits in common
            if (op == "<<") return ((x >> 16) & 0xFFFF) == y;  // high word
            return (x & 0xFFFF) == y;  // ">>": low word
        }
        const std::string x = noCase ? Lower(a.text) : a.text, y = noCase ? Lower(b.text) : b.text;
        if (op == "=") return x == y;
        if (op == "<>") return x != y;
        if (op == "<") return x < y;
        if (op == ">") return x > y;
        if (op == "<=") return x <= y;
        if (op == ">=") return x >= y;
        if (op == "><") return x.find(y) != std::string::npos;
        if (op == "<<") return x.compare(0, y.size(), y) == 0;
        return x.size() >= y.size() && x.compare(x.size() - y.size(), y.size(), y) == 0;  // ">>"
    }

    std::optional<Value> Term()
    {
        Skip();
        if (at_ >= text_.size()) return std::nullopt;
        const char c = text_[at_];
        if (c == '"') {
            const size_t end = text_.find('"', at_ + 1);
            if (end == std::string::npos) return std::nullopt;
            Value value{text_.substr(at_ + 1, end - at_ - 1), std::nullopt};
            at_ = end + 1;
            return value;
        }
        if (c == '-' || std::isdigit(static_cast<unsigned char>(c))) {
            const size_t start = at_++;
            while (at_ < text_.size() && std::isdigit(static_cast<unsigned char>(text_[at_])))
                ++at_;
            const std::string digits = text_.substr(start, at_ - start);
            const auto number = AsInteger(digits);
            if (!number) return std::nullopt;
            return Value{digits, number};
        }
        const bool signed_ = c == '%' || c == '$' || c == '?' || c == '&' || c == '!';
        if (signed_) ++at_;
        const size_t start = at_;
        while (at_ < text_.size() &&
               (std::isalnum(static_cast<unsigned char>(text_[at_])) || text_[at_] == '_' || text_[at_] == '.'))
            ++at_;
        if (at_ == start) return std::nullopt;
        const std::string name = text_.substr(start, at_ - start);
        // A bare keyword where a value belongs, as in A AND OR B, is malformed; after a sign such
        // as % the same word is an ordinary name.
        for (const char* word : {"NOT", "AND", "OR", "XOR", "EQV", "IMP"})
            if (!signed_ && Lower(name) == Lower(word)) return std::nullopt;
        if (c == '%') {
            const char* variable = std::getenv(name.c_str());
            const std::string text = variable != nullptr ? variable : "";
            return Value{text, AsInteger(text)};
        }
        if (signed_) {
            const int state = context_.state ? context_.state(c, name) : -1;
            return Value{std::to_string(state), state};
        }
        const std::string text = context_.property ? context_.property(name) : std::string();
        return Value{text, AsInteger(text)};
    }

    const std::string& text_;
    const ConditionContext& context_;
    size_t at_ = 0;
};

}  // namespace

std::optional<bool> EvaluateCondition(const std::string& condition, const ConditionContext& context)
{
    bool blank = true;
    for (char c : condition)
        blank = blank && std::isspace(static_cast<unsigned char>(c));
    if (blank) return true;
    return Parser(condition, context).Parse();
}

}  // namespace installer
