// The trigger lists' evaluation loops (rule_trigger_eval.h).
#include "rule_trigger_eval.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "device.h"
#include "json_answer.h"
#include "loop_wake.h"
#include "wall_wake.h"
#include "order.h"
#include "public.h"
#include "rule_engine.h"
#include "rule_logic.h"
#include "rule_peripheral.h"
#include "sdk_log.h"
#include "trigger.h"

namespace {

constexpr uint32_t BACKUP_SLEEP_US = 500000;
constexpr uint32_t IDLE_SLEEP_US = 500000;
constexpr uint32_t VALUE_SLEEP_US = 1000000;
constexpr uint32_t PERIPHERAL_SLEEP_US = 50000;
constexpr time_t DAY_S = 86400;

// The peripheral loop sleeps until a record is queued (or, on a backup
// node, for its backup pause).
loop_wake_stru_t &g_peripheral_wake = loop_wake_new();
wall_wake_stru_t &g_time_wake = wall_wake_new();

enum time_mode_e { TIME_ONCE = 0, TIME_DAILY = 1, TIME_WEEKLY = 2 };

// A level condition (low or high) holds when the input's remembered level
// is the wanted one; an edge needs a record of its own.
bool io_level_met(const trigger_data_stru_t &st_cond) {
    const trigger_peripheral_data_stru_t &st_info = st_cond.st_peripheral_info;
    return (st_info.n_io_trigger_state == IO_DOWN || st_info.n_io_trigger_state == IO_UP) &&
           st_info.n_io_old_state == st_info.n_io_trigger_state;
}

bool sensor_met(trigger_data_stru_t *p_cond) {
    return rule_sensor_condition_met(p_cond->st_threshold_value, p_cond->n_compare_type, &p_cond->st_real_value);
}

// The condition against the queued record: its port's record goes through
// the matcher with the condition's own JSON; other records leave only the
// readings and the IO levels.
bool condition_met(trigger_data_stru_t *p_cond, std::list<trigger_peripheral_data_stru_t>::iterator it_rec) {
    trigger_peripheral_data_stru_t &st_info = p_cond->st_peripheral_info;
    switch (p_cond->n_trigger_type) {
        case TRIGGER_PORT_SENSOR:
            return sensor_met(p_cond);
        case TRIGGER_PORT_UART:
        case TRIGGER_PORT_NET:
        case TRIGGER_PORT_IO: {
            if (it_rec->n_trigger_type != p_cond->n_trigger_type)
                return p_cond->n_trigger_type == TRIGGER_PORT_IO && io_level_met(*p_cond);
            if (!(st_info == *it_rec))
                return false;
            mio_json_delete(it_rec->p_trigger_json);
            it_rec->p_trigger_json = st_info.p_trigger_json != nullptr ? mio_json_copy(st_info.p_trigger_json) : nullptr;
            if (p_cond->n_trigger_type != TRIGGER_PORT_IO)
                it_rec->n_substr_flag = st_info.n_substr_flag;
            bool b_hit = false;
            (void)peripheral_interface_trigger_process(it_rec, &b_hit);
            return b_hit;
        }
        case TRIGGER_PORT_TIMER:
            return it_rec->n_trigger_type == TRIGGER_PORT_TIMER && it_rec->str_id == p_cond->str_id;
        default:
            return false;
    }
}

void push_fired(const std::string &str_id, bool b_log) {
    mio_json *p_body = mio_json_createobject();
    std::string str_text;
    bool b_ok = p_body != nullptr && json_add_text(p_body, "triggerId", str_id) && json_print(p_body, &str_text);
    mio_json_delete(p_body);
    mio_json_release_heap();
    if (!b_ok) {
        LOG_ERROR("TRIGGER", "json create err");
        return;
    }
    if (b_log)
        LOG_INFO("TRIGGER", "report:%s", str_text.c_str());
    g_order_links.push(str_text.c_str(), static_cast<uint32_t>(str_text.size()), TRIGGER_LIST_FIRED_PUSH_CODE);
}

// Fires the list when it is enabled, its logic holds and its hold-off is over.
void fire_check(trigger_list_iter_t it, bool b_log) {
    bool b_true = trigger_list_logic_process(it) == 1;
    if (!b_true || it->n_enable != 1)
        return;
    uint64_t n_now = g_rule_links.now_ms();
    if (it->n_trigger_flag == 1 && n_now <= it->n_start_absolute_time + it->n_trigger_poll_time)
        return;
    it->n_trigger_flag = 1;
    rule_event_queue(it->str_trigger_id, it->p_event_list_json, 1);
    it->n_start_absolute_time = n_now;
    push_fired(it->str_trigger_id, b_log);
}

// ---- time conditions ---------------------------------------------------------------

bool digits_at(const std::string &str_text, size_t n_from, size_t n_count) {
    if (str_text.size() < n_from + n_count)
        return false;
    return std::all_of(str_text.begin() + n_from, str_text.begin() + n_from + n_count,
                       [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; });
}

int field(const std::string &str_text, size_t n_from, size_t n_count) {
    return std::atoi(str_text.substr(n_from, n_count).c_str());
}

time_t local_time(int n_year, int n_month, int n_day, int n_hour, int n_min, int n_sec) {
    struct tm st_tm {};
    st_tm.tm_year = n_year - 1900;
    st_tm.tm_mon = n_month - 1;
    st_tm.tm_mday = n_day;
    st_tm.tm_hour = n_hour;
    st_tm.tm_min = n_min;
    st_tm.tm_sec = n_sec;
    st_tm.tm_isdst = -1;
    return mktime(&st_tm);
}

// Times of a condition whose texts read: "YYYYMMDD?hhmmss??<weekdays>" and
// "YYYYMMDD".
typedef struct time_window_stru_t {
    time_t n_start;
    time_t n_end;
    time_t n_due;        // today at the condition's time of day
    std::string str_weekdays;
} time_window_t;

bool window_read(const std::string &str_p1, const std::string &str_p2, const struct tm &st_today,
                 time_window_t *p_out) {
    if (!digits_at(str_p1, 0, 8) || !digits_at(str_p1, 9, 6) || !digits_at(str_p2, 0, 8))
        return false;
    p_out->n_start = local_time(field(str_p1, 0, 4), field(str_p1, 4, 2), field(str_p1, 6, 2), 0, 0, 0);
    p_out->n_end = local_time(field(str_p2, 0, 4), field(str_p2, 4, 2), field(str_p2, 6, 2), 23, 59, 59);
    p_out->n_due = local_time(st_today.tm_year + 1900, st_today.tm_mon + 1, st_today.tm_mday, field(str_p1, 9, 2),
                              field(str_p1, 11, 2), field(str_p1, 13, 2));
    p_out->str_weekdays = str_p1.size() > 17 ? str_p1.substr(17) : "";
    return true;
}

// How many records the condition queues in (n_last, n_now].
int32_t due_count(int32_t n_mode, const time_window_t &st_win, time_t n_last, time_t n_now, int n_wday) {
    if (st_win.n_start > n_now || n_now > st_win.n_end)
        return 0;
    bool b_due = n_last < st_win.n_due && st_win.n_due <= n_now;
    if (!b_due)
        return 0;
    switch (n_mode) {
        case TIME_ONCE:
            if (st_win.n_due - st_win.n_start >= DAY_S)
                return 0;
            LOG_DEBUG("TRIGGER", "time trigger only");
            return 1;
        case TIME_DAILY:
            LOG_DEBUG("TRIGGER", "time trigger dayly");
            return 1;
        case TIME_WEEKLY: {
            int32_t n_count = 0;
            for (char c : st_win.str_weekdays)
                if (c - '0' == n_wday || (c == '7' && n_wday == 0)) {
                    LOG_DEBUG("TRIGGER", "time trigger weekly");
                    ++n_count;
                }
            return n_count;
        }
        default:
            return 0;
    }
}

// Conditions whose texts do not read are logged once (map lock held).
std::set<std::string> g_bad_time_texts;

}  // namespace

