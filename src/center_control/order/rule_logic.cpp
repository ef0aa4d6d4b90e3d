// Replacement and evaluation of the rules' logic texts.
#include "rule_logic.h"

#include <stack>

namespace {

// Applies the operator on top to the two operands on top; false when the
// stacks are short of them (the text does not evaluate).
bool reduce_once(std::stack<bool> *p_values, std::stack<char> *p_ops) {
    if (p_ops->empty() || p_values->size() < 2)
        return false;
    bool b_right = p_values->top();
    p_values->pop();
    bool b_left = p_values->top();
    p_values->pop();
    char c_op = p_ops->top();
    p_ops->pop();
    p_values->push(c_op == '&' ? (b_left && b_right) : (b_left || b_right));
    return true;
}

// Works from the end of the text back to its start, because the operator pushed last is on top: "0
// && 0 || 1" first makes 0 || 1 = 1, then 0 && 1 = 0.
bool reduce_all(std::stack<bool> *p_values, std::stack<char> *p_ops) {
    while (!p_ops->empty())
        if (!reduce_once(p_values, p_ops))
            return false;
    return true;
}

bool is_name_char(char c) { return c != ' ' && c != '\t' && c != '&' && c != '|' && c != '(' && c != ')'; }

}  // namespace

std::string replaceAll(std::string subject, const std::string &search, const std::string &replace) {
    // find() matches an empty search at every position, so the loop below would never end.
    if (search.empty())
        return subject;
    size_t n_pos = 0;
    while ((n_pos = subject.find(search, n_pos)) != std::string::npos) {
        subject.replace(n_pos, search.size(), replace);
        // Steps over the inserted text; replacing "a" by "aa" would otherwise keep finding its own
        // output.
        n_pos += replace.size();
    }
    return subject;
}

bool conditional_variable_eval_expr(const std::string &expr) {
    std::stack<bool> st_values;
    std::stack<char> st_ops;
    for (size_t i = 0; i < expr.size(); ++i) {
        char c = expr[i];
        if (c == '0' || c == '1') {
            st_values.push(c == '1');
        } else if (c == '&' || c == '|') {
            // A single '&' or '|' adds no operator, and the first character of a pair decides
            // which operator it is.
            if (i + 1 < expr.size() && (expr[i + 1] == '&' || expr[i + 1] == '|')) {
                st_ops.push(c);
                ++i;
            }
        } else if (c == ')') {
            // '(' is skipped, so ')' reduces everything read so far and not just its own group: in
            // "1 || (0 && 0) && 0" it leaves 1, and the final "&& 0" then makes 0.
            if (!reduce_all(&st_values, &st_ops))
                return false;
        }
    }
    if (!reduce_all(&st_values, &st_ops) || st_values.empty())
        return false;
    return st_values.top();
}

std::string logic_substitute(const std::string &str_logic, const std::vector<logic_operand_t> &arr_operands) {
    std::string str_out;
    str_out.reserve(str_logic.size());
    size_t n_at = 0;
    while (n_at < str_logic.size()) {
        if (!is_name_char(str_logic[n_at])) {
            str_out += str_logic[n_at++];
            continue;
        }
        size_t n_end = n_at;
        while (n_end < str_logic.size() && is_name_char(str_logic[n_end]))
            ++n_end;
        std::string str_name = str_logic.substr(n_at, n_end - n_at);
        n_at = n_end;
        const char *p_value = nullptr;
        for (const logic_operand_t &st_op : arr_operands) {
            if (st_op.first == str_name) {
                p_value = st_op.second ? "1" : "0";
                break;
            }
        }
        // Reached only when no operand has the name, so an operand with the id "1" overrides the
        // literal. p_value may point into str_name, which lives until the append below.
        if (p_value == nullptr)
            p_value = (str_name == "1" || str_name == "0") ? str_name.c_str() : "0";
        str_out += p_value;
    }
    return str_out;
}
