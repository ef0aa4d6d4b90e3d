// Life cycle of the port model: start-up load and apply of every slot and of
// the stored lists, sub-cards coming and going, the factory reset of the
// interface files and the reload after it; the IO state push.
#include "interface.h"

#include "board_paths.h"
#include "device.h"
#include "interface_port.h"
#include "mio_file.h"
#include "public.h"
#include "sdk_log.h"
#include "unix.h"

namespace {

// Frees the settings of every port of a list and empties it.
template <typename T>
void release_ports(std::vector<T> *p_ports) {
    // Iterates by reference and frees through the pointer, so any copy of the record still held
    // elsewhere is left with dangling p_json pointers.
    for (T &st_port : *p_ports)
        mio_json_delete(st_port.p_json);
    // Dropping the elements together with their settings means a second release of the same list
    // finds nothing to free.
    p_ports->clear();
}

// Frees every port's settings of a slot record, in the order serial, CAN,
// IO, infrared, relay, video, audio.
void release_slot(interface_info_t *p_slot) {
    // Takes no lock itself. For a record in interface_info the caller holds
    // interface_operation_lock; a record that was loaded but never added is still private to its
    // thread.
    release_ports(&p_slot->com_info);
    release_ports(&p_slot->can_info);
    release_ports(&p_slot->io_info);
    release_ports(&p_slot->ir_info);
    release_ports(&p_slot->relay_info);
    release_ports(&p_slot->video_info);
    release_ports(&p_slot->audio_info);
    // Runs once, after all seven lists are freed, rather than once per port.
    mio_json_release_heap();
}

// Empties a stored list and, unless the level keeps it, deletes its file and
// then its ".bak": the backup deletion's result, 0 when both stay.
template <typename T>
int32_t reset_list(std::vector<T> *p_list, uint32_t n_level, const char *p_file, const char *p_bak) {
    // The memory list is emptied at every level; the level only decides about the files. With
    // INTERFACE_RESET_KEEP (1) a following interface_init can therefore fill the list again from
    // the file that stayed.
    release_ports(p_list);
    mio_json_release_heap();
    if (n_level == INTERFACE_RESET_KEEP)
        return 0;
    interface_delete_file(board_path(p_file));
    // The backup has to go as well as the file, otherwise old entries would survive the reset in
    // the ".bak". Only this second result reaches the caller.
    return interface_delete_file(board_path(p_bak));
}

// Lifts the SDK link's backup filter while the stored settings of the ports
// are applied (the start-up hold and an acting backup drop port-driving
// requests), and puts it back as the node's role says. The role bytes, which
// other threads read and a role change writes, stay untouched.
class sdk_backup_filter_lift {
  public:
    sdk_backup_filter_lift() { sdk_set_acting_backup(false); }
    // Asks Device for the role at this moment instead of restoring a remembered value, so a role
    // change during the apply is respected. Being a destructor, it also covers early returns.
    ~sdk_backup_filter_lift() { sdk_set_acting_backup(Device::get_instance().acting_backup()); }
    sdk_backup_filter_lift(const sdk_backup_filter_lift &) = delete;
    sdk_backup_filter_lift &operator=(const sdk_backup_filter_lift &) = delete;
};

}  // namespace

// The instance is built on the first call, and the language guarantees that concurrent first calls
// construct it only once.
Interface &Interface::get_instance() {
    static Interface s_interface;
    return s_interface;
}

Interface::Interface() {
    p_device_xml_info = Control_Module::get_instance().get_device_xml_info();
    // Keeps a pointer to Device's own list, not a snapshot, so its contents change as cards come
    // and go.
    p_subcard_info = Device::get_instance().get_subcard_info();
}

// Slots live in a std::list, so the returned pointer survives adding or erasing other slots. It
// dangles once its own slot is erased, which is why the lock must be held for as long as it is
// used.
interface_info_t *Interface::find_slot(uint32_t n_slot) {
    for (interface_info_t &st_slot : interface_info) {
        if (st_slot.n_slot_id == n_slot)
            return &st_slot;
    }
    return nullptr;
}

int32_t Interface::interface_init() {
    LOG_INFO("INTERFACE", "start");
    // The directory comes first because the loads below work on the stored interface files.
    mio_createdirectory(board_path(BP_INTERFACE_CONF_DIR).c_str());
    // A failing step is only logged and the next one still runs; each result overwrites the one
    // before.
    int32_t n_ret = interface_init_form_json();
    LOG_INFO("INTERFACE", "ret %d", n_ret);
    n_ret = ir_file_data_init_form_json();
    LOG_INFO("INTERFACE", "ret %d", n_ret);
    n_ret = ir_learn_json_init();
    LOG_INFO("INTERFACE", "ret %d", n_ret);
    n_ret = matrix_data_init_form_json();
    LOG_INFO("INTERFACE", "ret %d", n_ret);
    // Comes after the slot load and the route load, since applying a route needs both the route
    // list and the output port's record. No lock may be held here, as matrix_info_ctrl takes
    // interface_operation_lock itself.
    n_ret = matrix_info_init();
    LOG_INFO("INTERFACE", "ret %d", n_ret);
    n_ret = matrixplan_data_init_form_json();
    LOG_INFO("INTERFACE", "end ret :%d", n_ret);
    return n_ret;
}

