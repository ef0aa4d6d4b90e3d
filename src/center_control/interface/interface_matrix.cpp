// Matrix routes and matrix plans.
//
// A route switches one input of a matrix card (model 29202) to one of its
// outputs and says whether the output's video and audio are on. The routes
// live in matrix_info and "matrix_file.json" in list order: creating
// appends, editing a route or executing a plan that holds it moves the route
// to the end, and start-up and a matrix card coming online apply them in
// that order, so the route changed last is applied last. A plan is a named
// set of route objects; executing it takes each of its routes that still
// exists over into the route list, applies it, and marks the plan as the
// active one ("state" 1, every other plan 0). The plans live in
// matrixplan_info and "matrix_plan_file.json".
//
// Ids: a new route (plan) gets the largest id of its list + 1, so deleting
// the highest id frees it for the next creation, and a plan that named the
// deleted route then names the new one.
//
// Locks (interface.h): each list and its file are changed under the list's
// own lock; a route is applied by matrix_info_ctrl under
// interface_operation_lock after the list lock was released, from a copy.
#include "interface.h"

#include <cstdint>

#include "board_paths.h"
#include "dcs_central_ctrl.pb.h"
#include "http.h"
#include "interface_port.h"
#include "public.h"
#include "sdk_log.h"
#include "unix.h"

