// Per-slot port files and the stored lists of the interfaces: filling a slot
// record from its file (file, ".bak", the model's factory default), writing
// it back, loading the infrared code files, matrix routes and matrix plans,
// and the in-memory infrared learning object.
#include <websocketpp/base64/base64.hpp>

#include <cstdio>
#include <cstring>

#include "board_paths.h"
#include "interface.h"
#include "interface_port.h"
#include "mio_json.h"
#include "public.h"
#include "sdk_log.h"

namespace {

// One kind of port in the per-slot file: its key and the loader's "is
// null" text.
constexpr const char *KEY_COM = "com_info";
constexpr const char *KEY_IO = "io_info";
constexpr const char *KEY_RELAY = "relay_info";
constexpr const char *KEY_IR = "ir_info";
constexpr const char *KEY_CAN = "can_info";
constexpr const char *KEY_VIDEO = "video_info";
constexpr const char *KEY_AUDIO = "audio_info";

// The elements of the port array under the key, or null (logged) when the
// file has none.
const mio_json *port_array(const mio_json *p_tree, const char *p_key, const char *p_kind) {
    const mio_json *p_array = mio_json_getobjectitem(p_tree, p_key);
    // A value under the key that is not an array counts as a missing key. The loaders then leave
    // that list as it was and still return 0, so a slot file may omit any kind of port.
    if (p_array == nullptr || !cJSON_IsArray(p_array)) {
        LOG_INFO("INTERFACE", "interface %s is null", p_kind);
        return nullptr;
    }
    return p_array;
}

// Integer identity of an element; 0 when absent or not a number.
uint32_t element_id(const mio_json *p_elem, const char *p_key) {
    const mio_json *p_item = mio_json_getobjectitem(p_elem, p_key);
    // The int is cast to unsigned, so -1 in the file becomes 4294967295. An absent identity can't
    // be told from a stored 0.
    return (p_item != nullptr && cJSON_IsNumber(p_item)) ? static_cast<uint32_t>(p_item->valueint) : 0;
}

// Appends one record per element of the array: a deep copy of the element
// as p_json and its "connector" as n_connector_id.
template <typename T>
void load_connector_ports(const mio_json *p_array, std::vector<T> *p_list) {
    const mio_json *p_elem = nullptr;
    cJSON_ArrayForEach(p_elem, p_array) {
        T st_port;
        st_port.n_connector_id = element_id(p_elem, "connector");
        // The record needs its own copy because get_data_form_json deletes the whole tree once the
        // loaders have run.
        st_port.p_json = mio_json_copy(p_elem);
        // Records are added behind those already in the list, so loading into a record that was
        // filled before doubles its ports.
        p_list->push_back(st_port);
    }
}

// A deep copy of every port's settings, in list order, as one array.
template <typename T>
bool add_port_array(mio_json *p_root, const char *p_key, const std::vector<T> &arr_ports) {
    mio_json *p_array = json_add_array(p_root, p_key);
    if (p_array == nullptr)
        return false;
    for (const T &st_port : arr_ports) {
        // Only p_json reaches the file; a change made just to a record's other fields is lost on
        // saving. A port without settings becomes an empty object, so the ports after it keep
        // their positions: three ports with the middle one unset give [{...}, {}, {...}].
        mio_json *p_copy = st_port.p_json != nullptr ? mio_json_copy(st_port.p_json) : mio_json_createobject();
        if (!json_add_to_array(p_array, p_copy))
            return false;
    }
    return true;
}

// Names as board_path takes them; list_file_read resolves them on each read.
struct list_file_stru_t {
    const char *p_file;
    const char *p_bak;
    const char *p_default;
};

const list_file_stru_t g_ir_file_list = {BP_IR_FILE_JSON, BP_IR_FILE_JSON_BAK, BP_IR_FILE_JSON_DEFAULT};
const list_file_stru_t g_matrix_list = {BP_MATRIX_JSON, BP_MATRIX_JSON_BAK, BP_MATRIX_JSON_DEFAULT};
const list_file_stru_t g_matrix_plan_list = {BP_MATRIX_PLAN_JSON, BP_MATRIX_PLAN_JSON_BAK,
                                             BP_MATRIX_PLAN_JSON_DEFAULT};

// The list file's tree (file, backup, default); null logged as -5.
mio_json *list_file_read(const list_file_stru_t &st_list) {
    // The strings behind the c_str() pointers live until the end of this full expression, so the
    // pointers hold for the call but must not be kept after it.
    mio_json *p_tree = Control_Module::get_instance().read_data_from_json(
        board_path(st_list.p_file).c_str(), board_path(st_list.p_bak).c_str(),
        board_path(st_list.p_default).c_str());
    if (p_tree == nullptr)
        LOG_ERROR("INTERFACE", "error code %d", CC_ERR_MALFORMED);
    return p_tree;
}

// Appends one record per element of the list file's top-level array: a
// deep copy as p_json, the identity filled in by the row function. 0, -5
// when neither the file, its backup nor its default can be read.
template <typename T, typename F>
int32_t list_file_load(const list_file_stru_t &st_list, std::vector<T> *p_records, F fill_identity) {
    // The file is read before the lock is taken, so slow storage does not hold up other users of
    // interface_operation_lock.
    mio_json *p_tree = list_file_read(st_list);
    if (p_tree == nullptr)
        return CC_ERR_MALFORMED;
    {
        // This is a plain std::mutex, so a caller that already holds interface_operation_lock must
        // not come here.
        std::lock_guard<std::mutex> guard(Interface::get_instance().interface_operation_lock);
        // cJSON keeps object members in the same child chain as array elements, so an object at
        // the top level would be walked as if its members were records. With null the loop runs
        // zero times, and such a file loads as an empty list with result 0.
        const mio_json *p_array = cJSON_IsArray(p_tree) ? p_tree : nullptr;
        const mio_json *p_elem = nullptr;
        cJSON_ArrayForEach(p_elem, p_array) {
            T st_record;
            // The row function sees the element inside the tree that is deleted below, so it must
            // copy values out and keep no pointer to it. A p_json it set would be overwritten by
            // the next line.
            fill_identity(p_elem, &st_record);
            st_record.p_json = mio_json_copy(p_elem);
            p_records->push_back(st_record);
        }
    }
    mio_json_delete(p_tree);
    mio_json_release_heap();
    return 0;
}

}  // namespace

