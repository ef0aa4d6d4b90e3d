// Node self-check: a pool task asks the device-SDK service for the self-test
// readings of the main board and of every online sub-card, judges each
// reading against the keys and limits of the card model's self-test
// description, and keeps the verdicts as one JSON result that is pushed,
// answered by GET node/selfcheck and followed by GET node/selfcheck-progress.
#include <cstdlib>
#include <cstring>
#include <memory>

#include "device.h"
#include "device_node.h"
#include "http.h"
#include "json_answer.h"
#include "mio_json.h"
#include "sdk_log.h"
#include "thread_pool.h"
#include "unix.h"

namespace {

// Code under which selfcheck_process pushes the finished result over the web socket.
constexpr uint32_t SELFTEST_REPORT_CODE = 0x5040a;
// Longest text value, in bytes, that value_text passes on; anything beyond it is cut off.
constexpr size_t SELFTEST_TEXT_MAX = 254;
// For this key the reading's own text is ignored and DEVICE_VERSION is reported in its place.
constexpr const char *SELFTEST_VERSION_KEY = "code_cpp";

// Guards st_selftest_info's result tree and arr_object against the readers;
// the counters and the state are single words read without it.
std::mutex g_selftest_lock;

// Together with store_word this lets the progress route read the counters without the mutex. Each
// call is atomic by itself, but a load followed by a store is not, so the counters depend on one
// run at a time writing them.
uint32_t load_word(const uint32_t *p_word) {
    return __atomic_load_n(p_word, __ATOMIC_SEQ_CST);
}

void store_word(uint32_t *p_word, uint32_t n_value) {
    __atomic_store_n(p_word, n_value, __ATOMIC_SEQ_CST);
}

// The value of a key found at n_pos in the reading text: the one character
// after the name is a separator.
std::string value_text(const std::string &str_data, size_t n_pos, const device_selftest_keyid_arr_t &st_key) {
    // With the text "temp:45;" and the key "temp" at position 0, n_start is 0 + 4 + 1 = 5, the
    // first digit. If the name ends the text, n_start lies one past the end and b_inside is false,
    // which guards the accesses below.
    size_t n_start = n_pos + std::strlen(st_key.n_keyname) + 1;
    bool b_inside = n_start <= str_data.size();
    if (st_key.n_key_type == 0) {
        // strtol stops at the first character that is no digit, so a number needs no closing ';'.
        // A value that is missing or not numeric becomes "0".
        long n_value = b_inside ? std::strtol(str_data.c_str() + n_start, nullptr, 10) : 0;
        return std::to_string(static_cast<int32_t>(n_value));
    }
    if (std::strcmp(st_key.n_keyname, SELFTEST_VERSION_KEY) == 0)
        return DEVICE_VERSION;
    // A text value must be closed by ';'. Without one the result is an empty string, not the rest
    // of the text.
    size_t n_end = b_inside ? str_data.find(';', n_start) : std::string::npos;
    if (n_end == std::string::npos)
        return std::string();
    return str_data.substr(n_start, std::min(n_end - n_start, SELFTEST_TEXT_MAX));
}

// One reading object: "sequence", "type", "index", and when the key's name
// stands in the text also "name", "showBrief", "value" and "state".
mio_json *reading_object(Device &dev, const DeviceGetAutoTestnfoPb &st_reading, uint32_t n_index,
                         const device_selftest_keyid_arr_t &st_key) {
    deivce_selftest_info_stru_t &st_run = dev.st_selftest_info;
    mio_json *p_obj = mio_json_createobject();
    uint32_t n_sequence = load_word(&st_run.n_index);
    // The counter moves on before anything is looked up, so a key that is absent from the text
    // counts as done too and progress can reach 100.
    store_word(&st_run.n_index, n_sequence + 1);
    if (!json_add_number(p_obj, "sequence", n_sequence) || !json_add_number(p_obj, "type", st_reading.mode()) ||
        !json_add_number(p_obj, "index", n_index)) {
        mio_json_delete(p_obj);
        return nullptr;
    }
    const std::string &str_data = st_reading.data();
    // Takes the first place where the name occurs, so a key's name must not also appear inside an
    // earlier name or value. An absent key is no error: the entry goes out with just its first
    // three members.
    size_t n_pos = str_data.find(st_key.n_keyname);
    if (n_pos == std::string::npos)
        return p_obj;
    {
        std::lock_guard<std::mutex> guard(g_selftest_lock);
        st_run.arr_object = st_key.n_keyname;
    }
    std::string str_value = value_text(str_data, n_pos, st_key);
    uint32_t n_state = 0;
    // The limits are compared unsigned and inclusively. With limits 0 and 100, a reading of 100
    // gives state 0 and 101 gives state 1; -5 turns into 4294967291 and gives 1 as well. Text
    // values are not judged and keep state 0.
    if (st_key.n_key_type == 0) {
        uint32_t n_value = static_cast<uint32_t>(std::atoi(str_value.c_str()));
        n_state = (st_key.n_min <= n_value && n_value <= st_key.n_max) ? 0 : 1;
    }
    if (!json_add_text(p_obj, "name", st_key.n_keyname) || !json_add_number(p_obj, "showBrief", 1) ||
        !json_add_text(p_obj, "value", str_value) || !json_add_number(p_obj, "state", n_state)) {
        mio_json_delete(p_obj);
        return nullptr;
    }
    return p_obj;
}

// The readings of one card judged into its "section"; false when a JSON
// object could not be made.
bool selfcheck_card(Device &dev, uint32_t n_slot, uint32_t n_modelid, mio_json *p_section,
                    device_selftest_arr_num_t *p_table) {
    ApiInterfaceIndexPb st_index;
    st_index.set_slot(n_slot);
    st_index.set_connector(0);
    std::string str_answer;
    int32_t n_ret = sdk_request(st_index, SOCKET_DEVICE_GET_SELF_TEST, &str_answer);
    LOG_INFO("CENTRAL_CTRL", "n_ret %d\n", n_ret);
    ApiDeviceGetAutoTestnfoPb st_readings;
    // A card that does not answer, or whose answer cannot be parsed, is treated as having no
    // readings. Its section stays empty and the run goes on, because false is kept for JSON
    // failures.
    if (n_ret < 0 || !st_readings.ParseFromString(str_answer))
        st_readings.Clear();

    // The same table serves one card after another, so it is cleared first; otherwise items of the
    // previous model could be applied to this card.
    std::memset(p_table, 0, sizeof(*p_table));
    Control_Module::get_instance().selftest_item_from_xml(n_modelid, p_table);
    deivce_selftest_info_stru_t &st_run = dev.st_selftest_info;
    for (const DeviceGetAutoTestnfoPb &st_reading : st_readings.arr()) {
        LOG_INFO("CENTRAL_CTRL", "selftest_temp.mode %d\n", st_reading.mode());
        LOG_INFO("CENTRAL_CTRL", "id %d\n", st_reading.id());
        LOG_INFO("CENTRAL_CTRL", "selftest_temp.data %s\n", st_reading.data().c_str());
        // The length comes from the loaded description, so it is also held against the size of the
        // array. The id and key loops below are bounded in the same way.
        for (uint32_t n_item = 0; n_item < p_table->length && n_item < SELFTEST_ITEM_MAX; ++n_item) {
            const device_selftest_item_arr_t &st_item = p_table->p_data[n_item];
            if (st_item.n_item_id != static_cast<uint32_t>(st_reading.mode()))
                continue;
            for (uint32_t n_id = 0; n_id < st_item.id_length && n_id < SELFTEST_ID_MAX; ++n_id) {
                const device_selftest_id_arr_t &st_id = st_item.id_arr[n_id];
                if (st_id.n_id != st_reading.id())
                    continue;
                uint32_t n_keys = std::min(st_id.keyid_length, SELFTEST_KEY_MAX);
                // The total grows as readings are matched and is raised before their keys are
                // judged, so the index does not run ahead of it. Progress can therefore drop:
                // after 4 of 4 keys, a further reading with 4 keys makes it 4 of 8, or 50 percent.
                store_word(&st_run.n_total_num, load_word(&st_run.n_total_num) + n_keys);
                for (uint32_t n_key = 0; n_key < n_keys; ++n_key) {
                    if (!json_add_to_array(p_section, reading_object(dev, st_reading, n_key, st_id.key_arr[n_key])))
                        return false;
                }
            }
        }
    }
    return true;
}

// Adds a part object for the card and returns its "section", null on failure.
mio_json *add_part(mio_json *p_parts, uint32_t n_slot, uint32_t n_modelid, uint32_t n_board_id) {
    mio_json *p_part = mio_json_createobject();
    if (!json_add_number(p_part, "slotId", n_slot) || !json_add_number(p_part, "modelId", n_modelid) ||
        !json_add_number(p_part, "boardId", n_board_id)) {
        mio_json_delete(p_part);
        return nullptr;
    }
    mio_json *p_section = json_add_array(p_part, "section");
    if (p_section == nullptr) {
        mio_json_delete(p_part);
        return nullptr;
    }
    // The returned section is borrowed: it lives inside the part, which now belongs to p_parts, so
    // callers fill it but must not delete it.
    return json_add_to_array(p_parts, p_part) ? p_section : nullptr;
}

}  // namespace