namespace {

constexpr uint32_t REPORT_CODE_MATRIX_EDIT = 0x63612;
// The matrix card's audio output as the device-SDK service addresses it.
constexpr uint32_t MATRIX_AUDIO_OUT_CONNECTOR = 8;
// "outType" and "outAttribute" values.
constexpr int32_t MATRIX_OUT_VIDEO = 0;
constexpr int32_t MATRIX_OUT_AUDIO = 1;
// A video or audio state that the route does not give.
constexpr int32_t MATRIX_STATE_NONE = -1;

// ---- applying a route --------------------------------------------------------------

// The output's states as the last "auxInfo" item of each attribute gives them.
struct matrix_states_stru_t {
    int32_t n_video = MATRIX_STATE_NONE;
    int32_t n_audio = MATRIX_STATE_NONE;
};

// false when "auxInfo" or one of its items is not what a route holds.
bool matrix_states_read(const mio_json *p_aux, matrix_states_stru_t *p_states) {
    if (p_aux == nullptr)
        return true;
    if (!cJSON_IsArray(p_aux))
        return false;
    const mio_json *p_elem = nullptr;
    cJSON_ArrayForEach(p_elem, p_aux) {
        if (!cJSON_IsObject(p_elem))
            return false;
        int32_t n_enable = json_number(p_elem, "enable", MATRIX_STATE_NONE);
        if (n_enable < 0)
            n_enable = MATRIX_STATE_NONE;
        switch (json_number(p_elem, "outAttribute", -1)) {
            case MATRIX_OUT_VIDEO: p_states->n_video = n_enable; break;
            case MATRIX_OUT_AUDIO: p_states->n_audio = n_enable; break;
            default: break;
        }
    }
    return true;
}

// Sets a number member, adding it when the object lacks it.
void json_put_number(mio_json *p_obj, const char *p_key, double n_value) {
    if (p_obj == nullptr)
        return;
    mio_json *p_number = mio_json_createnumber(n_value);
    if (p_number == nullptr || mio_json_replaceiteminobjectcasesensitive(p_obj, p_key, p_number) == 0)
        return;
    if (mio_json_additemtoobject(p_obj, p_key, p_number) != 0)
        mio_json_delete(p_number);
}

void matrix_port(ApiInterfaceIndexPb *p_index, uint32_t n_id) {
    p_index->set_slot(interface_port_slot(n_id));
    p_index->set_connector(interface_port_connector(n_id));
}

int32_t matrix_request(const google::protobuf::MessageLite &st_msg, Socket_Tag e_tag) {
    std::string str_answer;
    int32_t n_ret = sdk_request(st_msg, e_tag, &str_answer);
    LOG_INFO("CENTRAL_CTRL", "request 0x%x ret %d", static_cast<uint32_t>(e_tag), n_ret);
    return n_ret;
}

int32_t matrix_audio_send(uint32_t n_in, uint32_t n_out, int32_t n_audio) {
    ApiAudioOutInfoPb st_audio;
    matrix_port(st_audio.mutable_inintf(), n_in);
    matrix_port(st_audio.mutable_outintf(), n_out);
    st_audio.set_enable(n_audio != 0 ? 1 : 0);
    return matrix_request(st_audio, SOCKET_AUDIO_OUT_INFO);
}

// A video output: the route, then the video and audio switches it gives.
int32_t matrix_video_send(uint32_t n_in, uint32_t n_out, const matrix_states_stru_t &st_states) {
    ApiMatrixInfoPb st_route;
    matrix_port(st_route.mutable_inintf(), n_in);
    matrix_port(st_route.mutable_outintf(), n_out);
    int32_t n_ret = matrix_request(st_route, SOCKET_MATRIX_INFO);
    if (st_states.n_video >= 0) {
        ApiMatrixAttrPb st_attr;
        matrix_port(st_attr.mutable_interface(), n_out);
        ApiMatrixOutAttrPb *p_attr = st_attr.add_outattr();
        p_attr->set_attr(MATRIX_ATTR_VIDEO);
        p_attr->set_enable(st_states.n_video != 0);
        n_ret = matrix_request(st_attr, SOCKET_MATRIX_ATTR);
    }
    if (st_states.n_audio >= 0)
        n_ret = matrix_audio_send(n_in, n_out, st_states.n_audio);
    return n_ret;
}

// ---- the two lists -----------------------------------------------------------------

// One stored list: its records, its lock, the id member and its key in the
// objects, its file, the code of an item that is no object, and the texts of
// its log lines.
template <typename T>
struct stored_list_stru_t {
    std::vector<T> *p_records;
    std::mutex *p_lock;
    uint32_t T::*p_id;
    const char *p_key;
    const char *p_file;
    const char *p_bak;
    size_t n_max;                // records at the most
    int32_t n_unreadable;        // a delete item that is no object
    const char *p_edit_invalid;  // "... = %d"
    const char *p_deleted;
    const char *p_delete_invalid;
};

stored_list_stru_t<matrix_info_t> route_list(Interface &intf) {
    return {&intf.matrix_info, &intf.matrix_info_lock, &matrix_info_t::n_matrix_id, "matrixId",
            BP_MATRIX_JSON, BP_MATRIX_JSON_BAK, SIZE_MAX, CC_ERR_MALFORMED,
            "invalid matrix id = %d", "delete matrix id = %d", "invalid matrix id = %d"};
}

stored_list_stru_t<matrixplan_info_t> plan_list(Interface &intf) {
    return {&intf.matrixplan_info, &intf.matrixplan_info_lock, &matrixplan_info_t::n_matrixplan_id, "planId",
            BP_MATRIX_PLAN_JSON, BP_MATRIX_PLAN_JSON_BAK, INTERFACE_MATRIXPLAN_MAX, CC_ERR_NOT_FOUND,
            "invalid matrix planId id = %d", "delete plan Id = %d", "invalid plan id = %d"};
}

// What a record keeps of its object beside the id.
void record_note(matrix_info_t *, const mio_json *) {}
void record_note(matrixplan_info_t *p_plan, const mio_json *p_obj) {
    p_plan->n_state = static_cast<uint32_t>(json_number(p_obj, "state", 0));
}

// The record of that id (the list lock held); end() when none has it.
template <typename T>
typename std::vector<T>::iterator list_find(const stored_list_stru_t<T> &st_list, int32_t n_id) {
    std::vector<T> &arr_records = *st_list.p_records;
    for (auto it = arr_records.begin(); it != arr_records.end(); ++it) {
        if (n_id >= 0 && (*it).*st_list.p_id == static_cast<uint32_t>(n_id))
            return it;
    }
    return arr_records.end();
}

// Appends a record holding the object (the list lock held).
template <typename T>
void list_push(const stored_list_stru_t<T> &st_list, uint32_t n_id, mio_json *p_obj) {
    T st_rec;
    st_rec.*st_list.p_id = n_id;
    st_rec.p_json = p_obj;
    record_note(&st_rec, p_obj);
    st_list.p_records->push_back(st_rec);
}

// Frees the object of the record and removes it (the list lock held).
template <typename T>
void list_erase(const stored_list_stru_t<T> &st_list, typename std::vector<T>::iterator it) {
    mio_json_delete(it->p_json);
    st_list.p_records->erase(it);
}

// Writes a copy of every record's object, in list order, as the file's
// array: 0, -1000 when the array cannot be built.
template <typename T>
int32_t list_sync(const stored_list_stru_t<T> &st_list) {
    std::lock_guard<std::mutex> guard(*st_list.p_lock);
    mio_json *p_array = mio_json_createarray();
    bool b_ok = p_array != nullptr;
    for (const T &st_rec : *st_list.p_records) {
        if (b_ok && st_rec.p_json != nullptr)
            b_ok = json_add_to_array(p_array, mio_json_copy(st_rec.p_json));
    }
    if (!b_ok) {
        mio_json_delete(p_array);
        LOG_ERROR("CENTRAL_CTRL", "error code %d", CC_ERR_MISSING_ARG);
        return CC_ERR_MISSING_ARG;
    }
    Control_Module::get_instance().write_data_to_json(p_array, board_path(st_list.p_file).c_str(),
                                                      board_path(st_list.p_bak).c_str());
    mio_json_delete(p_array);
    mio_json_release_heap();
    return 0;
}

// Copies of the objects whose id the query names (all of them without a
// query, none for a query without the key), as a list answer.
template <typename T>
int32_t list_answer(const stored_list_stru_t<T> &st_list, const std::string &w_data, std::string *r_data) {
    LOG_INFO("CENTRAL_CTRL", "start");
    bool b_query = false;
    int32_t n_want = interface_query_port(w_data, st_list.p_key, &b_query);
    mio_json *p_items = nullptr;
    mio_json *p_data = interface_list_data(&p_items);
    bool b_ok = p_data != nullptr;
    {
        std::lock_guard<std::mutex> guard(*st_list.p_lock);
        for (const T &st_rec : *st_list.p_records) {
            if (!b_query || (n_want >= 0 && st_rec.*st_list.p_id == static_cast<uint32_t>(n_want)))
                b_ok = b_ok && json_add_to_array(p_items, mio_json_copy(st_rec.p_json));
        }
    }
    if (!b_ok) {
        mio_json_delete(p_data);
        return json_data_answer(nullptr, CC_ERR_MALFORMED, "ok", r_data);
    }
    LOG_INFO("CENTRAL_CTRL", "end ret :%d", 0);
    return json_data_answer(p_data, 0, "ok", r_data);
}

// A new record with the largest id + 1 holding a copy of what the builder
// makes of the item; the object itself through *pp_obj. -3 when the list is
// full, -5 when the object cannot be built (nothing stored then).
template <typename T, typename B>
int32_t list_create(const stored_list_stru_t<T> &st_list, const mio_json *p_item, B build, mio_json **pp_obj) {
    std::lock_guard<std::mutex> guard(*st_list.p_lock);
    if (st_list.p_records->size() >= st_list.n_max) {
        LOG_ERROR("CENTRAL_CTRL", "list full: error code %d", CC_ERR_NOT_FOUND);
        return CC_ERR_NOT_FOUND;
    }
    uint32_t n_id = 1;
    for (const T &st_rec : *st_list.p_records)
        n_id = st_rec.*st_list.p_id >= n_id ? st_rec.*st_list.p_id + 1 : n_id;
    mio_json *p_obj = build(n_id, p_item);
    mio_json *p_stored = p_obj != nullptr ? mio_json_copy(p_obj) : nullptr;
    if (p_stored == nullptr) {
        mio_json_delete(p_obj);
        return CC_ERR_MALFORMED;
    }
    list_push(st_list, n_id, p_stored);
    *pp_obj = p_obj;
    return 0;
}

// Replaces the record that the object's id names by a copy of the object,
// now last in the list. false (nothing changed) when no record has the id.
template <typename T>
bool list_take_over(const stored_list_stru_t<T> &st_list, const mio_json *p_obj) {
    int32_t n_id = json_number(p_obj, st_list.p_key, -1);
    std::lock_guard<std::mutex> guard(*st_list.p_lock);
    auto it = list_find(st_list, n_id);
    mio_json *p_copy = nullptr;
    if (it == st_list.p_records->end() || (p_copy = mio_json_copy(p_obj)) == nullptr)
        return false;
    list_erase(st_list, it);
    list_push(st_list, static_cast<uint32_t>(n_id), p_copy);
    return true;
}

// The items of a create request, in order, each valid one made a record
// and handed to on_created (and added to the answer's data). The first
// invalid item or failure ends the request with its code.
template <typename T, typename V, typename B, typename C>
int32_t list_create_items(const stored_list_stru_t<T> &st_list, const mio_json *p_body, mio_json *p_data, V valid,
                          B build, C on_created) {
    const mio_json *p_item = nullptr;
    cJSON_ArrayForEach(p_item, p_body) {
        if (!valid(p_item))
            return CC_ERR_MALFORMED;
        mio_json *p_obj = nullptr;
        int32_t n_ret = list_create(st_list, p_item, build, &p_obj);
        if (n_ret < 0)
            return n_ret;
        on_created(p_obj);
        if (!json_add_to_array(p_data, p_obj))
            return CC_ERR_MALFORMED;
    }
    return 0;
}

// The items of an edit request, in order: each replaces the record of its id
// and goes to on_taken; -5 for an item that is no object, -3 for an id that
// no record has (the items before stay edited).
template <typename T, typename C>
int32_t list_edit_items(const stored_list_stru_t<T> &st_list, const mio_json *p_body, C on_taken) {
    const mio_json *p_item = nullptr;
    cJSON_ArrayForEach(p_item, p_body) {
        if (!cJSON_IsObject(p_item))
            return CC_ERR_MALFORMED;
        if (!list_take_over(st_list, p_item)) {
            LOG_ERROR("CENTRAL_CTRL", st_list.p_edit_invalid, json_number(p_item, st_list.p_key, -1));
            return CC_ERR_NOT_FOUND;
        }
        on_taken(p_item);
    }
    return 0;
}

// The items of a delete request, in order: each removes the record of its
// id; -3 for an id that no record has (the items before stay deleted).
template <typename T>
int32_t list_delete_items(const stored_list_stru_t<T> &st_list, const mio_json *p_body) {
    const mio_json *p_item = nullptr;
    cJSON_ArrayForEach(p_item, p_body) {
        if (!cJSON_IsObject(p_item))
            return st_list.n_unreadable;
        int32_t n_id = json_number(p_item, st_list.p_key, -1);
        std::lock_guard<std::mutex> guard(*st_list.p_lock);
        auto it = list_find(st_list, n_id);
        if (it == st_list.p_records->end()) {
            LOG_ERROR("CENTRAL_CTRL", st_list.p_delete_invalid, n_id);
            return CC_ERR_NOT_FOUND;
        }
        LOG_INFO("CENTRAL_CTRL", st_list.p_deleted, n_id);
        list_erase(st_list, it);
    }
    mio_json_release_heap();
    return 0;
}

// A write request over a list: the body's array goes to run (with the
// answer's data array), the list's file is written whatever happened, and
// the answer is {"data", "code", "message": "ok"}, or {"code": -5,
// "message": "ok"} for a body that is no JSON array.
template <typename T, typename R>
int32_t items_request(const stored_list_stru_t<T> &st_list, const std::string &w_data, std::string *r_data, R run) {
    if (request_items_refused(w_data, r_data) != 0)
        return CC_ERR_NOT_FOUND;
    LOG_INFO("CENTRAL_CTRL", "start");
    mio_json *p_body = mio_json_parse(w_data.c_str());
    mio_json *p_data = nullptr;
    int32_t n_code = CC_ERR_MALFORMED;
    if (p_body != nullptr && cJSON_IsArray(p_body) && (p_data = mio_json_createarray()) != nullptr)
        n_code = run(p_body, p_data);
    else
        LOG_ERROR("CENTRAL_CTRL", "error code %d", CC_ERR_MALFORMED);
    mio_json_delete(p_body);
    list_sync(st_list);
    LOG_INFO("CENTRAL_CTRL", "end ret :%d", n_code);
    if (p_data == nullptr)
        return json_code_answer(n_code, "ok", r_data);
    return json_data_answer(p_data, n_code, "ok", r_data);
}

// The stored form of a created route and of a created plan.
mio_json *route_build(uint32_t n_id, const mio_json *p_item) {
    mio_json *p_route = mio_json_createobject();
    if (!json_add_number(p_route, "matrixId", n_id) || !json_add_copy(p_route, "matrixIdInfo", p_item, "matrixIdInfo") ||
        !json_add_copy(p_route, "auxInfo", p_item, "auxInfo")) {
        mio_json_delete(p_route);
        return nullptr;
    }
    LOG_INFO("CENTRAL_CTRL", "create matrix id = %u", n_id);
    return p_route;
}

mio_json *plan_build(uint32_t n_id, const mio_json *p_item) {
    mio_json *p_plan = mio_json_createobject();
    if (!json_add_number(p_plan, "planId", n_id) || !json_add_copy(p_plan, "planIdInfo", p_item, "planIdInfo") ||
        !json_add_copy(p_plan, "name", p_item, "name") || !json_add_number(p_plan, "state", 0)) {
        mio_json_delete(p_plan);
        return nullptr;
    }
    return p_plan;
}

}  // namespace

