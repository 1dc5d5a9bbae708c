// The Installer's conditional expressions (the Condition columns of the Condition and Component
// tables): properties, environment variables (%NAME), quoted texts and integers, the
// comparisons = <> < > <= >= and the text operators >< (contains), << (starts with), >> (ends
// with), each also with ~ for a comparison without case, and NOT, AND, OR, XOR, EQV, IMP in
// that order of precedence, with parentheses. A property that is not set is empty; a term alone
// is true when it is a non-empty text or a nonzero integer. $, ?, & and ! name the states of
// components and features.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace installer {

struct ConditionContext {
    std::function<std::string(const std::string&)> property;
    // The state of "$Component", "?Component", "&Feature" or "!Feature" (the sign first).
    std::function<int(char sign, const std::string& name)> state;
};

// True or false; nullopt for a text that is not a well-formed condition. An empty text is true.
std::optional<bool> EvaluateCondition(const std::string& condition, const ConditionContext& context);

}  // namespace installer