interface_slot_paths_t interface_slot_paths(uint32_t n_slot, uint32_t n_modelid) {
    char arr_name[160];
    // The format takes the slot first, then the model. Both are uint32_t, so swapping them would
    // compile and silently name another file.
    std::snprintf(arr_name, sizeof(arr_name), BP_INTERFACE_SLOT_FILE, n_slot, n_modelid);
    interface_slot_paths_t st_paths;
    st_paths.str_file = board_path(arr_name);
    st_paths.str_bak = st_paths.str_file + ".bak";
    char arr_default[512];
    // The default depends on the model alone: model 7 in slot 1 and in slot 2 both fall back to
    // "7.json" in the default directory.
    std::snprintf(arr_default, sizeof(arr_default), "%s/%u.json", board_path(BP_DEFAULT_DIR).c_str(),
                  n_modelid);
    st_paths.str_default = arr_default;
    return st_paths;
}

// The caller owns the returned tree and has to delete it; null means there is nothing to load.
mio_json *Interface::get_json_form_file(uint32_t n_slot, uint32_t n_modelid) {
    interface_slot_paths_t st_paths = interface_slot_paths(n_slot, n_modelid);
    return Control_Module::get_instance().read_data_from_json(
        st_paths.str_file.c_str(), st_paths.str_bak.c_str(), st_paths.str_default.c_str());
}

int32_t Interface::get_data_form_json(interface_info_t *st_interface, uint32_t n_slot, uint32_t n_modelid) {
    // Model 0 leaves the record untouched, its slot and model numbers included, so a result of 0
    // does not prove that the record was filled.
    if (n_modelid == 0)
        return 0;
    mio_json *p_tree = get_json_form_file(n_slot, n_modelid);
    if (p_tree == nullptr) {
        LOG_ERROR("INTERFACE", "error code %d", CC_ERR_NOT_FOUND);
        return CC_ERR_NOT_FOUND;
    }
    // Each loader reads its own key and fills its own list, so their order is free. Their results
    // are ignored because they return 0 even when their array is missing.
    com_data_init_form_json(st_interface, p_tree);
    io_data_init_form_json(st_interface, p_tree);
    ir_data_init_form_json(st_interface, p_tree);
    can_data_init_form_json(st_interface, p_tree);
    relay_data_init_form_json(st_interface, p_tree);
    video_data_init_form_json(st_interface, p_tree);
    audio_data_init_form_json(st_interface, p_tree);
    // write_json_to_file builds its target paths from these two numbers, so a record must carry
    // them before it is saved.
    st_interface->n_slot_id = n_slot;
    st_interface->n_modelid = n_modelid;
    mio_json_delete(p_tree);
    mio_json_release_heap();
    return 0;
}