int32_t Interface::interface_add_and_apply(const interface_info_t &st_record) {
    std::lock_guard<std::mutex> guard(interface_operation_lock);
    // The record is added before it is applied because the port operations look the port up by its
    // id in the model. The list's copy shares the settings objects and becomes their owner, so the
    // caller must not free st_record's.
    interface_info.push_back(st_record);
    return interface_init_data(&interface_info.back());
}

int32_t Interface::interface_init_form_json() {
    Device &dev = Device::get_instance();
    // Held for the whole load, so the sub-card list can't change under the loop;
    // interface_operation_lock is taken inside it, which is the required order.
    std::lock_guard<std::mutex> guard(dev.st_subcard_info_lock);
    // The IO and relay settings applied here must pass the SDK link's backup filter.
    sdk_backup_filter_lift st_lift;

    device_info_stru_t st_main = dev.copy_device_info();
    interface_info_t st_board;
    int32_t n_ret = get_data_form_json(&st_board, st_main.n_slot, st_main.n_modelid);
    if (n_ret < 0) {
        LOG_ERROR("INTERFACE", "error code %d", n_ret);
        return n_ret;
    }
    // Set explicitly because model id 0 reads nothing, and the record must still be found under
    // the board's slot.
    st_board.n_slot_id = st_main.n_slot;
    st_board.n_modelid = st_main.n_modelid;
    io_read_starup(&st_board);
    n_ret = interface_add_and_apply(st_board);

    for (const device_info_stru_t &st_card : dev.subcard_info) {
        interface_info_t st_record;
        n_ret = get_data_form_json(&st_record, st_card.n_slot, st_card.n_modelid);
        // A card without readable settings is skipped and the others go on. The return value
        // follows the last card: -3 for the first and 0 for the second gives 0, the reverse gives
        // -3.
        if (n_ret != 0)
            continue;
        bool b_known = false;
        {
            // The block ends the lock before interface_add_and_apply takes the same non-recursive
            // mutex. Only the yes or no leaves the block, not the pointer.
            std::lock_guard<std::mutex> lock(interface_operation_lock);
            b_known = find_slot(st_card.n_slot) != nullptr;
        }
        if (b_known) {
            LOG_ERROR("INTERFACE", "n_slot = %d, n_modelid = %d is already existed", st_card.n_slot,
                      st_card.n_modelid);
            // This record never enters the model, so nothing else would free its freshly loaded
            // settings.
            release_slot(&st_record);
            continue;
        }
        // Both reads work on the local record before it joins the model, without
        // interface_operation_lock.
        video_info_get(&st_record);
        io_read_starup(&st_record);
        n_ret = interface_add_and_apply(st_record);
    }
    return n_ret;
}

int32_t Interface::interface_init_data(interface_info_t *p_interface) {
    int32_t n_ret = 0;
    uint32_t n_slot = p_interface->n_slot_id;
    // Ports are addressed by id: slot 2, connector 3 gives 2 << 8 | 3 = 515.
    for (com_info_t &st_com : p_interface->com_info)
        n_ret = com_ctrl(interface_port_id(n_slot, st_com.n_connector_id), st_com.p_json);
    // The last argument 0 applies the level without writing the slot's file, which already holds
    // these settings; the relays below do the same.
    for (io_info_t &st_io : p_interface->io_info)
        n_ret = io_ctrl(interface_port_id(n_slot, st_io.n_connector_id), st_io.p_json, 0);
    for (relay_info_t &st_relay : p_interface->relay_info)
        n_ret = relay_ctrl(interface_port_id(n_slot, st_relay.n_connector_id), st_relay.p_json, 0);
    for (can_info_t &st_can : p_interface->can_info)
        n_ret = can_ctrl(interface_port_id(n_slot, st_can.n_connector_id), st_can.p_json);
    for (video_info_t &st_video : p_interface->video_info) {
        // The number is unsigned, so this selects interfaces 0 to 3; a video port numbered 4 or
        // higher is skipped and leaves n_ret as it was.
        if (st_video.n_intf_id <= 3)
            n_ret = video_input_interface_init(interface_port_id(n_slot, st_video.n_intf_id), &st_video);
    }
    if (n_ret < 0)
        LOG_ERROR("INTERFACE", "slot %u apply: error code %d", n_slot, n_ret);
    return n_ret;
}

int32_t Interface::interface_reset_data(uint32_t n_slot) {
    interface_info_t *p_slot = find_slot(n_slot);
    if (p_slot != nullptr)
        release_slot(p_slot);
    return 0;
}