// Runs as a pool task: resets the counters, checks the main board and then the online sub-cards,
// pushes the result and stores a copy for the GET route. The state goes from in progress to end
// once the cards are done, and to idle when the result is stored.
void Device::selfcheck_process() {
    Device &dev = get_instance();
    deivce_selftest_info_stru_t &st_run = dev.st_selftest_info;
    {
        std::lock_guard<std::mutex> guard(g_selftest_lock);
        st_run.arr_object.clear();
    }
    store_word(&st_run.n_index, 0);
    store_word(&st_run.n_total_num, 0);
    store_word(&st_run.n_state, SELFTEST_IN_PROGRESS);

    // The item table is rebuilt for every card; it is too large for a stack.
    std::unique_ptr<device_selftest_arr_num_t> p_table(new device_selftest_arr_num_t());
    mio_json *p_root = mio_json_createobject();
    mio_json *p_parts = nullptr;
    bool b_ok = json_add_number(p_root, "nodeId", 0) && (p_parts = json_add_array(p_root, "parts")) != nullptr;
    if (b_ok) {
        device_info_stru_t st_node = dev.copy_device_info();
        mio_json *p_section = add_part(p_parts, st_node.n_slot, st_node.n_modelid, st_node.n_board_id);
        b_ok = p_section != nullptr && selfcheck_card(dev, st_node.n_slot, st_node.n_modelid, p_section, p_table.get());
    }
    // The list is copied so that the lock is not held during the SDK requests that follow for each
    // card.
    std::vector<device_info_stru_t> arr_cards;
    {
        std::lock_guard<std::mutex> guard(dev.st_subcard_info_lock);
        arr_cards = dev.subcard_info;
    }
    for (const device_info_stru_t &st_card : arr_cards) {
        if (!b_ok)
            break;
        if (st_card.e_status != ONLINE)
            continue;
        mio_json *p_section = add_part(p_parts, st_card.n_slot, st_card.n_modelid, st_card.n_board_id);
        b_ok = p_section != nullptr && selfcheck_card(dev, st_card.n_slot, st_card.n_modelid, p_section, p_table.get());
    }
    // A failure stops further cards but not the run: whatever has been built by then is still
    // pushed and stored.
    if (!b_ok)
        LOG_ERROR("DEVICE", "error code %d", CC_ERR_NOT_FOUND);

    store_word(&st_run.n_state, SELFTEST_END);
    char *p_text = p_root != nullptr ? mio_json_printunformatted(p_root) : nullptr;
    if (p_text != nullptr) {
        web_socket_send(p_text, static_cast<uint32_t>(std::strlen(p_text)), SELFTEST_REPORT_CODE);
        LOG_INFO("CENTRAL_CTRL", "p_jsondata %s\n", p_text);
        free(p_text);
    }
    {
        std::lock_guard<std::mutex> guard(g_selftest_lock);
        // Readers copy this tree under the same lock, so the old one can be deleted and replaced
        // in one step without a reader seeing freed memory. If no root could be made, the stored
        // result becomes null.
        mio_json_delete(st_run.p_json);
        st_run.p_json = p_root != nullptr ? mio_json_copy(p_root) : nullptr;
    }
    mio_json_delete(p_root);
    mio_json_release_heap();
    store_word(&st_run.n_state, SELFTEST_IDLE);
}