int32_t Interface::com_data_init_form_json(interface_info_t *st_interface, mio_json *p_json) {
    const mio_json *p_array = port_array(p_json, KEY_COM, "com");
    if (p_array != nullptr)
        load_connector_ports(p_array, &st_interface->com_info);
    return 0;
}

int32_t Interface::io_data_init_form_json(interface_info_t *st_interface, mio_json *p_json) {
    const mio_json *p_array = port_array(p_json, KEY_IO, "io");
    if (p_array != nullptr)
        load_connector_ports(p_array, &st_interface->io_info);
    return 0;
}

int32_t Interface::ir_data_init_form_json(interface_info_t *st_interface, mio_json *p_json) {
    const mio_json *p_array = port_array(p_json, KEY_IR, "ir");
    if (p_array != nullptr)
        load_connector_ports(p_array, &st_interface->ir_info);
    return 0;
}

int32_t Interface::can_data_init_form_json(interface_info_t *st_interface, mio_json *p_json) {
    const mio_json *p_array = port_array(p_json, KEY_CAN, "can");
    if (p_array != nullptr)
        load_connector_ports(p_array, &st_interface->can_info);
    return 0;
}

int32_t Interface::relay_data_init_form_json(interface_info_t *st_interface, mio_json *p_json) {
    const mio_json *p_array = port_array(p_json, KEY_RELAY, "relay");
    if (p_array != nullptr)
        load_connector_ports(p_array, &st_interface->relay_info);
    return 0;
}

int32_t Interface::video_data_init_form_json(interface_info_t *st_interface, mio_json *p_json) {
    const mio_json *p_array = port_array(p_json, KEY_VIDEO, "video");
    if (p_array == nullptr)
        return 0;
    const mio_json *p_elem = nullptr;
    cJSON_ArrayForEach(p_elem, p_array) {
        // Video and audio ports are identified by "id" instead of "connector", which is why they
        // do not go through load_connector_ports.
        video_info_t st_video;
        st_video.n_intf_id = element_id(p_elem, "id");
        st_video.edidState = element_id(p_elem, "edidState");
        const char *p_edid = json_string_member(p_elem, "edid");
        if (p_edid != nullptr) {
            std::string str_edid = websocketpp::base64_decode(p_edid);
            // The decoded bytes may contain zeros, so the length comes from size() and not from a
            // terminator: "AAEC" decodes to 0, 1, 2 and copies three bytes. Data beyond
            // INTERFACE_EDID_SIZE is cut off; shorter data leaves the rest of the buffer as it
            // was.
            std::memcpy(st_video.edid_buf, str_edid.data(),
                        str_edid.size() < INTERFACE_EDID_SIZE ? str_edid.size() : INTERFACE_EDID_SIZE);
        }
        st_video.p_json = mio_json_copy(p_elem);
        st_interface->video_info.push_back(st_video);
    }
    return 0;
}

int32_t Interface::audio_data_init_form_json(interface_info_t *st_interface, mio_json *p_json) {
    const mio_json *p_array = port_array(p_json, KEY_AUDIO, "audio");
    if (p_array == nullptr)
        return 0;
    const mio_json *p_elem = nullptr;
    cJSON_ArrayForEach(p_elem, p_array) {
        audio_info_t st_audio;
        st_audio.n_intf_id = element_id(p_elem, "id");
        st_audio.p_json = mio_json_copy(p_elem);
        st_interface->audio_info.push_back(st_audio);
    }
    return 0;
}

