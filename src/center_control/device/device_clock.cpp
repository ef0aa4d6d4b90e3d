// Clock, time zone and NTP of the node. The calendar clock belongs to the
// device-SDK service: this side reads it, sets it (with the zone's name) and
// hands the NTP settings over once an hour while NTP is on. The zone and the
// NTP settings live in st_device_info and are saved with device.json.
#include "device_clock.h"

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <thread>

#include "device.h"
#include "device_node.h"
#include "json_answer.h"
#include "mio_json.h"
#include "public.h"
#include "sdk_log.h"
#include "unix.h"

namespace {

const char *const CLOCK_TAG = "DEVICE";
// The two bounds and the name table belong together: 12 - (-11) + 1 = 24 rows. Widening a bound
// without adding the matching row would make send_set_time index outside the table.
constexpr int32_t ZONE_MIN = -11;
constexpr int32_t ZONE_MAX = 12;
constexpr int32_t NTP_WAKES_PER_UPDATE = 6;

// Names of the time zones -11 .. 12 (index zone + 11).
const char arr_timezone_str[24][128] = {
    "Pacific/Midway",    "Pacific/Honolulu", "Pacific/Gambier",        "America/Anchorage",
    "America/Phoenix",   "America/Costa_Rica", "America/Chicago",      "America/New_York",
    "America/Halifax",   "Atlantic/South_Georgia", "Atlantic/Azores",  "Europe/London",
    "Europe/Belgrade",   "Europe/Athens",    "Asia/Baghdad",           "Asia/Baku",
    "Asia/Oral",         "Asia/Almaty",      "Asia/Bangkok",           "Asia/Shanghai",
    "Asia/Tokyo",        "Australia/Brisbane", "Australia/Hobart",     "Pacific/Majuro",
};

// Guards the table lookup in send_set_time, which does no check of its own, so a zone has to pass
// here before it is sent.
bool zone_valid(int32_t n_zone) {
    return n_zone >= ZONE_MIN && n_zone <= ZONE_MAX;
}

// Whether the member is a number; its value (as a signed 32-bit) through p_value.
bool number_member(const mio_json *p_obj, const char *p_key, int32_t *p_value) {
    // On false *p_value is left as it was, so the caller's initial value serves as the default for
    // an optional member.
    mio_json *p_item = mio_json_getobjectitem(p_obj, p_key);
    if (!cJSON_IsNumber(p_item))
        return false;
    *p_value = p_item->valueint;
    return true;
}

void fill_time(const struct tm &st_tm, TimePb *p_time) {
    // struct tm counts years from 1900 and months from 0, the message uses calendar values:
    // tm_year 124 and tm_mon 0 go out as 2024 and 1. Device::get_sys_time does the reverse.
    p_time->set_year(static_cast<uint32_t>(st_tm.tm_year + 1900));
    p_time->set_month(static_cast<uint32_t>(st_tm.tm_mon + 1));
    p_time->set_day(static_cast<uint32_t>(st_tm.tm_mday));
    p_time->set_hour(static_cast<uint32_t>(st_tm.tm_hour));
    p_time->set_minute(static_cast<uint32_t>(st_tm.tm_min));
    p_time->set_second(static_cast<uint32_t>(st_tm.tm_sec));
}

// One set-time request: the send result.
int32_t send_set_time(bool b_auto, const struct tm &st_tm, int32_t n_zone, const std::string &str_ntp_addr) {
    ApiDeviceSetTimePb st_request;
    st_request.set_mode(SYNC_RTC);
    st_request.set_auto_(b_auto);
    fill_time(st_tm, st_request.mutable_time());
    st_request.set_timezone(n_zone);
    st_request.set_ntp_addr(str_ntp_addr);
    // The zone must already have passed zone_valid. Zone 8 gives index 8 + 11 = 19,
    // "Asia/Shanghai".
    st_request.set_timezone_str(arr_timezone_str[n_zone - ZONE_MIN]);
    std::string str_answer;
    return sdk_request(st_request, SOCKET_DEVICE_SET_TIME, &str_answer);
}

// Parses the request into *pp_in: 0, or -3 (logged) when it is not JSON.
int32_t parse_request(const std::string &w_data, mio_json **pp_in) {
    *pp_in = mio_json_parse(w_data.c_str());
    if (*pp_in == nullptr) {
        LOG_ERROR(CLOCK_TAG, "error code %d", CC_ERR_NOT_FOUND);
        return CC_ERR_NOT_FOUND;
    }
    return 0;
}

// PUT node/clock: the result.
int32_t clock_set(const mio_json *p_in) {
    Device &dev = Device::get_instance();
    mio_json *p_time = mio_json_getobjectitem(p_in, "time");
    if (!cJSON_IsObject(p_time)) {
        LOG_ERROR(CLOCK_TAG, "error code %d", CC_ERR_NOT_FOUND);
        return CC_ERR_NOT_FOUND;
    }
    int32_t n_timestamp = 0;
    int32_t n_zone = 0;
    // Both members are required and are checked before anything is stored, so a rejected request
    // leaves the zone and the clock as they were.
    if (!number_member(p_time, "timestamp", &n_timestamp) || n_timestamp < 0 ||
        !number_member(p_time, "timezone", &n_zone) || !zone_valid(n_zone)) {
        return CC_ERR_NOT_FOUND;
    }
    {
        // The lock covers just this store; it is released before the requests to the SDK service,
        // which would otherwise hold up other users of st_device_info.
        std::lock_guard<std::mutex> guard(dev.st_device_info_lock);
        dev.st_device_info.timezone = n_zone;
    }
    struct tm st_now {};
    int32_t n_ret = Device::get_sys_time(&st_now);
    if (n_ret < 0)
        return n_ret;
    // The running time does not jump with the clock.
    int64_t n_now = static_cast<int64_t>(mktime(&st_now));
    // Start time moves by the same step as the clock, so the difference between the two is kept:
    // with the clock at 1000 and a request for 1600, the start moves by +600. The add is atomic
    // because st_device_info_lock is not held here.
    __atomic_add_fetch(&dev.deivce_monitor_info.n_start_time, static_cast<time_t>(n_timestamp - n_now),
                       __ATOMIC_SEQ_CST);
    // The service is given the wall-clock time of the node's zone.
    time_t n_local = static_cast<time_t>(static_cast<int64_t>(n_timestamp) + int64_t{n_zone} * 3600);
    struct tm st_local {};
    // The offset is already in n_local, so the split must be the UTC one; localtime_r would add
    // the process's own zone on top.
    gmtime_r(&n_local, &st_local);
    n_ret = send_set_time(false, st_local, n_zone, "");
    // The zone is saved whatever the send returned; a failed send still reaches the caller through
    // n_ret.
    dev.sync_device_info_to_file();
    return n_ret < 0 ? n_ret : 0;
}

// PUT node/time-mode: the result.
int32_t clock_mode_set(const mio_json *p_in) {
    Device &dev = Device::get_instance();
    mio_json *p_sync = mio_json_getobjectitem(p_in, "syncTime");
    if (!cJSON_IsObject(p_sync)) {
        LOG_ERROR(CLOCK_TAG, "error code %d", CC_ERR_NOT_FOUND);
        return CC_ERR_NOT_FOUND;
    }
    int32_t n_enable = 0;
    // "enable" is optional: without it the stored setting stays in force.
    if (number_member(p_sync, "enable", &n_enable)) {
        std::lock_guard<std::mutex> guard(dev.st_device_info_lock);
        dev.st_device_info.st_ntp_info.n_enable = static_cast<uint32_t>(n_enable);
    }
    mio_json *p_config = mio_json_getobjectitem(p_sync, "config");
    if (p_config == nullptr) {
        LOG_ERROR(CLOCK_TAG, "error code %d", CC_ERR_NOT_FOUND);
        return CC_ERR_NOT_FOUND;
    }
    // Exactly one server entry is accepted; an empty list or a second entry is refused.
    if (!cJSON_IsArray(p_config) || mio_json_getarraysize(p_config) != 1)
        return CC_ERR_NOT_FOUND;
    mio_json *p_entry = mio_json_getarrayitem(p_config, 0);
    int32_t n_type = -1;
    int32_t n_oder = 0;
    mio_json *p_para = mio_json_getobjectitem(p_entry, "para");
    if (!number_member(p_entry, "type", &n_type) || n_type != 0 || !cJSON_IsString(p_para))
        return CC_ERR_NOT_FOUND;
    // The result is ignored on purpose: "oder" is optional, and 0 is stored when it is missing.
    number_member(p_entry, "oder", &n_oder);
    {
        std::lock_guard<std::mutex> guard(dev.st_device_info_lock);
        dev.st_device_info.st_ntp_info.n_type = 0;
        dev.st_device_info.st_ntp_info.ntp_addr = p_para->valuestring;
        dev.st_device_info.st_ntp_info.n_oder = n_oder;
    }
    LOG_INFO(CLOCK_TAG, "st_ntp_info.n_enable %d", n_enable);
    // Hands the new settings over at once instead of leaving them to the hourly task. With NTP off
    // this sends nothing and returns 0, and the settings are still saved below.
    int32_t n_ret = Device::ntp_time_update();
    dev.sync_device_info_to_file();
    return n_ret < 0 ? n_ret : 0;
}

}  // namespace

