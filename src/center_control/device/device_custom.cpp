// Branding and logo: the product name the node reports, the company details
// per language, the software name, the logo in use and the switch that turns
// the branding off and back on. The branding lives in custom_file.json with
// an enable and a disable snapshot beside it; an uploaded logo goes through
// the board's image converter and is installed only as a bitmap.
#include <unistd.h>

#include <cstring>

#include "board_paths.h"
#include "device.h"
#include "device_files.h"
#include "device_node.h"
#include "json_answer.h"
#include "mio_file.h"
#include "mio_json.h"
#include "public.h"
#include "sdk_log.h"

namespace {

constexpr uint32_t CUSTOM_REPORT_CODE = 0xe0100;
constexpr uint32_t CUSTOM_MODE_STANDARD = 1;
constexpr uint32_t CUSTOM_MODE_NONE = 2;
constexpr uint32_t CUSTOM_MODE_CUSTOM = 3;
constexpr const char *CUSTOM_STANDARD_NAME = "VRZ4700";
constexpr int32_t LOGO_TYPE_BYTES = 1;
constexpr int32_t LOGO_TYPE_COPY = 2;

// Sets a numeric member, in its place when the object has it already.
bool set_number(mio_json *p_obj, const char *p_key, double n_value) {
    if (mio_json_getobjectitem(p_obj, p_key) == nullptr)
        return json_add_number(p_obj, p_key, n_value);
    mio_json *p_item = mio_json_createnumber(n_value);
    // The object owns the new item only once the replacement succeeds. Until then it belongs to
    // this function, so a failure deletes it here.
    if (p_item == nullptr || mio_json_replaceiteminobjectcasesensitive(p_obj, p_key, p_item) != 0) {
        mio_json_delete(p_item);
        return false;
    }
    return true;
}

// Modes 1 and 3 count as branding on. Mode 2 and every other number count as off, so a plain
// request with mode 0 has its copy written to the disable snapshot.
bool enabled_mode(uint32_t n_mode) {
    return n_mode == CUSTOM_MODE_STANDARD || n_mode == CUSTOM_MODE_CUSTOM;
}

// A branding file or snapshot, falling back to the factory branding (which
// then also becomes that file).
mio_json *read_branding(const char *p_file, const char *p_bak) {
    // The caller owns the returned tree and must delete it on every path. A null p_bak is handed
    // on as null, which is how the two snapshots are read, since they have no backup file of their
    // own.
    std::string str_file = board_path(p_file);
    std::string str_bak = p_bak != nullptr ? board_path(p_bak) : std::string();
    std::string str_default = board_path(BP_CUSTOM_JSON_DEFAULT);
    mio_createdirectory(board_path(BP_CUSTOM_CONF_DIR).c_str());
    return Control_Module::get_instance().read_data_from_json(str_file.c_str(), p_bak ? str_bak.c_str() : nullptr,
                                                              str_default.c_str());
}

// Callers take a negative result as failure and anything else as stored.
int32_t write_branding(const mio_json *p_json) {
    std::string str_file = board_path(BP_CUSTOM_JSON);
    std::string str_bak = board_path(BP_CUSTOM_JSON_BAK);
    mio_createdirectory(board_path(BP_CUSTOM_CONF_DIR).c_str());
    return Control_Module::get_instance().write_data_to_json(p_json, str_file.c_str(), str_bak.c_str());
}

// Puts the image at the board path in place of the logo in use.
int32_t install_logo(const char *p_source) {
    // The target's folder is created first because device_file_copy makes its temporary file
    // there. That copy only replaces the target once it is complete, so a failure leaves the
    // previous logo in use. The result is negative on failure, but apply_mode ignores it: a logo
    // that cannot be installed does not fail the request.
    std::string str_target = board_path(BP_LOGO_IN_USE);
    mio_createdirectory(str_target.substr(0, str_target.rfind('/')).c_str());
    int32_t n_ret = device_file_copy(board_path(p_source), str_target);
    ::sync();
    if (n_ret < 0)
        LOG_ERROR("DEVICE", "logo %s not installed", p_source);
    return n_ret;
}

// The company list of a stored branding: its "company" array, or the
// "customAttribute" of its "company" object. -3 without "company"; 1 when
// the list is missing or not an array (logged), the request then ends.
int32_t stored_company_list(const mio_json *p_stored, const mio_json **pp_list) {
    // The list handed back is borrowed from p_stored, so it must not be used after that tree is
    // deleted. When "company" is neither an array nor an object with the list inside, the answer
    // is 1 rather than an error.
    const mio_json *p_company = mio_json_getobjectitem(p_stored, "company");
    if (p_company == nullptr)
        return CC_ERR_NOT_FOUND;
    const mio_json *p_list = cJSON_IsArray(p_company) ? p_company : mio_json_getobjectitem(p_company, "customAttribute");
    if (p_list == nullptr) {
        LOG_ERROR("DEVICE", "p_read_company is null");
        return 1;
    }
    if (!cJSON_IsArray(p_list)) {
        LOG_ERROR("DEVICE", "p_read_company->type != cJSON_Array");
        return 1;
    }
    *pp_list = p_list;
    return 0;
}

// Appends the stored company entries to the request's: all of them (modes 1
// and 2) or those of the other languages (mode 3). 0, 1 to end the request
// without storing, or -3.
int32_t merge_company(mio_json *p_request, uint32_t n_mode) {
    mio_json *p_company = mio_json_getobjectitem(p_request, "company");
    std::string str_new_language;
    // In mode 3 the language of the request's first company entry decides what is replaced. With a
    // request holding "en" and a stored list of "en" and "fr", the stored "en" is skipped and "fr"
    // is appended, giving the new "en" and the old "fr". A first entry without a language ends the
    // merge before the file is read.
    if (n_mode == CUSTOM_MODE_CUSTOM &&
        !json_string(mio_json_getarrayitem(p_company, 0), "language", &str_new_language)) {
        return CC_ERR_NOT_FOUND;
    }
    mio_json *p_stored = read_branding(BP_CUSTOM_JSON, BP_CUSTOM_JSON_BAK);
    if (p_stored == nullptr)
        return CC_ERR_NOT_FOUND;
    const mio_json *p_list = nullptr;
    int32_t n_ret = stored_company_list(p_stored, &p_list);
    if (n_ret != 0) {
        mio_json_delete(p_stored);
        return n_ret;
    }
    int32_t n_num = mio_json_getarraysize(p_list);
    if (n_mode == CUSTOM_MODE_CUSTOM) {
        LOG_INFO("DEVICE", "str_new_type :%s n_num:%d", str_new_language.c_str(), n_num);
    } else {
        LOG_INFO("DEVICE", "n_num:%d", n_num);
    }
    // The loop stops at the first entry that cannot be appended. In mode 3, a stored entry without
    // a language is logged and left out of the result, without failing the merge.
    for (int32_t n_i = 0; n_ret == 0 && n_i < n_num; ++n_i) {
        const mio_json *p_entry = mio_json_getarrayitem(p_list, n_i);
        if (n_mode == CUSTOM_MODE_CUSTOM) {
            std::string str_language;
            if (!json_string(p_entry, "language", &str_language)) {
                LOG_ERROR("DEVICE", "p_arr_language is null");
                continue;
            }
            LOG_INFO("DEVICE", "str_old_type :%s index:%d", str_language.c_str(), n_i);
            if (str_language == str_new_language)
                continue;
        }
        // A copy is appended because p_stored still owns the entry and is deleted below. The check
        // for an array sits inside the loop, so a request whose "company" is an object fails only
        // when there is a stored entry to append.
        if (!cJSON_IsArray(p_company) || !json_add_to_array(p_company, mio_json_copy(p_entry)))
            n_ret = CC_ERR_NOT_FOUND;
    }
    mio_json_delete(p_stored);
    return n_ret;
}

// Sets the request's "customModel"."customName".
bool set_custom_name(mio_json *p_request, const std::string &str_name) {
    mio_json *p_model = mio_json_getobjectitem(p_request, "customModel");
    mio_json *p_name = mio_json_createstring(str_name.c_str());
    // Replacing needs an existing "customName"; branding_request_complete has made sure of it
    // before any request gets here.
    if (p_name == nullptr || mio_json_replaceiteminobjectcasesensitive(p_model, "customName", p_name) != 0) {
        mio_json_delete(p_name);
        return false;
    }
    return true;
}

void store_model(const std::string &str_model) {
    Device &dev = Device::get_instance();
    {
        // The guard's block ends before the file is written, so the mutex is held only for the
        // assignment. Callers must not hold st_device_info_lock: it is a plain std::mutex, and
        // locking it twice in one thread would hang.
        std::lock_guard<std::mutex> guard(dev.st_device_info_lock);
        dev.st_device_info.model = str_model;
    }
    dev.sync_device_info_to_file();
}

// The product name and the logo of the mode in force.
int32_t apply_mode(mio_json *p_request, uint32_t n_mode, bool b_switch_on) {
    // In mode 3 the source of the name depends on the request. Switching back on brings back the
    // kept custom logo and the name from the enable snapshot, whereas a plain request supplies its
    // own name and leaves the logo alone.
    if (n_mode == CUSTOM_MODE_CUSTOM) {
        std::string str_name;
        if (b_switch_on) {
            install_logo(BP_CUSTOM_LOGO);
            mio_json *p_enable = read_branding(BP_CUSTOM_ENABLE_FILE, nullptr);
            bool b_name = json_string(mio_json_getobjectitem(p_enable, "customModel"), "customName", &str_name);
            mio_json_delete(p_enable);
            if (!b_name)
                return CC_ERR_NOT_FOUND;
        } else {
            json_string(mio_json_getobjectitem(p_request, "customModel"), "customName", &str_name);
        }
        store_model(str_name);
        return 0;
    }
    // A mode outside 1 to 3 changes neither the product name nor the logo, and is not an error.
    if (n_mode != CUSTOM_MODE_STANDARD && n_mode != CUSTOM_MODE_NONE)
        return 0;
    const char *p_name = n_mode == CUSTOM_MODE_STANDARD ? CUSTOM_STANDARD_NAME : "";
    const char *p_logo = n_mode == CUSTOM_MODE_STANDARD ? BP_LOGO_STD : BP_LOGO_NONE;
    store_model(p_name);
    // A board without an image for this mode keeps the logo it has, and the request goes on.
    if (mio_fileexist(board_path(p_logo).c_str()))
        install_logo(p_logo);
    // The name is also written into the request, so that a plain request later stored by
    // store_request agrees with the model just set, whatever name the client sent.
    return set_custom_name(p_request, p_name) ? 0 : CC_ERR_NOT_FOUND;
}

// A switch request stores the snapshot of the mode it switches to.
int32_t store_switch(uint32_t n_mode, uint32_t n_close_state) {
    bool b_enable = enabled_mode(n_mode);
    // The request's own name and company are not stored here; the snapshot supplies them and only
    // its two mode members are updated. Switching off from mode 3 writes the disable snapshot with
    // "mode" 2 and "custom_old" 3; switching on again writes the enable snapshot with "mode" 3.
    mio_json *p_snapshot = read_branding(b_enable ? BP_CUSTOM_ENABLE_FILE : BP_CUSTOM_DISABLE_FILE, nullptr);
    if (p_snapshot == nullptr)
        return CC_ERR_NOT_FOUND;
    bool b_ok = set_number(p_snapshot, "mode", b_enable ? n_mode : CUSTOM_MODE_NONE) &&
                set_number(p_snapshot, "custom_old", n_close_state);
    int32_t n_ret = b_ok ? write_branding(p_snapshot) : CC_ERR_NOT_FOUND;
    mio_json_delete(p_snapshot);
    return n_ret < 0 ? CC_ERR_NOT_FOUND : 0;
}

// Any other request stores itself, and a copy as the snapshot of its mode.
int32_t store_request(const mio_json *p_request, uint32_t n_mode) {
    // The branding file must be written first, because the snapshot is a copy of that file and not
    // of the request in memory. A snapshot that cannot be written is only logged: the branding
    // itself is stored by then.
    if (write_branding(p_request) < 0)
        return CC_ERR_NOT_FOUND;
    const char *p_snapshot = enabled_mode(n_mode) ? BP_CUSTOM_ENABLE_FILE : BP_CUSTOM_DISABLE_FILE;
    if (device_file_copy(board_path(BP_CUSTOM_JSON), board_path(p_snapshot)) < 0)
        LOG_ERROR("DEVICE", "snapshot %s not written", p_snapshot);
    return 0;
}

// The GET custom view of the stored branding; null when it cannot be read.
mio_json *custom_view() {
    mio_json *p_view = read_branding(BP_CUSTOM_JSON, BP_CUSTOM_JSON_BAK);
    if (p_view == nullptr)
        return nullptr;
    mio_json *p_model = mio_json_getobjectitem(p_view, "customModel");
    // Detaching "company" lets it be put back under the same key, possibly wrapped in an object.
    // From here on p_view no longer owns it, so deleting the view does not free it.
    mio_json *p_company = cJSON_DetachItemFromObjectCaseSensitive(p_view, "company");
    bool b_ok = json_add_text(p_view, "bkg", "") && json_add_text(p_view, "logo", BP_LOGO_IN_USE) &&
                json_add_text(p_view, "version", DEVICE_VERSION) && p_company != nullptr && cJSON_IsObject(p_model);
    if (b_ok) {
        std::string str_name;
        // An empty stored name is shown as the standard name. This changes only the view; the file
        // keeps the empty one.
        if (json_string(p_model, "customName", &str_name) && str_name.empty()) {
            mio_json *p_name = mio_json_createstring(CUSTOM_STANDARD_NAME);
            if (mio_json_replaceiteminobjectcasesensitive(p_model, "customName", p_name) != 0)
                mio_json_delete(p_name);
        }
        b_ok = json_add_text(p_model, "name", CUSTOM_STANDARD_NAME);
    }
    // A branding stored without a switch gets one derived from its mode: mode 2 gives "state" 0,
    // while modes 1 and 3 give "state" 1. A stored "customSwitch" is passed on as it is.
    if (b_ok && mio_json_getobjectitem(p_view, "customSwitch") == nullptr) {
        mio_json *p_switch = json_add_object(p_view, "customSwitch");
        int32_t n_mode = mio_json_getobjectitemint(p_view, "mode");
        b_ok = json_add_number(p_switch, "islcd", 1) &&
               json_add_number(p_switch, "state", n_mode == static_cast<int32_t>(CUSTOM_MODE_NONE) ? 0 : 1);
    }
    // Clients get the object form either way. A stored object that already holds "customAttribute"
    // is kept, and a bare array becomes that member of a new object.
    if (b_ok && mio_json_getobjectitem(p_company, "customAttribute") == nullptr) {
        // The array form gets the node's own company details around it.
        device_info_stru_t st_node = Device::get_instance().copy_device_info();
        mio_json *p_outer = mio_json_createobject();
        b_ok = json_add_text(p_outer, "name", st_node.str_company_name) &&
               json_add_text(p_outer, "email", st_node.str_company_email) &&
               json_add_text(p_outer, "phone", st_node.str_company_phone) &&
               json_add_text(p_outer, "address", st_node.str_company_address) &&
               json_add_item(p_outer, "customAttribute", p_company);
        p_company = p_outer;
        if (!b_ok) {
            mio_json_delete(p_outer);
            // p_company points at the object just deleted, so it is cleared to keep the cleanup
            // below from deleting it a second time.
            p_company = nullptr;
        }
    }
    if (b_ok) {
        b_ok = json_add_item(p_view, "company", p_company);
    } else {
        mio_json_delete(p_company);
    }
    if (!b_ok) {
        mio_json_delete(p_view);
        return nullptr;
    }
    return p_view;
}

void push_branding() {
    // The view is built from the stored file, so what is pushed is the branding as written and not
    // the request. A view that cannot be built means no report, and the answer to the request is
    // unaffected.
    mio_json *p_view = custom_view();
    if (p_view == nullptr)
        return;
    std::string str_text;
    if (json_print(p_view, &str_text))
        LOG_DEBUG("DEVICE", "report : \n%s\n", str_text.c_str());
    json_push(p_view, CUSTOM_REPORT_CODE);
}

// Checks the members that every POST custom/info must carry.
bool branding_request_complete(const mio_json *p_request) {
    // Only the presence of "company" is checked here; its form matters later, in merge_company.
    // Switch requests must carry these members too, although store_switch does not store them.
    const mio_json *p_model = mio_json_getobjectitem(p_request, "customModel");
    return mio_json_getobjectitem(p_request, "softwareName") != nullptr && p_model != nullptr &&
           json_string_member(p_model, "customName") != nullptr &&
           mio_json_getobjectitem(p_request, "company") != nullptr;
}

}  // namespace