int32_t Interface::interface_online(uint32_t n_slot, uint32_t n_modelid) {
    LOG_INFO("INTERFACE", "interface online slot %u modelid %u", n_slot, n_modelid);
    interface_info_t st_record;
    int32_t n_ret = get_data_form_json(&st_record, n_slot, n_modelid);
    if (n_ret < 0) {
        LOG_ERROR("INTERFACE", "error code %d", n_ret);
        return n_ret;
    }
    video_info_get(&st_record);
    io_read_starup(&st_record);
    n_ret = interface_add_and_apply(st_record);
    // Runs after interface_add_and_apply has released the lock, because every route takes it
    // again. The routes' result is dropped; the caller gets the slot's apply result.
    if (n_modelid == INTERFACE_MATRIX_MODELID)
        matrix_info_init();
    LOG_INFO("INTERFACE", "end ret :%d", n_ret);
    return n_ret;
}

int32_t Interface::interface_offline(uint32_t n_slot, uint32_t n_modelid) {
    LOG_INFO("INTERFACE", "interface offline slot %u modelid %u", n_slot, n_modelid);
    std::lock_guard<std::mutex> guard(interface_operation_lock);
    // The settings must be freed before the record is erased, since erasing destroys only the
    // pointers to them. An unknown slot passes through both steps unchanged.
    interface_reset_data(n_slot);
    for (auto it = interface_info.begin(); it != interface_info.end(); ++it) {
        if (it->n_slot_id == n_slot) {
            interface_info.erase(it);
            // Erasing invalidates the iterator, so the loop must not advance it.
            break;
        }
    }
    return 0;
}

int32_t Interface::interface_reset_config(uint32_t n_level, uint32_t n_edid) {
    LOG_INFO("INTERFACE", "start level %u edid %u", n_level, n_edid);
    std::lock_guard<std::mutex> guard(interface_operation_lock);
    for (interface_info_t &st_slot : interface_info) {
        release_slot(&st_slot);
        // The matrix card's ports are released from memory like the others; only its files stay,
        // for the next load to read.
        if (st_slot.n_modelid == INTERFACE_MATRIX_MODELID && n_edid == INTERFACE_RESET_KEEP)
            continue;
        interface_slot_paths_t st_paths = interface_slot_paths(st_slot.n_slot_id, st_slot.n_modelid);
        interface_delete_file(st_paths.str_file);
        // The loader tries the file, then the ".bak", then the model's default, so both must be
        // gone for the defaults to take effect.
        interface_delete_file(st_paths.str_bak);
    }
    mio_json_delete(ir_learn_info.ir_file.p_json);
    // Cleared so that no freed pointer remains until ir_learn_json_init creates a new object.
    ir_learn_info.ir_file.p_json = nullptr;
    interface_info.clear();
    ir_file_reset_config(n_level);
    int32_t n_ret = matrix_file_reset_config(n_level);
    LOG_INFO("INTERFACE", "end ret :%d", n_ret);
    return n_ret;
}

int32_t Interface::ir_file_reset_config(uint32_t n_level) {
    // Takes no lock, so the caller must hold interface_operation_lock, as interface_reset_config
    // does.
    return reset_list(&ir_file_info, n_level, BP_IR_FILE_JSON, BP_IR_FILE_JSON_BAK);
}

int32_t Interface::matrix_file_reset_config(uint32_t n_level) {
    // Nested inside the interface_operation_lock that interface_reset_config already holds; the
    // opposite order could deadlock.
    std::lock_guard<std::mutex> guard(matrix_info_lock);
    return reset_list(&matrix_info, n_level, BP_MATRIX_JSON, BP_MATRIX_JSON_BAK);
}

int32_t Interface::matrixplan_file_reset_config(uint32_t n_level) {
    // Unlike the two resets above, this one takes interface_operation_lock itself, so calling it
    // with that lock held would deadlock.
    std::lock_guard<std::mutex> guard(interface_operation_lock);
    std::lock_guard<std::mutex> list_guard(matrixplan_info_lock);
    return reset_list(&matrixplan_info, n_level, BP_MATRIX_PLAN_JSON, BP_MATRIX_PLAN_JSON_BAK);
}

int32_t Interface::interface_reinit(uint32_t n_level, uint32_t n_edid) {
    // The reset releases its lock on return. That matters because the reload takes
    // st_subcard_info_lock first and interface_operation_lock after it.
    int32_t n_ret = interface_reset_config(n_level, n_edid);
    if (n_ret < 0) {
        LOG_ERROR("INTERFACE", "error code %d", n_ret);
        return n_ret;
    }
    n_ret = interface_init();
    if (n_ret < 0)
        LOG_ERROR("INTERFACE", "error code %d", n_ret);
    return n_ret;
}

int32_t Interface::io_state_report(uint32_t n_id, uint32_t n_state) {
    mio_json *p_array = mio_json_createarray();
    mio_json *p_item = mio_json_createobject();
    // The item joins the array before it is filled, so when adding a number fails, deleting the
    // array frees both. Port 258 (slot 1, connector 2) at level 1 becomes
    // [{"ioId":258,"state":1}].
    if (!json_add_to_array(p_array, p_item) || !json_add_number(p_item, "ioId", n_id) ||
        !json_add_number(p_item, "state", n_state)) {
        mio_json_delete(p_array);
        LOG_ERROR("INTERFACE", "error code %d", CC_ERR_MALFORMED);
        return CC_ERR_MALFORMED;
    }
    json_push(p_array, REPORT_CODE_IO_STATE);
    return 0;
}