// Returns a negative code when the request fails, and then *out is not written; otherwise the
// fields are in struct tm form, ready for mktime.
int32_t Device::get_sys_time(struct tm *out) {
    std::string str_answer;
    int32_t n_ret = sdk_request_raw(std::string(), SOCKET_DEVICE_GET_TIME, &str_answer);
    if (n_ret < 0)
        return n_ret;
    ApiDeviceGetTimePb st_answer;
    st_answer.ParseFromString(str_answer);
    const TimePb &st_sys = st_answer.sys_time();
    out->tm_year = static_cast<int>(st_sys.year()) - 1900;
    out->tm_mon = static_cast<int>(st_sys.month()) - 1;
    out->tm_mday = static_cast<int>(st_sys.day());
    out->tm_hour = static_cast<int>(st_sys.hour());
    out->tm_min = static_cast<int>(st_sys.minute());
    out->tm_sec = static_cast<int>(st_sys.second());
    // -1 lets mktime work out for itself whether daylight saving applies, as the answer's fields
    // used here do not say.
    out->tm_isdst = -1;
    return n_ret;
}

int32_t Device::ntp_time_update() {
    // Works on one copy, so the zone, the switch and the address sent below come from the same
    // moment even if a request changes them meanwhile.
    device_info_stru_t st_info = get_instance().copy_device_info();
    // Checked before the NTP switch, so a stored zone outside the table is an error even while NTP
    // is off.
    if (!zone_valid(st_info.timezone))
        return CC_ERR_NOT_FOUND;
    if (st_info.st_ntp_info.n_enable == 0)
        return 0;
    struct tm st_now {};
    int32_t n_ret = get_sys_time(&st_now);
    if (n_ret < 0)
        return n_ret;
    // These are raw struct tm values: January 2024 is logged as year 124, mon 0.
    LOG_INFO(CLOCK_TAG, "year %d", st_now.tm_year);
    LOG_INFO(CLOCK_TAG, "mon %d", st_now.tm_mon);
    LOG_INFO(CLOCK_TAG, "day %d", st_now.tm_mday);
    LOG_INFO(CLOCK_TAG, "hour %d", st_now.tm_hour);
    LOG_INFO(CLOCK_TAG, "min %d", st_now.tm_min);
    LOG_INFO(CLOCK_TAG, "sec %d", st_now.tm_sec);
    // The time sent is just the service's own clock read back; what the request adds is the
    // automatic flag, the zone and the server address.
    return send_set_time(true, st_now, st_info.timezone, st_info.st_ntp_info.ntp_addr);
}