time_t rule_time_next_due(const mio_json *p_para, time_t n_now, const struct tm &st_today) {
    const mio_json *p_info = mio_json_getobjectitem(p_para, "paraInfo");
    std::string str_p1 = json_text(p_info, "para1"), str_p2 = json_text(p_info, "para2");
    time_window_t st_win;
    if (str_p1.size() <= 14 || !window_read(str_p1, str_p2, st_today, &st_win))
        return 0;
    if (st_win.n_due <= n_now || st_win.n_due > st_win.n_end)
        return 0;
    return st_win.n_due;
}

time_t rule_time_wake_at(time_t n_now, time_t n_due) {
    constexpr time_t RECHECK_S = 60;
    struct tm st_today {};
    localtime_r(&n_now, &st_today);
    time_t n_midnight = local_time(st_today.tm_year + 1900, st_today.tm_mon + 1, st_today.tm_mday + 1, 0, 0, 0);
    time_t n_wake = n_now + RECHECK_S;
    if (n_midnight > n_now)
        n_wake = std::min(n_wake, n_midnight);
    if (n_due > n_now)
        n_wake = std::min(n_wake, n_due);
    return n_wake;
}

time_t rule_wall_now() {
    struct timespec st_ts {};
    clock_gettime(CLOCK_REALTIME, &st_ts);
    return st_ts.tv_sec;
}

