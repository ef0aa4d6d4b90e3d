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

#include <cstdio>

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

template <typename T>
typename std::vector<T>::iterator list_find(std::vector<T> *p_list, uint32_t T::*p_id, uint32_t n_id) {
    for (auto it = p_list->begin(); it != p_list->end(); ++it) {
        if ((*it).*p_id == n_id)
            return it;
    }
    return p_list->end();
}

// The largest id + 1 (1 for an empty list).
template <typename T>
uint32_t list_next_id(const std::vector<T> &arr_list, uint32_t T::*p_id) {
    uint32_t n_max = 0;
    for (const T &st_rec : arr_list)
        n_max = st_rec.*p_id > n_max ? st_rec.*p_id : n_max;
    return n_max + 1;
}

// Frees the object of the record and removes it.
template <typename T>
void list_erase(std::vector<T> *p_list, typename std::vector<T>::iterator it) {
    mio_json_delete(it->p_json);
    p_list->erase(it);
}

// Writes a copy of every record's object, in list order, as the file's
// array (the list lock held): 0, -1000 when the array cannot be built.
template <typename T>
int32_t list_write(const std::vector<T> &arr_list, const char *p_file, const char *p_bak) {
    mio_json *p_array = mio_json_createarray();
    bool b_ok = p_array != nullptr;
    for (const T &st_rec : arr_list) {
        if (b_ok && st_rec.p_json != nullptr)
            b_ok = json_add_to_array(p_array, mio_json_copy(st_rec.p_json));
    }
    if (!b_ok) {
        mio_json_delete(p_array);
        LOG_ERROR("CENTRAL_CTRL", "error code %d", CC_ERR_MISSING_ARG);
        return CC_ERR_MISSING_ARG;
    }
    Control_Module::get_instance().write_data_to_json(p_array, board_path(p_file).c_str(), board_path(p_bak).c_str());
    mio_json_delete(p_array);
    mio_json_release_heap();
    return 0;
}

