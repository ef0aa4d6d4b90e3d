// The rules' logic texts: a text such as "t1 && (t2 || t3)" over the ids of
// a rule's conditions. The caller replaces every id by "1" or "0" and
// evaluates the result. Pure functions: no lock, no log, no state.
//
// The evaluator has two operators and no precedence; stored rules rely on
// how it reads (see README-rules.md).
#pragma once

#include <string>
#include <utility>
#include <vector>

// subject with every occurrence of search replaced by replace, left to
// right, never searching inserted text again; subject unchanged for an
// empty search.
std::string replaceAll(std::string subject, const std::string &search, const std::string &replace);

// The value of a text of 0s, 1s, "&&", "||" and ")" read left to right with
// two stacks. False for a text that does not evaluate: no operand at all,
// or an operator short of its operands (a trailing "&&").
bool conditional_variable_eval_expr(const std::string &expr);

// One condition's id and whether it holds.
typedef std::pair<std::string, bool> logic_operand_t;

// The logic text with every whole name (a run of characters other than
// blanks, '&', '|', '(' and ')') replaced by "1" or "0": the first operand
// with that id decides; a name that no operand has counts as "0", except
// the literals "0" and "1", which stay. So "t1" never rewrites part of "t10".
std::string logic_substitute(const std::string &str_logic, const std::vector<logic_operand_t> &arr_operands);