// POST custom/info: stores the branding, or switches it off and back on.
int32_t Device::set_custom(const std::string &w_data, std::string *r_data) {
    Device &dev = get_instance();
    LOG_DEBUG("DEVICE", "start");
    mio_json *p_request = mio_json_parse(w_data.c_str());
    if (p_request == nullptr || !branding_request_complete(p_request)) {
        mio_json_delete(p_request);
        LOG_ERROR("DEVICE", "error code %d", CC_ERR_NOT_FOUND);
        return json_code_answer(CC_ERR_NOT_FOUND, "", r_data);
    }
    // A negative mode turns into a very large number, for example -1 into 4294967295. It then
    // matches none of the modes and counts as disabled.
    uint32_t n_mode = static_cast<uint32_t>(mio_json_getobjectitemint(p_request, "mode"));
    const mio_json *p_switch = mio_json_getobjectitem(p_request, "customSwitch");
    // The request counts as a switch only with "islcd" 1. With another value it is stored like a
    // plain one, but the modes remembered in the node stay unchanged.
    bool b_switch = p_switch != nullptr && mio_json_getobjectitemint(p_switch, "islcd") == 1;
    int32_t n_switch_state = p_switch != nullptr ? mio_json_getobjectitemint(p_switch, "state") : -1;
    bool b_switch_on = b_switch && n_switch_state == 1;
    uint32_t n_close_state = 0;
    {
        // The mode in force and the mode to return to are updated together under one lock. The
        // block has to end before apply_mode, which reaches store_model and takes the same mutex.
        std::lock_guard<std::mutex> guard(dev.st_device_info_lock);
        device_info_stru_t &st_info = dev.st_device_info;
        if (p_switch == nullptr) {
            if (enabled_mode(n_mode))
                st_info.n_custom_close_state = n_mode;
            st_info.n_custom_mode = n_mode;
        } else if (b_switch && n_switch_state == 0) {
            // Only an enabled mode is remembered, so switching off twice does no harm: from mode 3
            // the first request remembers 3 and sets 2, the second finds 2 and keeps the 3, and
            // switching on then returns to 3.
            if (enabled_mode(st_info.n_custom_mode))
                st_info.n_custom_close_state = st_info.n_custom_mode;
            st_info.n_custom_mode = CUSTOM_MODE_NONE;
            n_mode = CUSTOM_MODE_NONE;
        } else if (b_switch_on) {
            st_info.n_custom_mode = st_info.n_custom_close_state;
            n_mode = st_info.n_custom_mode;
        }
        // Copied out under the lock, because it is written to the file as "custom_old" after the
        // lock is released.
        n_close_state = st_info.n_custom_close_state;
    }
    int32_t n_ret = set_number(p_request, "custom_old", n_close_state) ? 0 : CC_ERR_NOT_FOUND;
    if (n_ret == 0)
        n_ret = apply_mode(p_request, n_mode, b_switch_on);
    // Switch requests skip the merge because they store a snapshot and not the request. Modes
    // outside 1 to 3 are stored with just the company entries they brought.
    if (n_ret == 0 && !b_switch && n_mode >= CUSTOM_MODE_STANDARD && n_mode <= CUSTOM_MODE_CUSTOM)
        n_ret = merge_company(p_request, n_mode);
    // Kept apart from n_ret because a merge result of 1 is answered as success although nothing
    // was written; only a real store may trigger the report.
    bool b_stored = false;
    if (n_ret == 0) {
        n_ret = b_switch ? store_switch(n_mode, n_close_state) : store_request(p_request, n_mode);
        b_stored = n_ret == 0;
    }
    // 1: a stored company list that cannot be merged ends the request quietly.
    if (n_ret > 0)
        n_ret = 0;
    mio_json_delete(p_request);
    mio_json_release_heap();
    if (b_stored)
        push_branding();
    if (n_ret < 0)
        LOG_ERROR("DEVICE", "error code %d", n_ret);
    LOG_DEBUG("DEVICE", "end");
    return json_code_answer(n_ret, "", r_data);
}