// ---- routes --------------------------------------------------------------------------

int32_t Interface::matrix_info_ctrl(const mio_json *p_route) {
    const mio_json *p_ends = mio_json_getobjectitem(p_route, "matrixIdInfo");
    uint32_t n_in = static_cast<uint32_t>(json_number(p_ends, "inId", -1));
    int32_t n_in_type = json_number(p_ends, "inType", -1);
    uint32_t n_out = static_cast<uint32_t>(json_number(p_ends, "outId", -1));
    int32_t n_out_type = json_number(p_ends, "outType", -1);

    std::lock_guard<std::mutex> guard(interface_operation_lock);
    matrix_states_stru_t st_states;
    if (!matrix_states_read(mio_json_getobjectitem(p_route, "auxInfo"), &st_states)) {
        LOG_ERROR("CENTRAL_CTRL", "error code %d", CC_ERR_MALFORMED);
        return CC_ERR_MALFORMED;
    }
    LOG_INFO("CENTRAL_CTRL", "in_id %u in_type %d out_id %u out_type %d video %d audio %d", n_in, n_in_type, n_out,
             n_out_type, st_states.n_video, st_states.n_audio);
    uint32_t n_slot = interface_port_slot(n_out);
    uint32_t n_connector = interface_port_connector(n_out);
    interface_info_t *p_slot = find_slot(n_slot);
    if (p_slot == nullptr) {
        LOG_INFO("CENTRAL_CTRL", "out_id %d not online!", n_out);
        return 0;
    }
    if (p_slot->n_modelid != INTERFACE_MATRIX_MODELID) {
        LOG_INFO("CENTRAL_CTRL", "out_id %d not matrix!", n_out);
        return 0;
    }
    int32_t n_ret = 0;
    if (n_out_type == MATRIX_OUT_VIDEO) {
        video_info_t *p_video = interface_port_find(p_slot->video_info, n_connector);
        if (p_video != nullptr) {
            json_put_number(p_video->p_json, "videoEnable", st_states.n_video);
            json_put_number(p_video->p_json, "audioEnable", st_states.n_audio);
        }
        n_ret = matrix_video_send(n_in, n_out, st_states);
    } else if (n_out_type == MATRIX_OUT_AUDIO) {
        audio_info_t *p_audio = interface_port_find(p_slot->audio_info, n_connector);
        if (p_audio != nullptr)
            json_put_number(p_audio->p_json, "enable", st_states.n_audio);
        n_ret = matrix_audio_send(n_in, interface_port_id(n_slot, MATRIX_AUDIO_OUT_CONNECTOR), st_states.n_audio);
    }
    LOG_INFO("CENTRAL_CTRL", "end ret :%d", n_ret);
    return n_ret;
}