int32_t Interface::write_json_to_file(interface_info_t st_interface) {
    mio_json *p_root = mio_json_createobject();
    // The chain stops at the first failure, and a null root never reaches add_port_array. Nothing
    // is written unless all the arrays were built, so a failure here leaves the stored files as
    // they are.
    bool b_ok = p_root != nullptr && add_port_array(p_root, KEY_COM, st_interface.com_info) &&
                add_port_array(p_root, KEY_IO, st_interface.io_info) &&
                add_port_array(p_root, KEY_RELAY, st_interface.relay_info) &&
                add_port_array(p_root, KEY_IR, st_interface.ir_info) &&
                add_port_array(p_root, KEY_CAN, st_interface.can_info) &&
                add_port_array(p_root, KEY_VIDEO, st_interface.video_info) &&
                add_port_array(p_root, KEY_AUDIO, st_interface.audio_info);
    if (!b_ok) {
        mio_json_delete(p_root);
        mio_json_release_heap();
        LOG_ERROR("INTERFACE", "error code %d", CC_ERR_MISSING_ARG);
        return CC_ERR_MISSING_ARG;
    }
    interface_slot_paths_t st_paths = interface_slot_paths(st_interface.n_slot_id, st_interface.n_modelid);
    // Only the slot file and its backup are passed, so saving never changes the model's factory
    // default. The tree still belongs to this function afterwards and is deleted below.
    int32_t n_ret =
        Control_Module::get_instance().write_data_to_json(p_root, st_paths.str_file.c_str(), st_paths.str_bak.c_str());
    mio_json_delete(p_root);
    mio_json_release_heap();
    if (n_ret < 0)
        LOG_ERROR("INTERFACE", "error code %d", n_ret);
    return n_ret;
}

int32_t Interface::ir_file_data_init_form_json() {
    // The member list is filled directly, since list_file_load appends under
    // interface_operation_lock. The identity is kept as text here, unlike the numeric ones of
    // routes and plans.
    return list_file_load(g_ir_file_list, &ir_file_info, [](const mio_json *p_elem, ir_file_t *p_file) {
        p_file->n_file_id = json_text(p_elem, "keyNum");
    });
}

// The route and plan lists have locks of their own (interface_matrix.cpp).
int32_t Interface::matrix_data_init_form_json() {
    // Loading into a local list lets list_file_load release interface_operation_lock before
    // matrix_info_lock is taken, so the two are not nested here and no lock order arises between
    // them.
    std::vector<matrix_info_t> arr_routes;
    int32_t n_ret = list_file_load(g_matrix_list, &arr_routes, [](const mio_json *p_elem, matrix_info_t *p_route) {
        p_route->n_matrix_id = element_id(p_elem, "matrixId");
    });
    std::lock_guard<std::mutex> guard(matrix_info_lock);
    // After a failed read the local list is empty, so this adds nothing and the error is still
    // returned. A second successful load would append the same routes again.
    matrix_info.insert(matrix_info.end(), arr_routes.begin(), arr_routes.end());
    return n_ret;
}

int32_t Interface::matrixplan_data_init_form_json() {
    std::vector<matrixplan_info_t> arr_plans;
    int32_t n_ret = list_file_load(g_matrix_plan_list, &arr_plans, [](const mio_json *p_elem, matrixplan_info_t *p_plan) {
        p_plan->n_matrixplan_id = element_id(p_elem, "planId");
        // A plan without a numeric "state" gets 0, the same as one stored with state 0.
        p_plan->n_state = element_id(p_elem, "state");
    });
    std::lock_guard<std::mutex> guard(matrixplan_info_lock);
    // As with the routes, the plans are published in one step under their own lock, so its holders
    // never see a half-loaded list.
    matrixplan_info.insert(matrixplan_info.end(), arr_plans.begin(), arr_plans.end());
    return n_ret;
}

int32_t Interface::ir_learn_json_init() {
    static const char *const arr_keys[] = {"devtype", "devmanufacturer", "devmodel", "keynum", "keyname", "data"};
    mio_json *p_learn = mio_json_createobject();
    bool b_ok = p_learn != nullptr;
    // After one failure the remaining keys are skipped, which also covers a null p_learn.
    for (const char *p_key : arr_keys)
        b_ok = b_ok && json_add_text(p_learn, p_key, "");
    if (!b_ok) {
        mio_json_delete(p_learn);
        LOG_ERROR("INTERFACE", "error code %d", CC_ERR_MALFORMED);
        return CC_ERR_MALFORMED;
    }
    // The new object is complete before the lock is taken, and a failure above leaves the previous
    // object and state in place. Deleting the old object, storing the new one and resetting the
    // state happen under one lock, so code holding it sees them change together. A pointer to the
    // old p_json is invalid after this.
    std::lock_guard<std::mutex> guard(interface_operation_lock);
    mio_json_delete(ir_learn_info.ir_file.p_json);
    ir_learn_info.ir_file.p_json = p_learn;
    ir_learn_info.e_state = CH_IDLE_STATE;
    return 0;
}