int32_t Device::get_custom(const std::string &w_data, std::string *r_data) {
    (void)w_data;
    LOG_DEBUG("DEVICE", "start");
    mio_json *p_view = custom_view();
    // The request body is not used. An unreadable branding is answered with an error code instead
    // of a partial view.
    int32_t n_ret = p_view != nullptr ? json_data_answer(p_view, 0, "", r_data)
                                      : json_code_answer(CC_ERR_NOT_FOUND, "", r_data);
    LOG_DEBUG("DEVICE", "end");
    return n_ret;
}

// POST custom/logo: converts the uploaded image and installs it when the
// converter succeeded and left a bitmap; otherwise the logo stays.
int32_t Device::set_logo(const std::string &w_data, std::string *r_data) {
    (void)w_data;
    LOG_DEBUG("DEVICE", "start");
    std::string str_upload = board_path(BP_UPLOAD_FILE);
    if (!mio_fileexist(str_upload.c_str())) {
        LOG_ERROR("DEVICE", "error code %d", CC_ERR_NOT_FOUND);
        return json_code_answer(CC_ERR_NOT_FOUND, "", r_data);
    }
    int32_t n_status = proc_run({SYS_PYTHON3, board_path(BP_RASTOVAL), str_upload});
    int32_t n_ret = 0;
    // An exit status of 0 is not enough: the file at the upload path must also have a bitmap
    // header. The check reads the same path that was given to the converter, so the result is
    // expected in place of the upload.
    if (n_status != 0 || !device_file_is_bmp(str_upload)) {
        LOG_ERROR("DEVICE", "logo conversion failed, status %d; logo kept", n_status);
        n_ret = CC_ERR_EXTERNAL;
    } else {
        std::string str_in_use = board_path(BP_LOGO_IN_USE);
        mio_createdirectory(str_in_use.substr(0, str_in_use.rfind('/')).c_str());
        mio_createdirectory(board_path(BP_CUSTOM_CONF_DIR).c_str());
        // The second copy is the one apply_mode reinstalls when custom branding is switched back
        // on. It is attempted only after the first succeeds; if it then fails, the new logo is
        // already in use and the answer is still an error.
        if (device_file_copy(str_upload, str_in_use) < 0 ||
            device_file_copy(str_upload, board_path(BP_CUSTOM_LOGO)) < 0) {
            LOG_ERROR("DEVICE", "logo not installed");
            n_ret = CC_ERR_IO;
        }
        ::sync();
    }
    LOG_DEBUG("DEVICE", "end");
    return json_code_answer(n_ret, "", r_data);
}