int32_t Interface::matrix_info_init() {
    std::vector<mio_json *> arr_routes;
    {
        std::lock_guard<std::mutex> guard(matrix_info_lock);
        for (const matrix_info_t &st_route : matrix_info)
            arr_routes.push_back(mio_json_copy(st_route.p_json));
    }
    int32_t n_ret = 0;
    for (mio_json *p_route : arr_routes) {
        if (p_route != nullptr)
            n_ret = matrix_info_ctrl(p_route);
        LOG_DEBUG("CENTRAL_CTRL", "matrix apply ret %d", n_ret);
        mio_json_delete(p_route);
    }
    mio_json_release_heap();
    return n_ret;
}

int32_t Interface::sync_matrix_to_json() { return list_sync(route_list(*this)); }

int32_t Interface::get_matrix_list(const std::string &w_data, std::string *r_data) {
    return list_answer(route_list(get_instance()), w_data, r_data);
}

int32_t Interface::post_matrix_add(const std::string &w_data, std::string *r_data) {
    Interface &intf = get_instance();
    stored_list_stru_t<matrix_info_t> st_list = route_list(intf);
    return items_request(st_list, w_data, r_data, [&](const mio_json *p_body, mio_json *p_data) {
        auto valid = [](const mio_json *p_item) {
            return json_is_object_member(p_item, "matrixIdInfo") &&
                   cJSON_IsArray(mio_json_getobjectitem(p_item, "auxInfo"));
        };
        return list_create_items(st_list, p_body, p_data, valid, route_build,
                                 [&](const mio_json *p_route) { intf.matrix_info_ctrl(p_route); });
    });
}