int32_t rule_time_due_count(const mio_json *p_para, time_t n_last, time_t n_now, const struct tm &st_today,
                            bool *p_unreadable) {
    const mio_json *p_info = mio_json_getobjectitem(p_para, "paraInfo");
    std::string str_p1 = json_text(p_info, "para1"), str_p2 = json_text(p_info, "para2");
    time_window_t st_win;
    *p_unreadable = str_p1.size() <= 14 || !window_read(str_p1, str_p2, st_today, &st_win);
    if (*p_unreadable)
        return 0;
    return due_count(json_int(p_para, "triggerPortMode"), st_win, n_last, n_now, st_today.tm_wday);
}

uint8_t trigger_list_logic_process(trigger_list_iter_t iter) {
    std::vector<logic_operand_t> arr_operands;
    for (const trigger_data_stru_t &st_cond : iter->threshold_list)
        if (!st_cond.str_id.empty())
            arr_operands.emplace_back(st_cond.str_id, st_cond.b_flag);
    return conditional_variable_eval_expr(logic_substitute(iter->str_logic_list, arr_operands)) ? 1 : 0;
}

uint32_t trigger_value_update_pass() {
    if (Device::get_instance().acting_backup()) {
        LOG_DEBUG("DEVICE", "#### backup mode , stop run...");
        return BACKUP_SLEEP_US;
    }
    std::lock_guard<std::mutex> guard(g_trigger_list_lock);
    if (g_trigger_list.empty())
        return IDLE_SLEEP_US;
    for (trigger_list_iter_t it = g_trigger_list.begin(); it != g_trigger_list.end(); ++it) {
        if (it->n_sensor_flag == 0)
            continue;
        for (trigger_data_stru_t &st_cond : it->threshold_list) {
            st_cond.b_flag = false;
            if (st_cond.n_trigger_type == TRIGGER_PORT_SENSOR)
                st_cond.b_flag = sensor_met(&st_cond);
            else if (st_cond.n_trigger_type == TRIGGER_PORT_IO)
                st_cond.b_flag = io_level_met(st_cond);
        }
        fire_check(it, true);
    }
    return VALUE_SLEEP_US;
}

uint32_t peripheral_trigger_value_update_pass() {
    if (Device::get_instance().acting_backup()) {
        LOG_DEBUG("DEVICE", "#### backup mode , stop run...");
        return BACKUP_SLEEP_US;
    }
    std::list<trigger_peripheral_data_stru_t> lst_records;
    {
        std::lock_guard<std::mutex> guard(g_trigger_peripheral_list_lock);
        lst_records.swap(g_trigger_peripheral_list);
    }
    if (lst_records.empty())
        return PERIPHERAL_SLEEP_US;
    {
        std::lock_guard<std::mutex> guard(g_trigger_list_lock);
        for (auto it_rec = lst_records.begin(); it_rec != lst_records.end(); ++it_rec) {
            trigger_list_iter_t it = std::find_if(g_trigger_list.begin(), g_trigger_list.end(),
                                                  [&](const trigger_list_stru_t &st) {
                                                      return st.str_trigger_id == it_rec->str_trigger_id;
                                                  });
            if (it == g_trigger_list.end()) {
                LOG_INFO("TRIGGER", "#### not find str_trigger_id-[%s]", it_rec->str_trigger_id.c_str());
                continue;
            }
            for (trigger_data_stru_t &st_cond : it->threshold_list) {
                st_cond.b_flag = false;
                st_cond.b_flag = condition_met(&st_cond, it_rec);
            }
            fire_check(it, false);
        }
    }
    for (trigger_peripheral_data_stru_t &st_rec : lst_records)
        rule_peripheral_release(&st_rec);
    mio_json_release_heap();
    return PERIPHERAL_SLEEP_US;
}