// Does not return, as a negative count means no limit, so it needs a thread of its own.
void Device::auto_ntp_time() {
    ntp_task_run(NTP_TASK_WAKE, -1);
}

void ntp_task_run(std::chrono::milliseconds t_wake, int32_t n_wakes) {
    // Starting at the full count makes the first wake-up an update; after the reset to 0 the next
    // ones fall on wake-ups 6, 12 and so on, counted from 0.
    int32_t n_count = NTP_WAKES_PER_UPDATE;
    for (int32_t n_wake = 0; n_wakes < 0 || n_wake < n_wakes; ++n_wake) {
        if (++n_count >= NTP_WAKES_PER_UPDATE) {
            n_count = 0;
            // The result is dropped: a failed update is not repeated at the next wake-up but waits
            // for its next turn, six wake-ups later.
            Device::ntp_time_update();
        }
        // The pause also follows the last wake-up, so a limited run of n wake-ups lasts at least n
        // times t_wake.
        std::this_thread::sleep_for(t_wake);
    }
}

int32_t Device::get_device_clock(const std::string &w_data, std::string *r_data) {
    (void)w_data;
    struct tm st_now {};
    int32_t n_ret = Device::get_sys_time(&st_now);
    if (n_ret < 0)
        return json_code_answer(n_ret, "", r_data);
    int32_t n_timestamp = static_cast<int32_t>(mktime(&st_now));
    int32_t n_zone = Device::get_instance().copy_device_info().timezone;
    mio_json *p_data = mio_json_createobject();
    mio_json *p_time = json_add_object(p_data, "time");
    // The chain stops at the first member that cannot be added, and the answer then carries the
    // error code instead of 0.
    bool b_ok = json_add_number(p_time, "timezone", n_zone) && json_add_number(p_time, "timestamp", n_timestamp) &&
                json_add_number(p_data, "nodeid", 0);
    return json_data_answer(p_data, b_ok ? 0 : CC_ERR_NOT_FOUND, "", r_data);
}