int32_t Interface::post_matrix_editor(const std::string &w_data, std::string *r_data) {
    Interface &intf = get_instance();
    return items_request(route_list(intf), w_data, r_data, [&](const mio_json *p_body, mio_json *) {
        int32_t n_code = list_edit_items(route_list(intf), p_body,
                                         [&](const mio_json *p_route) { intf.matrix_info_ctrl(p_route); });
        if (n_code == 0)
            web_socket_send(w_data.data(), static_cast<uint32_t>(w_data.size()), REPORT_CODE_MATRIX_EDIT);
        return n_code;
    });
}

int32_t Interface::post_matrix_delete(const std::string &w_data, std::string *r_data) {
    stored_list_stru_t<matrix_info_t> st_list = route_list(get_instance());
    return items_request(st_list, w_data, r_data,
                         [&](const mio_json *p_body, mio_json *) { return list_delete_items(st_list, p_body); });
}

// ---- plans ---------------------------------------------------------------------------

int32_t Interface::sync_matrix_plan_to_json() { return list_sync(plan_list(*this)); }

int32_t Interface::get_matrix_plan_list(const std::string &w_data, std::string *r_data) {
    return list_answer(plan_list(get_instance()), w_data, r_data);
}

int32_t Interface::post_matrix_plan_add(const std::string &w_data, std::string *r_data) {
    stored_list_stru_t<matrixplan_info_t> st_list = plan_list(get_instance());
    return items_request(st_list, w_data, r_data, [&](const mio_json *p_body, mio_json *p_data) {
        auto valid = [](const mio_json *p_item) { return cJSON_IsArray(mio_json_getobjectitem(p_item, "planIdInfo")); };
        return list_create_items(st_list, p_body, p_data, valid, plan_build, [](const mio_json *) {});
    });
}