// Copies of the list's objects whose id the query's key names (all of them
// without a query, none for a query without the key), as a list answer.
template <typename T>
int32_t list_answer(const std::string &w_data, const char *p_key, std::vector<T> *p_list, uint32_t T::*p_id,
                    std::mutex *p_lock, std::string *r_data) {
    LOG_INFO("CENTRAL_CTRL", "start");
    bool b_query = false;
    int32_t n_want = interface_query_port(w_data, p_key, &b_query);
    mio_json *p_items = nullptr;
    mio_json *p_data = interface_list_data(&p_items);
    bool b_ok = p_data != nullptr;
    {
        std::lock_guard<std::mutex> guard(*p_lock);
        for (const T &st_rec : *p_list) {
            if (b_query && (n_want < 0 || st_rec.*p_id != static_cast<uint32_t>(n_want)))
                continue;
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

// The request's array of items; null for a body that is no JSON array.
mio_json *items_parse(const std::string &w_data) {
    mio_json *p_body = mio_json_parse(w_data.c_str());
    if (p_body != nullptr && cJSON_IsArray(p_body))
        return p_body;
    mio_json_delete(p_body);
    LOG_ERROR("CENTRAL_CTRL", "error code %d", CC_ERR_MALFORMED);
    return nullptr;
}

// Answer {"data": p_data, "code", "message": "ok"} ({"code", "message"} for
// a body that was not JSON, p_data null) and the closing log line.
int32_t matrix_answer(mio_json *p_data, int32_t n_code, std::string *r_data) {
    LOG_INFO("CENTRAL_CTRL", "end ret :%d", n_code);
    if (p_data == nullptr)
        return json_code_answer(n_code, "ok", r_data);
    return json_data_answer(p_data, n_code, "ok", r_data);
}

// Takes the route object over into the route list: the stored route of its
// "matrixId" is replaced by a copy of it and moved to the end. false (and
// nothing changed) when no route has that id or the copy fails.
bool route_take_over(Interface &intf, const mio_json *p_route) {
    int32_t n_id = json_number(p_route, "matrixId", -1);
    std::lock_guard<std::mutex> guard(intf.matrix_info_lock);
    auto it = list_find(&intf.matrix_info, &matrix_info_t::n_matrix_id, static_cast<uint32_t>(n_id));
    if (n_id < 0 || it == intf.matrix_info.end())
        return false;
    mio_json *p_copy = mio_json_copy(p_route);
    if (p_copy == nullptr)
        return false;
    list_erase(&intf.matrix_info, it);
    matrix_info_t st_route;
    st_route.n_matrix_id = static_cast<uint32_t>(n_id);
    st_route.p_json = p_copy;
    intf.matrix_info.push_back(st_route);
    return true;
}

// The route object a create item gives, with its new id, stored at the end
// of the list: a copy for the caller, null (nothing stored) when it cannot
// be built.
mio_json *route_create(Interface &intf, const mio_json *p_item) {
    mio_json *p_route = mio_json_createobject();
    std::lock_guard<std::mutex> guard(intf.matrix_info_lock);
    uint32_t n_id = list_next_id(intf.matrix_info, &matrix_info_t::n_matrix_id);
    mio_json *p_stored = nullptr;
    if (!json_add_number(p_route, "matrixId", n_id) || !json_add_copy(p_route, "matrixIdInfo", p_item, "matrixIdInfo") ||
        !json_add_copy(p_route, "auxInfo", p_item, "auxInfo") || (p_stored = mio_json_copy(p_route)) == nullptr) {
        mio_json_delete(p_route);
        return nullptr;
    }
    matrix_info_t st_route;
    st_route.n_matrix_id = n_id;
    st_route.p_json = p_stored;
    intf.matrix_info.push_back(st_route);
    LOG_INFO("CENTRAL_CTRL", "create matrix id = %u", n_id);
    return p_route;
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

int32_t Interface::sync_matrix_to_json() {
    std::lock_guard<std::mutex> guard(matrix_info_lock);
    return list_write(matrix_info, BP_MATRIX_JSON, BP_MATRIX_JSON_BAK);
}

int32_t Interface::get_matrix_list(const std::string &w_data, std::string *r_data) {
    Interface &intf = get_instance();
    return list_answer(w_data, "matrixId", &intf.matrix_info, &matrix_info_t::n_matrix_id, &intf.matrix_info_lock,
                       r_data);
}

int32_t Interface::post_matrix_add(const std::string &w_data, std::string *r_data) {
    LOG_INFO("CENTRAL_CTRL", "start");
    Interface &intf = get_instance();
    mio_json *p_body = items_parse(w_data);
    mio_json *p_data = p_body != nullptr ? mio_json_createarray() : nullptr;
    int32_t n_code = p_data != nullptr ? 0 : CC_ERR_MALFORMED;
    const mio_json *p_item = nullptr;
    cJSON_ArrayForEach(p_item, (n_code == 0 ? p_body : nullptr)) {
        if (!json_is_object_member(p_item, "matrixIdInfo") || !cJSON_IsArray(mio_json_getobjectitem(p_item, "auxInfo"))) {
            n_code = CC_ERR_MALFORMED;
            break;
        }
        mio_json *p_route = route_create(intf, p_item);
        if (p_route == nullptr) {
            n_code = CC_ERR_MALFORMED;
            break;
        }
        intf.matrix_info_ctrl(p_route);
        if (!json_add_to_array(p_data, p_route)) {
            n_code = CC_ERR_MALFORMED;
            break;
        }
    }
    mio_json_delete(p_body);
    intf.sync_matrix_to_json();
    return matrix_answer(p_data, n_code, r_data);
}

int32_t Interface::post_matrix_editor(const std::string &w_data, std::string *r_data) {
    LOG_INFO("CENTRAL_CTRL", "start");
    Interface &intf = get_instance();
    mio_json *p_body = items_parse(w_data);
    int32_t n_code = p_body != nullptr ? 0 : CC_ERR_MALFORMED;
    const mio_json *p_item = nullptr;
    cJSON_ArrayForEach(p_item, p_body) {
        if (!cJSON_IsObject(p_item)) {
            n_code = CC_ERR_MALFORMED;
            break;
        }
        if (!route_take_over(intf, p_item)) {
            LOG_ERROR("CENTRAL_CTRL", "invalid matrix id = %d", json_number(p_item, "matrixId", -1));
            n_code = CC_ERR_NOT_FOUND;
            break;
        }
        intf.matrix_info_ctrl(p_item);
    }
    bool b_parsed = p_body != nullptr;
    mio_json_delete(p_body);
    if (n_code == 0)
        web_socket_send(w_data.data(), static_cast<uint32_t>(w_data.size()), REPORT_CODE_MATRIX_EDIT);
    intf.sync_matrix_to_json();
    return matrix_answer(b_parsed ? mio_json_createarray() : nullptr, n_code, r_data);
}

int32_t Interface::post_matrix_delete(const std::string &w_data, std::string *r_data) {
    LOG_INFO("CENTRAL_CTRL", "start");
    Interface &intf = get_instance();
    mio_json *p_body = items_parse(w_data);
    int32_t n_code = p_body != nullptr ? 0 : CC_ERR_MALFORMED;
    const mio_json *p_item = nullptr;
    cJSON_ArrayForEach(p_item, p_body) {
        if (!cJSON_IsObject(p_item)) {
            n_code = CC_ERR_MALFORMED;
            break;
        }
        int32_t n_id = json_number(p_item, "matrixId", -1);
        std::lock_guard<std::mutex> guard(intf.matrix_info_lock);
        auto it = list_find(&intf.matrix_info, &matrix_info_t::n_matrix_id, static_cast<uint32_t>(n_id));
        if (n_id < 0 || it == intf.matrix_info.end()) {
            LOG_ERROR("CENTRAL_CTRL", "invalid matrix id = %d", n_id);
            n_code = CC_ERR_NOT_FOUND;
            break;
        }
        LOG_INFO("CENTRAL_CTRL", "delete matrix id = %d", n_id);
        list_erase(&intf.matrix_info, it);
    }
    bool b_parsed = p_body != nullptr;
    mio_json_delete(p_body);
    mio_json_release_heap();
    intf.sync_matrix_to_json();
    return matrix_answer(b_parsed ? mio_json_createarray() : nullptr, n_code, r_data);
}

// ---- plans ---------------------------------------------------------------------------

int32_t Interface::sync_matrix_plan_to_json() {
    std::lock_guard<std::mutex> guard(matrixplan_info_lock);
    return list_write(matrixplan_info, BP_MATRIX_PLAN_JSON, BP_MATRIX_PLAN_JSON_BAK);
}

int32_t Interface::get_matrix_plan_list(const std::string &w_data, std::string *r_data) {
    Interface &intf = get_instance();
    return list_answer(w_data, "planId", &intf.matrixplan_info, &matrixplan_info_t::n_matrixplan_id,
                       &intf.matrixplan_info_lock, r_data);
}

int32_t Interface::post_matrix_plan_add(const std::string &w_data, std::string *r_data) {
    LOG_INFO("CENTRAL_CTRL", "start");
    Interface &intf = get_instance();
    mio_json *p_body = items_parse(w_data);
    mio_json *p_data = p_body != nullptr ? mio_json_createarray() : nullptr;
    int32_t n_code = p_data != nullptr ? 0 : CC_ERR_MALFORMED;
    const mio_json *p_item = nullptr;
    cJSON_ArrayForEach(p_item, (n_code == 0 ? p_body : nullptr)) {
        if (!cJSON_IsArray(mio_json_getobjectitem(p_item, "planIdInfo"))) {
            n_code = CC_ERR_MALFORMED;
            break;
        }
        std::lock_guard<std::mutex> guard(intf.matrixplan_info_lock);
        if (intf.matrixplan_info.size() >= INTERFACE_MATRIXPLAN_MAX) {
            LOG_ERROR("CENTRAL_CTRL", "plans full: error code %d", CC_ERR_NOT_FOUND);
            n_code = CC_ERR_NOT_FOUND;
            break;
        }
        uint32_t n_id = list_next_id(intf.matrixplan_info, &matrixplan_info_t::n_matrixplan_id);
        mio_json *p_plan = mio_json_createobject();
        mio_json *p_stored = nullptr;
        if (!json_add_number(p_plan, "planId", n_id) || !json_add_copy(p_plan, "planIdInfo", p_item, "planIdInfo") ||
            !json_add_copy(p_plan, "name", p_item, "name") || !json_add_number(p_plan, "state", 0) ||
            (p_stored = mio_json_copy(p_plan)) == nullptr) {
            mio_json_delete(p_plan);
            n_code = CC_ERR_MALFORMED;
            break;
        }
        matrixplan_info_t st_plan;
        st_plan.n_matrixplan_id = n_id;
        st_plan.p_json = p_stored;
        intf.matrixplan_info.push_back(st_plan);
        if (!json_add_to_array(p_data, p_plan)) {
            n_code = CC_ERR_MALFORMED;
            break;
        }
    }
    mio_json_delete(p_body);
    intf.sync_matrix_plan_to_json();
    return matrix_answer(p_data, n_code, r_data);
}

int32_t Interface::post_matrix_plan_editor(const std::string &w_data, std::string *r_data) {
    LOG_INFO("CENTRAL_CTRL", "start");
    Interface &intf = get_instance();
    mio_json *p_body = items_parse(w_data);
    int32_t n_code = p_body != nullptr ? 0 : CC_ERR_MALFORMED;
    const mio_json *p_item = nullptr;
    cJSON_ArrayForEach(p_item, p_body) {
        if (!cJSON_IsObject(p_item)) {
            n_code = CC_ERR_MALFORMED;
            break;
        }
        int32_t n_id = json_number(p_item, "planId", -1);
        std::lock_guard<std::mutex> guard(intf.matrixplan_info_lock);
        auto it = list_find(&intf.matrixplan_info, &matrixplan_info_t::n_matrixplan_id, static_cast<uint32_t>(n_id));
        mio_json *p_copy = nullptr;
        if (n_id < 0 || it == intf.matrixplan_info.end()) {
            LOG_ERROR("CENTRAL_CTRL", "invalid matrix planId id = %d", n_id);
            n_code = CC_ERR_NOT_FOUND;
            break;
        }
        if ((p_copy = mio_json_copy(p_item)) == nullptr) {
            n_code = CC_ERR_MALFORMED;
            break;
        }
        list_erase(&intf.matrixplan_info, it);
        matrixplan_info_t st_plan;
        st_plan.n_matrixplan_id = static_cast<uint32_t>(n_id);
        st_plan.n_state = static_cast<uint32_t>(json_number(p_item, "state", 0));
        st_plan.p_json = p_copy;
        intf.matrixplan_info.push_back(st_plan);
    }
    bool b_parsed = p_body != nullptr;
    mio_json_delete(p_body);
    intf.sync_matrix_plan_to_json();
    return matrix_answer(b_parsed ? mio_json_createarray() : nullptr, n_code, r_data);
}

int32_t Interface::post_matrix_plan_delete(const std::string &w_data, std::string *r_data) {
    LOG_INFO("CENTRAL_CTRL", "start");
    Interface &intf = get_instance();
    mio_json *p_body = items_parse(w_data);
    int32_t n_code = p_body != nullptr ? 0 : CC_ERR_MALFORMED;
    const mio_json *p_item = nullptr;
    cJSON_ArrayForEach(p_item, p_body) {
        int32_t n_id = json_number(p_item, "planId", -1);
        std::lock_guard<std::mutex> guard(intf.matrixplan_info_lock);
        auto it = list_find(&intf.matrixplan_info, &matrixplan_info_t::n_matrixplan_id, static_cast<uint32_t>(n_id));
        if (n_id < 0 || it == intf.matrixplan_info.end()) {
            LOG_ERROR("CENTRAL_CTRL", "invalid plan id = %d", n_id);
            n_code = CC_ERR_NOT_FOUND;
            break;
        }
        LOG_INFO("CENTRAL_CTRL", "delete plan Id = %d", n_id);
        list_erase(&intf.matrixplan_info, it);
    }
    bool b_parsed = p_body != nullptr;
    mio_json_delete(p_body);
    mio_json_release_heap();
    intf.sync_matrix_plan_to_json();
    return matrix_answer(b_parsed ? mio_json_createarray() : nullptr, n_code, r_data);
}

int32_t Interface::post_matrix_plan_excu(const std::string &w_data, std::string *r_data) {
    LOG_INFO("CENTRAL_CTRL", "start");
    Interface &intf = get_instance();
    mio_json *p_request = mio_json_parse(w_data.c_str());
    bool b_parsed = p_request != nullptr;
    int32_t n_code = b_parsed ? CC_ERR_NOT_FOUND : CC_ERR_MALFORMED;
    int32_t n_id = json_number(p_request, "planId", -1);
    mio_json_delete(p_request);

    // The states change and the plan's routes are copied under the plan
    // lock; the routes are taken over and applied after it is released.
    mio_json *p_routes = nullptr;
    if (n_code == CC_ERR_NOT_FOUND) {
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
        if (n_code == CC_ERR_NOT_FOUND)
            LOG_ERROR("CENTRAL_CTRL", "invalid plan id = %d", n_id);
    }
    const mio_json *p_route = nullptr;
    cJSON_ArrayForEach(p_route, (cJSON_IsArray(p_routes) ? p_routes : nullptr)) {
        // A route the plan names that the list no longer has is skipped.
        if (route_take_over(intf, p_route))
            intf.matrix_info_ctrl(p_route);
    }
    mio_json_delete(p_routes);
    intf.sync_matrix_to_json();
    intf.sync_matrix_plan_to_json();
    return matrix_answer(b_parsed ? mio_json_createarray() : nullptr, n_code, r_data);
}
