// The rules' lists and the release of the trees their records own.
#include "rule_records.h"

// Defines the rule lists and deletes the JSON trees their records own. Each release nulls the
// pointer it deleted, so releasing the same record again does nothing, but another copy of that
// record keeps the old pointer. No lock is taken here.
std::list<conditional_trigger_stru_t> g_conditional_trigger_list;
std::list<conditional_event_stru_t> g_conditional_event_list;
std::list<trigger_list_stru_t> g_trigger_list;
std::list<trigger_peripheral_data_stru_t> g_trigger_peripheral_map_list;
std::list<trigger_peripheral_data_stru_t> g_trigger_peripheral_list;
std::list<trigger_list_stru_t> g_trigger_button_list;
std::list<conditional_event_stru_t> g_button_event_list;

namespace {

void tree_release(mio_json **pp_json) {
    if (*pp_json != nullptr) {
        mio_json_delete(*pp_json);
        *pp_json = nullptr;
    }
}

}  // namespace

void rule_threshold_release(conditional_trigger_stru_t *p_rule) { tree_release(&p_rule->p_event_list_json); }

void rule_peripheral_release(trigger_peripheral_data_stru_t *p_data) { tree_release(&p_data->p_trigger_json); }

// The conditions own trees as well, so these go together with the list's own two.
void rule_trigger_list_release(trigger_list_stru_t *p_list) {
    tree_release(&p_list->p_event_list_json);
    tree_release(&p_list->p_trigger_list_json);
    for (trigger_data_stru_t &st_cond : p_list->threshold_list)
        rule_peripheral_release(&st_cond.st_peripheral_info);
}