// POST node/selfcheck: starts a run unless one is under way; answers at once.
int32_t Device::set_device_selfcheck(const std::string &w_data, std::string *r_data) {
    (void)w_data;
    Device &dev = get_instance();
    LOG_DEBUG("DEVICE", "start");
    // The answer object is made before a run is started, so a request that cannot be answered
    // properly does not start one.
    mio_json *p_data = mio_json_createobject();
    if (p_data == nullptr) {
        LOG_ERROR("DEVICE", "error code %d", CC_ERR_NOT_FOUND);
        return json_code_answer(CC_ERR_NOT_FOUND, "", r_data);
    }
    bool b_start = false;
    {
        std::lock_guard<std::mutex> guard(g_selftest_lock);
        // Test and set happen under one lock, so of two simultaneous requests only one starts a
        // run. The state is set here and not left to the task, which may still be waiting in the
        // pool when the next request arrives.
        if (load_word(&dev.st_selftest_info.n_state) != SELFTEST_IN_PROGRESS) {
            store_word(&dev.st_selftest_info.n_state, SELFTEST_IN_PROGRESS);
            b_start = true;
        }
    }
    if (b_start) {
        Threadpool::get_instance().submit(&Device::selfcheck_process);
    } else {
        LOG_INFO("DEVICE", "self-check already running");
    }
    // The client gets the same empty answer with code 0 whether this request started the run or
    // found one under way.
    return json_data_answer(p_data, 0, "", r_data);
}