int32_t Device::set_device_clock(const std::string &w_data, std::string *r_data) {
    mio_json *p_in = nullptr;
    int32_t n_ret = parse_request(w_data, &p_in);
    if (n_ret == 0)
        n_ret = clock_set(p_in);
    // Reached on success and failure alike, so the request tree is released on each path;
    // clock_set must not keep pointers into it.
    mio_json_delete(p_in);
    mio_json_release_heap();
    // The caller gets the outcome of the operation, not that of building the answer.
    json_code_answer(n_ret, "", r_data);
    return n_ret;
}

int32_t Device::get_device_clock_mode(const std::string &w_data, std::string *r_data) {
    (void)w_data;
    ntp_info_stru_t st_ntp = Device::get_instance().copy_device_info().st_ntp_info;
    mio_json *p_data = mio_json_createobject();
    bool b_ok = json_add_number(p_data, "nodeid", 0);
    mio_json *p_sync = json_add_object(p_data, "syncTime");
    b_ok = b_ok && json_add_number(p_sync, "enable", st_ntp.n_enable);
    mio_json *p_entry = mio_json_createobject();
    b_ok = b_ok && json_add_number(p_entry, "type", st_ntp.n_type) && json_add_text(p_entry, "para", st_ntp.ntp_addr) &&
           json_add_number(p_entry, "oder", st_ntp.n_oder);
    // The append stands before b_ok so that it runs even after an earlier failure: p_entry is
    // created on its own and would leak if it were never attached to the tree.
    b_ok = json_add_to_array(json_add_array(p_sync, "config"), p_entry) && b_ok;
    return json_data_answer(p_data, b_ok ? 0 : CC_ERR_NOT_FOUND, "", r_data);
}

int32_t Device::set_device_clock_mode(const std::string &w_data, std::string *r_data) {
    mio_json *p_in = nullptr;
    int32_t n_ret = parse_request(w_data, &p_in);
    if (n_ret == 0)
        n_ret = clock_mode_set(p_in);
    mio_json_delete(p_in);
    mio_json_release_heap();
    json_code_answer(n_ret, "", r_data);
    return n_ret;
}

int32_t Device::get_device_timezone(const std::string &w_data, std::string *r_data) {
    (void)w_data;
    mio_json *p_data = mio_json_createobject();
    bool b_ok = json_add_number(p_data, "nodeid", 0) &&
                json_add_number(p_data, "timezone", Device::get_instance().copy_device_info().timezone);
    return json_data_answer(p_data, b_ok ? 0 : CC_ERR_NOT_FOUND, "", r_data);
}

// Stores and saves the zone without telling the SDK service. The service gets it with the next
// set-time request, from clock_set or, while NTP is on, from ntp_time_update.
int32_t Device::set_device_timezone(const std::string &w_data, std::string *r_data) {
    Device &dev = Device::get_instance();
    mio_json *p_in = nullptr;
    int32_t n_ret = parse_request(w_data, &p_in);
    int32_t n_zone = 0;
    if (n_ret == 0 && (!number_member(p_in, "timezone", &n_zone) || !zone_valid(n_zone)))
        n_ret = CC_ERR_NOT_FOUND;
    // n_zone already holds its own copy of the number, so the tree can go before the value is
    // stored.
    mio_json_delete(p_in);
    mio_json_release_heap();
    if (n_ret == 0) {
        {
            // The inner block drops the lock before the settings are written to the file.
            std::lock_guard<std::mutex> guard(dev.st_device_info_lock);
            dev.st_device_info.timezone = n_zone;
        }
        dev.sync_device_info_to_file();
    }
    json_code_answer(n_ret, "", r_data);
    return n_ret;
}