void time_trigger_pass(time_t n_last, time_t n_now) {
    struct tm st_today {};
    localtime_r(&n_now, &st_today);
    std::lock_guard<std::mutex> map_guard(g_trigger_peripheral_list_map_lock);
    for (const trigger_peripheral_data_stru_t &st_entry : g_trigger_peripheral_map_list) {
        if (st_entry.n_trigger_type != TRIGGER_PORT_TIMER)
            continue;
        const mio_json *p_para = mio_json_getobjectitem(st_entry.p_trigger_json, "triggerPara");
        if (p_para == nullptr) {
            LOG_ERROR("TRIGGER", "trigger_id:%s str_id:%s p_para == NULL", st_entry.str_trigger_id.c_str(),
                      st_entry.str_id.c_str());
            continue;
        }
        bool b_unreadable = false;
        int32_t n_count = rule_time_due_count(p_para, n_last, n_now, st_today, &b_unreadable);
        if (b_unreadable && g_bad_time_texts.insert(st_entry.str_trigger_id + '\n' + st_entry.str_id).second)
            LOG_ERROR("TRIGGER", "trigger_id:%s str_id:%s time texts do not read: never due",
                      st_entry.str_trigger_id.c_str(), st_entry.str_id.c_str());
        for (int32_t n_i = 0; n_i < n_count; ++n_i) {
            LOG_INFO("TRIGGER", "#### ok trigger_id:%s str_id:%s", st_entry.str_trigger_id.c_str(),
                     st_entry.str_id.c_str());
            trigger_peripheral_data_stru_t st_rec = st_entry;
            st_rec.p_trigger_json = mio_json_copy(st_entry.p_trigger_json);
            {
                std::lock_guard<std::mutex> guard(g_trigger_peripheral_list_lock);
                g_trigger_peripheral_list.push_back(std::move(st_rec));
            }
            peripheral_trigger_queued();
        }
    }
}

void trigger_value_update_process() {
    for (;;)
        usleep(trigger_value_update_pass());
}

void peripheral_trigger_queued() { loop_wake_note(g_peripheral_wake); }

void peripheral_trigger_value_update_process() {
    for (;;) {
        uint64_t n_seen = loop_wake_seq(g_peripheral_wake);
        uint32_t n_pause_us = peripheral_trigger_value_update_pass();
        // After a pass that took the queue, only a new record brings work.
        loop_wake_wait_for(g_peripheral_wake, n_seen, n_pause_us == BACKUP_SLEEP_US ? n_pause_us / 1000 : LOOP_WAKE_NEVER);
    }
}

time_t time_trigger_next_due(time_t n_now) {
    struct tm st_today {};
    localtime_r(&n_now, &st_today);
    time_t n_next = 0;
    std::lock_guard<std::mutex> map_guard(g_trigger_peripheral_list_map_lock);
    for (const trigger_peripheral_data_stru_t &st_entry : g_trigger_peripheral_map_list) {
        if (st_entry.n_trigger_type != TRIGGER_PORT_TIMER)
            continue;
        const mio_json *p_para = mio_json_getobjectitem(st_entry.p_trigger_json, "triggerPara");
        time_t n_due = p_para != nullptr ? rule_time_next_due(p_para, n_now, st_today) : 0;
        if (n_due != 0 && (n_next == 0 || n_due < n_next))
            n_next = n_due;
    }
    return n_next;
}

void time_conditions_changed() { wall_wake_note(g_time_wake); }

void time_trigger_event() {
    time_t n_last = rule_wall_now();
    for (;;) {
        wall_wake_wait_until(g_time_wake, rule_time_wake_at(n_last, time_trigger_next_due(n_last)));
        time_t n_now = rule_wall_now();
        time_trigger_pass(n_last, n_now);
        n_last = n_now;
    }
}