// GET custom/export_logo: the logo's bytes (type 1) or a copy of it at
// "path" (type 2), a folder taking it as logo.bmp.
int32_t Device::get_logo(const std::string &w_data, std::string *r_data) {
    mio_json *p_in = mio_json_parse(w_data.c_str());
    if (p_in == nullptr) {
        LOG_ERROR("DEVICE", "error code %d", CC_ERR_NOT_FOUND);
        return json_code_answer(CC_ERR_NOT_FOUND, "", r_data);
    }
    int32_t n_type = mio_json_getobjectitemint(p_in, "type");
    std::string str_path;
    // The path is read into a local string because the parsed request is deleted right after. A
    // missing path matters only for type 2.
    bool b_path = json_string(p_in, "path", &str_path);
    mio_json_delete(p_in);
    mio_json_release_heap();
    if (n_type < 0) {
        LOG_ERROR("DEVICE", " max num error code %d", CC_ERR_NOT_FOUND);
        return json_code_answer(CC_ERR_NOT_FOUND, "", r_data);
    }
    if (n_type == LOGO_TYPE_BYTES) {
        std::string str_logo;
        if (!device_file_read(board_path(BP_LOGO_IN_USE), &str_logo)) {
            LOG_ERROR("DEVICE", "error code %d", CC_ERR_NOT_FOUND);
            return json_code_answer(CC_ERR_NOT_FOUND, "", r_data);
        }
        // The image bytes are the whole answer, with no JSON around them; only failures of this
        // type are answered in JSON.
        r_data->append(str_logo);
        return 0;
    }
    if (n_type != LOGO_TYPE_COPY)
        return json_code_answer(CC_ERR_NOT_FOUND, "", r_data);
    // The file name is added before export_path_check, so the check sees the final target. An
    // existing folder "/mnt/out" becomes "/mnt/out/logo.bmp", while a path that is no folder is
    // taken as the file name itself.
    if (b_path && mio_directoryexist(board_path(str_path).c_str()))
        str_path += "/logo.bmp";
    std::string str_target;
    if (!b_path || export_path_check(str_path, &str_target) < 0) {
        LOG_ERROR("DEVICE", "error code %d", CC_ERR_NOT_FOUND);
        return json_code_answer(CC_ERR_NOT_FOUND, "", r_data);
    }
    int32_t n_ret = device_file_copy(board_path(BP_LOGO_IN_USE), str_target);
    if (n_ret < 0)
        LOG_ERROR("DEVICE", "logo copy to %s failed", str_path.c_str());
    return json_code_answer(n_ret < 0 ? CC_ERR_NOT_FOUND : 0, "", r_data);
}