// Nothing is applied: an edited plan acts when it is executed.
int32_t Interface::post_matrix_plan_editor(const std::string &w_data, std::string *r_data) {
    stored_list_stru_t<matrixplan_info_t> st_list = plan_list(get_instance());
    return items_request(st_list, w_data, r_data, [&](const mio_json *p_body, mio_json *) {
        return list_edit_items(st_list, p_body, [](const mio_json *) {});
    });
}

int32_t Interface::post_matrix_plan_delete(const std::string &w_data, std::string *r_data) {
    stored_list_stru_t<matrixplan_info_t> st_list = plan_list(get_instance());
    return items_request(st_list, w_data, r_data,
                         [&](const mio_json *p_body, mio_json *) { return list_delete_items(st_list, p_body); });
}

int32_t Interface::post_matrix_plan_excu(const std::string &w_data, std::string *r_data) {
    LOG_INFO("CENTRAL_CTRL", "start");
    Interface &intf = get_instance();
    mio_json *p_request = mio_json_parse(w_data.c_str());
    bool b_parsed = p_request != nullptr;
    int32_t n_id = json_number(p_request, "planId", -1);
    mio_json_delete(p_request);

    // The states change and the plan's routes are copied under the plan
    // lock; the routes are taken over and applied after it is released.
    int32_t n_code = b_parsed ? CC_ERR_NOT_FOUND : CC_ERR_MALFORMED;
    mio_json *p_routes = nullptr;
    if (b_parsed) {
        std::lock_guard<std::mutex> guard(intf.matrixplan_info_lock);
        for (matrixplan_info_t &st_plan : intf.matrixplan_info) {
            bool b_this = n_id >= 0 && st_plan.n_matrixplan_id == static_cast<uint32_t>(n_id);
            st_plan.n_state = b_this ? 1 : 0;
            json_put_number(st_plan.p_json, "state", st_plan.n_state);
            if (b_this && n_code != 0) {
                LOG_INFO("CENTRAL_CTRL", "excu matrix id = %d", n_id);
                p_routes = mio_json_copy(mio_json_getobjectitem(st_plan.p_json, "planIdInfo"));
                n_code = 0;
            }
        }
        if (n_code != 0)
            LOG_ERROR("CENTRAL_CTRL", "invalid plan id = %d", n_id);
    }
    stored_list_stru_t<matrix_info_t> st_routes = route_list(intf);
    const mio_json *p_route = nullptr;
    cJSON_ArrayForEach(p_route, (cJSON_IsArray(p_routes) ? p_routes : nullptr)) {
        // A route the plan names that the list no longer has is skipped.
        if (list_take_over(st_routes, p_route))
            intf.matrix_info_ctrl(p_route);
    }
    mio_json_delete(p_routes);
    intf.sync_matrix_to_json();
    intf.sync_matrix_plan_to_json();
    LOG_INFO("CENTRAL_CTRL", "end ret :%d", n_code);
    if (!b_parsed)
        return json_code_answer(n_code, "ok", r_data);
    return json_data_answer(mio_json_createarray(), n_code, "ok", r_data);
}