int32_t Device::get_device_selfcheck(const std::string &w_data, std::string *r_data) {
    (void)w_data;
    Device &dev = get_instance();
    // Stays null until a run has stored a result; the answer then still carries code 0. Copying
    // under the lock lets the answer be built after it is released.
    mio_json *p_copy = nullptr;
    {
        std::lock_guard<std::mutex> guard(g_selftest_lock);
        if (dev.st_selftest_info.p_json != nullptr)
            p_copy = mio_json_copy(dev.st_selftest_info.p_json);
    }
    return json_data_answer(p_copy, 0, "", r_data);
}

int32_t Device::get_device_selfcheck_rate(const std::string &w_data, std::string *r_data) {
    (void)w_data;
    deivce_selftest_info_stru_t &st_run = get_instance().st_selftest_info;
    // The index is read before the total. Within a run the total is raised first, so this order
    // keeps the index from exceeding it; the other way round, an old total could meet a newer
    // index and give more than 100 percent.
    uint32_t n_index = load_word(&st_run.n_index);
    uint32_t n_total = load_word(&st_run.n_total_num);
    uint32_t n_state = load_word(&st_run.n_state);
    std::string str_object;
    {
        std::lock_guard<std::mutex> guard(g_selftest_lock);
        str_object = st_run.arr_object;
    }
    mio_json *p_data = mio_json_createobject();
    // Progress is a whole percentage rounded down: 3 of 8 keys give 300 / 8 = 37. Before the first
    // reading is matched the total is 0, and 0 is reported instead of dividing by it.
    bool b_ok = json_add_number(p_data, "nodeId", 0) &&
                json_add_number(p_data, "progress", n_total != 0 ? n_index * 100 / n_total : 0) &&
                json_add_text(p_data, "object", str_object) && json_add_number(p_data, "currentIndex", n_index) &&
                json_add_number(p_data, "totalNum", n_total) && json_add_number(p_data, "state", n_state);
    if (!b_ok) {
        mio_json_delete(p_data);
        LOG_ERROR("DEVICE", "error code %d", CC_ERR_NOT_FOUND);
        return json_code_answer(CC_ERR_NOT_FOUND, "", r_data);
    }
    return json_data_answer(p_data, 0, "", r_data);
}
