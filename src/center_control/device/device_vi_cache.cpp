// The UI-state caches that the clients write and read back: up to 20 views
// keyed by "vId" whose items merge on a save (written at once), and up to
// 20,000 objects keyed by "id" (written by a background task at most every
// 5 s). Both files hold one array in cache order, each element carrying its
// "seqId", the entry's position.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>
#include <unordered_map>

#include "board_paths.h"
#include "device.h"
#include "device_node.h"
#include "http.h"
#include "json_answer.h"
#include "mio_file.h"
#include "mio_json.h"
#include "sdk_log.h"

namespace {

constexpr size_t VI_CACHE_LIMIT = 20;
constexpr size_t VI_CACHE_NEW_LIMIT = 20000;
constexpr uint32_t VI_CACHE_REPORT_CODE = 0xf0501;
constexpr int32_t VI_CACHE_SYNC_PERIOD_S = 5;

// The first cache has no lock of its own in the node record; HTTP, cloud and
// peer requests reach its routes on different threads.
std::mutex g_vi_info_lock;

// Save of the second cache: raises vi_add_flag before taking vi_cache_lock
// and lowers it before releasing the lock, on every way out.
class vi_add_guard {
  public:
    explicit vi_add_guard(Device &dev) : m_dev(dev) {
        __atomic_store_n(&m_dev.vi_add_flag, 1, __ATOMIC_SEQ_CST);
        m_dev.vi_cache_lock.lock();
    }
    ~vi_add_guard() {
        __atomic_store_n(&m_dev.vi_add_flag, 0, __ATOMIC_SEQ_CST);
        m_dev.vi_cache_lock.unlock();
    }
    vi_add_guard(const vi_add_guard &) = delete;
    vi_add_guard &operator=(const vi_add_guard &) = delete;

  private:
    Device &m_dev;
};

bool give_way(const uint8_t *p_flag) {
    return p_flag != nullptr && __atomic_load_n(p_flag, __ATOMIC_SEQ_CST) == 1;
}

// Loads a cache file: every element with a string key, in file order, then
// sorted by "seqId". Elements without one are left out.
void cache_load(const char *p_file, const char *p_bak, const char *p_key, std::vector<vi_cache_info_stru_t> *p_cache) {
    std::string str_file = board_path(p_file);
    std::string str_bak = board_path(p_bak);
    mio_json *p_data = Control_Module::get_instance().read_data_from_json(str_file.c_str(), str_bak.c_str(), nullptr);
    if (p_data == nullptr || !cJSON_IsArray(p_data)) {
        LOG_ERROR("DEVICE", "p_data or p_temp_data json is null ...");
        mio_json_delete(p_data);
        return;
    }
    int32_t n_num = mio_json_getarraysize(p_data);
    for (int32_t n_i = 0; n_i < n_num; ++n_i) {
        const mio_json *p_elem = mio_json_getarrayitem(p_data, n_i);
        const mio_json *p_id = cJSON_IsObject(p_elem) ? mio_json_getobjectitem(p_elem, p_key) : nullptr;
        if (p_id == nullptr || !cJSON_IsString(p_id)) {
            LOG_ERROR("DEVICE", "element %d without a string %s, left out", n_i, p_key);
            continue;
        }
        const mio_json *p_seq = mio_json_getobjectitem(p_elem, "seqId");
        vi_cache_info_stru_t st_entry;
        st_entry.str_vid = p_id->valuestring;
        st_entry.n_seq_id = static_cast<uint32_t>(cJSON_IsNumber(p_seq) ? p_seq->valueint : n_i);
        st_entry.json = mio_json_copy(p_elem);
        if (st_entry.json == nullptr) {
            LOG_ERROR("DEVICE", "error code %d", CC_ERR_MALFORMED);
            continue;
        }
        p_cache->push_back(st_entry);
    }
    mio_json_delete(p_data);
    mio_json_release_heap();
    std::sort(p_cache->begin(), p_cache->end(), &Device::vi_cache_info_cmp);
}

// Drops the lowest numbers until the cache holds n_limit entries (a number
// that is missing ends the trimming), numbers the entries by position and
// sorts them. With p_give_way: -65 as soon as the flag reads 1.
int32_t cache_manage(std::vector<vi_cache_info_stru_t> *p_cache, size_t n_limit, const uint8_t *p_give_way) {
    // The first entry of each number, found once; the dropped ones leave in one pass.
    std::unordered_map<uint32_t, size_t> map_first;
    if (p_cache->size() > n_limit) {
        for (size_t n_pos = 0; n_pos < p_cache->size(); ++n_pos) map_first.emplace((*p_cache)[n_pos].n_seq_id, n_pos);
    }
    std::vector<bool> arr_dropped(p_cache->size(), false);
    auto drop_marked = [&]() {
        size_t n_kept = 0;
        for (size_t n_pos = 0; n_pos < p_cache->size(); ++n_pos) {
            if (arr_dropped[n_pos])
                continue;
            if (n_kept != n_pos)
                (*p_cache)[n_kept] = std::move((*p_cache)[n_pos]);
            ++n_kept;
        }
        p_cache->resize(n_kept);
    };
    size_t n_size = p_cache->size();
    for (uint32_t n_drop = 0; n_size > n_limit; ++n_drop, --n_size) {
        auto it = map_first.find(n_drop);
        if (it == map_first.end())
            break;
        if (give_way(p_give_way)) {
            drop_marked();
            return CC_ERR_OFFLINE;
        }
        mio_json_delete((*p_cache)[it->second].json);
        arr_dropped[it->second] = true;
    }
    drop_marked();
    uint32_t n_pos = 0;
    for (vi_cache_info_stru_t &st_entry : *p_cache) st_entry.n_seq_id = n_pos++;
    if (give_way(p_give_way))
        return CC_ERR_OFFLINE;
    std::sort(p_cache->begin(), p_cache->end(), &Device::vi_cache_info_cmp);
    return 0;
}

// The file array of a cache: a copy of each tree with "seqId" (last) set to
// its position. -1000 without an array, -65 when p_give_way reads 1.
int32_t cache_snapshot(std::vector<vi_cache_info_stru_t> *p_cache, const uint8_t *p_give_way, mio_json **pp_array) {
    *pp_array = nullptr;
    mio_json *p_array = mio_json_createarray();
    if (p_array == nullptr)
        return CC_ERR_MISSING_ARG;
    uint32_t n_written = 0;
    for (vi_cache_info_stru_t &st_entry : *p_cache) {
        if (give_way(p_give_way)) {
            mio_json_delete(p_array);
            return CC_ERR_OFFLINE;
        }
        if (st_entry.json == nullptr) {
            LOG_ERROR("DEVICE", "iter->json is null ...");
            continue;
        }
        mio_json *p_copy = mio_json_copy(st_entry.json);
        mio_json *p_seq = mio_json_createnumber(n_written);
        if (p_copy == nullptr || p_seq == nullptr) {
            mio_json_delete(p_copy);
            mio_json_delete(p_seq);
            LOG_ERROR("DEVICE", "error code %d", CC_ERR_MALFORMED);
            continue;
        }
        cJSON_DeleteItemFromObjectCaseSensitive(p_copy, "seqId");
        if (mio_json_additemtoobject(p_copy, "seqId", p_seq) != 0)
            mio_json_delete(p_seq);
        if (mio_json_additemtoarray(p_array, p_copy) != 0) {
            mio_json_delete(p_copy);
            continue;
        }
        st_entry.n_seq_id = n_written++;
    }
    *pp_array = p_array;
    return 0;
}

int32_t write_array(mio_json *p_array, const char *p_file, const char *p_bak) {
    std::string str_file = board_path(p_file);
    std::string str_bak = board_path(p_bak);
    mio_createdirectory(board_path(BP_DEVICE_CONF_DIR).c_str());
    int32_t n_ret = Control_Module::get_instance().write_data_to_json(p_array, str_file.c_str(), str_bak.c_str());
    mio_json_delete(p_array);
    mio_json_release_heap();
    return n_ret;
}

// {"data": p_data or [], "code", "message": "ok"}; the code is the result.
int32_t cache_answer(int32_t n_code, mio_json *p_data, std::string *r_data) {
    if (p_data == nullptr)
        p_data = mio_json_createarray();
    if (p_data == nullptr) {
        LOG_ERROR("DEVICE", "error code %d", CC_ERR_MALFORMED);
        r_data->append(error_data);
        return CC_ERR_MALFORMED;
    }
    return json_data_answer(p_data, n_code, "ok", r_data);
}

void push_request_array(const mio_json *p_array) {
    char *p_text = mio_json_printunformatted(p_array);
    if (p_text == nullptr)
        return;
    web_socket_send(p_text, static_cast<uint32_t>(std::strlen(p_text)), VI_CACHE_REPORT_CODE);
    free(p_text);
}

// The element's key: 0 with *p_key, -5 when missing, -3 when not a string.
int32_t element_key(const mio_json *p_elem, const char *p_name, std::string *p_key) {
    const mio_json *p_id = cJSON_IsObject(p_elem) ? mio_json_getobjectitem(p_elem, p_name) : nullptr;
    if (p_id == nullptr)
        return CC_ERR_MALFORMED;
    if (!cJSON_IsString(p_id)) {
        LOG_ERROR("DEVICE", "p_id->type != cJSON_String");
        return CC_ERR_NOT_FOUND;
    }
    *p_key = p_id->valuestring;
    return 0;
}

// The body as a JSON array: 0, -5 not JSON, -3 not an array.
int32_t parse_array(const std::string &w_data, mio_json **pp_array) {
    *pp_array = mio_json_parse(w_data.c_str());
    if (*pp_array == nullptr)
        return CC_ERR_MALFORMED;
    if (!cJSON_IsArray(*pp_array)) {
        LOG_ERROR("DEVICE", "p_in_data->type != cJSON_Array");
        return CC_ERR_NOT_FOUND;
    }
    return 0;
}

vi_cache_info_stru_t *find_entry(std::vector<vi_cache_info_stru_t> *p_cache, const std::string &str_key) {
    for (vi_cache_info_stru_t &st_entry : *p_cache) {
        if (st_entry.str_vid == str_key)
            return &st_entry;
    }
    return nullptr;
}

}  // namespace

bool Device::vi_cache_info_cmp(const vi_cache_info_stru_t &st_a, const vi_cache_info_stru_t &st_b) {
    return st_a.n_seq_id < st_b.n_seq_id;
}

int32_t Device::vi_cache_start_init() {
    std::lock_guard<std::mutex> guard(g_vi_info_lock);
    cache_load(BP_VI_CACHE_FILE, BP_VI_CACHE_FILE_BAK, "vId", &st_vi_info);
    LOG_INFO("DEVICE", "vi cache %d views", static_cast<int>(st_vi_info.size()));
    return 0;
}

int32_t Device::vi_cache_new_start_init() {
    std::lock_guard<std::mutex> guard(vi_cache_lock);
    cache_load(BP_VI_CACHE_NEW_FILE, BP_VI_CACHE_NEW_BAK, "id", &st_vi_info_new);
    LOG_INFO("DEVICE", "vi cache %d objects", static_cast<int>(st_vi_info_new.size()));
    return 0;
}

int32_t Device::sync_vi_cache_info_manage() {
    return cache_manage(&st_vi_info, VI_CACHE_LIMIT, nullptr);
}

int32_t Device::sync_vi_cache_info_manage_new() {
    int32_t n_ret = cache_manage(&st_vi_info_new, VI_CACHE_NEW_LIMIT, &vi_add_flag);
    if (n_ret == 0)
        LOG_INFO("DEVICE", "sort process ok");
    return n_ret;
}

int32_t Device::sync_vi_cache_info_to_json() {
    mio_json *p_array = nullptr;
    int32_t n_ret = cache_snapshot(&st_vi_info, nullptr, &p_array);
    if (n_ret < 0)
        return n_ret;
    return write_array(p_array, BP_VI_CACHE_FILE, BP_VI_CACHE_FILE_BAK);
}

int32_t Device::sync_vi_cache_info_new_to_json(mio_json **pp_snapshot) {
    return cache_snapshot(&st_vi_info_new, &vi_add_flag, pp_snapshot);
}

int32_t Device::vi_cache_info_add(vi_cache_info_stru_t *p_entry, const mio_json *p_item) {
    mio_json *p_items = mio_json_getobjectitem(p_entry->json, "items");
    if (p_items == nullptr)
        return CC_ERR_MALFORMED;
    if (!cJSON_IsArray(p_items)) {
        LOG_ERROR("DEVICE", "p_data->type != cJSON_Array");
        return CC_ERR_NOT_FOUND;
    }
    const mio_json *p_item_id = mio_json_getobjectitem(p_item, "id");
    if (p_item_id == nullptr)
        return CC_ERR_MALFORMED;
    if (!cJSON_IsString(p_item_id)) {
        LOG_ERROR("DEVICE", "p_item_id->type != cJSON_String");
        return CC_ERR_NOT_FOUND;
    }
    int32_t n_num = mio_json_getarraysize(p_items);
    LOG_DEBUG("DEVICE", "n_new_item_num %d", n_num);
    mio_json *p_found = nullptr;
    mio_json *p_stored = nullptr;
    cJSON_ArrayForEach(p_stored, p_items) {
        std::string str_id;
        int32_t n_ret = element_key(p_stored, "id", &str_id);
        if (n_ret < 0)
            return n_ret;
        if (str_id == p_item_id->valuestring) {
            p_found = p_stored;
            break;
        }
    }
    if (p_found == nullptr) {
        mio_json *p_copy = mio_json_copy(p_item);
        if (p_copy == nullptr || mio_json_additemtoarray(p_items, p_copy) != 0) {
            mio_json_delete(p_copy);
            return CC_ERR_MALFORMED;
        }
        return 0;
    }
    // Only "type" and "state" are taken, in that order, at the end.
    for (const char *p_key : {"type", "state"}) cJSON_DeleteItemFromObjectCaseSensitive(p_found, p_key);
    for (const char *p_key : {"type", "state"}) {
        const mio_json *p_value = mio_json_getobjectitem(p_item, p_key);
        if (p_value == nullptr)
            continue;
        mio_json *p_copy = mio_json_copy(p_value);
        if (p_copy == nullptr || mio_json_additemtoobject(p_found, p_key, p_copy) != 0) {
            mio_json_delete(p_copy);
            return CC_ERR_MALFORMED;
        }
    }
    return 0;
}

// POST centralctrl/vi_cache: saves views; a view stored already takes the
// items one by one. A bad element stops the save, leaving what came before
// it in memory, unwritten and unpushed.
int32_t Device::vi_cache_info_save(const std::string &w_data, std::string *r_data) {
    if (request_items_refused(w_data, r_data) != 0)
        return CC_ERR_NOT_FOUND;
    Device &dev = get_instance();
    mio_json *p_in = nullptr;
    int32_t n_ret = parse_array(w_data, &p_in);
    std::lock_guard<std::mutex> guard(g_vi_info_lock);
    int32_t n_num = n_ret == 0 ? mio_json_getarraysize(p_in) : 0;
    if (n_ret == 0)
        LOG_INFO("DEVICE", "n_item_num %d", n_num);
    const mio_json *p_elem = n_ret == 0 ? p_in->child : nullptr;
    for (; n_ret == 0 && p_elem != nullptr; p_elem = p_elem->next) {
        std::string str_vid;
        n_ret = element_key(p_elem, "vId", &str_vid);
        if (n_ret < 0)
            break;
        vi_cache_info_stru_t *p_entry = find_entry(&dev.st_vi_info, str_vid);
        if (p_entry == nullptr) {
            vi_cache_info_stru_t st_entry;
            st_entry.str_vid = str_vid;
            st_entry.n_seq_id = static_cast<uint32_t>(dev.st_vi_info.size());
            st_entry.json = mio_json_copy(p_elem);
            if (st_entry.json == nullptr) {
                n_ret = CC_ERR_MALFORMED;
                break;
            }
            dev.st_vi_info.push_back(st_entry);
            continue;
        }
        const mio_json *p_items = mio_json_getobjectitem(p_elem, "items");
        if (p_items == nullptr) {
            n_ret = CC_ERR_MALFORMED;
            break;
        }
        if (!cJSON_IsArray(p_items)) {
            n_ret = CC_ERR_NOT_FOUND;
            break;
        }
        int32_t n_arr = mio_json_getarraysize(p_items);
        LOG_INFO("DEVICE", "n_arr_num %d", n_arr);
        int32_t n_k = 0;
        const mio_json *p_item = nullptr;
        cJSON_ArrayForEach(p_item, p_items) {
            int32_t n_add = dev.vi_cache_info_add(p_entry, p_item);
            if (n_add < 0)
                LOG_ERROR("DEVICE", "item %d left out: %d", n_k, n_add);
            ++n_k;
        }
    }
    if (n_ret == 0) {
        dev.sync_vi_cache_info_manage();
        int32_t n_write = dev.sync_vi_cache_info_to_json();
        if (n_write < 0)
            LOG_ERROR("DEVICE", "error code %d", n_write);
        push_request_array(p_in);
    }
    mio_json_delete(p_in);
    mio_json_release_heap();
    return cache_answer(n_ret, nullptr, r_data);
}

// POST centralctrl/vi_cache_info: each object replaces the one with its
// "id" and becomes the newest; the background writer stores the cache. One
// request may fill the whole cache: a client saves its state at once.
int32_t Device::vi_cache_file_info_save(const std::string &w_data, std::string *r_data) {
    if (request_items_refused(w_data, r_data, nullptr, static_cast<int32_t>(VI_CACHE_NEW_LIMIT)) != 0)
        return CC_ERR_NOT_FOUND;
    Device &dev = get_instance();
    int32_t n_ret = 0;
    {
        vi_add_guard guard(dev);
        mio_json *p_in = nullptr;
        n_ret = parse_array(w_data, &p_in);
        if (n_ret == 0) {
            push_request_array(p_in);
            int32_t n_num = mio_json_getarraysize(p_in);
            LOG_INFO("DEVICE", "n_item_num %d", n_num);
            std::vector<vi_cache_info_stru_t> &r_cache = dev.st_vi_info_new;
            // Replaced entries are emptied here and removed in one pass at the end.
            std::unordered_map<std::string, size_t> map_index;
            for (size_t n_pos = 0; n_pos < r_cache.size(); ++n_pos) map_index[r_cache[n_pos].str_vid] = n_pos;
            size_t n_live = r_cache.size();
            const mio_json *p_elem = nullptr;
            cJSON_ArrayForEach(p_elem, p_in) {
                std::string str_id;
                n_ret = element_key(p_elem, "id", &str_id);
                if (n_ret < 0)
                    break;
                mio_json *p_copy = mio_json_copy(p_elem);
                if (p_copy == nullptr) {
                    n_ret = CC_ERR_MALFORMED;
                    break;
                }
                auto it = map_index.find(str_id);
                if (it != map_index.end()) {
                    mio_json_delete(r_cache[it->second].json);
                    r_cache[it->second].json = nullptr;
                    --n_live;
                }
                vi_cache_info_stru_t st_entry;
                st_entry.str_vid = str_id;
                st_entry.n_seq_id = static_cast<uint32_t>(n_live);
                st_entry.json = p_copy;
                map_index[str_id] = r_cache.size();
                r_cache.push_back(st_entry);
                ++n_live;
            }
            r_cache.erase(std::remove_if(r_cache.begin(), r_cache.end(),
                                         [](const vi_cache_info_stru_t &st) { return st.json == nullptr; }),
                          r_cache.end());
            if (n_ret == 0)
                dev.vi_sync_flag = 1;
        }
        mio_json_delete(p_in);
        mio_json_release_heap();
    }
    return cache_answer(n_ret, nullptr, r_data);
}

// The background writer of the second cache: every 5 s, when a save is
// pending and none is waiting, trims and snapshots the cache under the lock
// and writes the snapshot after releasing it.
void Device::sync_vi_cache_process() {
    Device &dev = get_instance();
    LOG_INFO("DEVICE", "start");
    for (;;) {
        std::this_thread::sleep_for(std::chrono::seconds(VI_CACHE_SYNC_PERIOD_S));
        if (dev.vi_sync_flag != 1 || __atomic_load_n(&dev.vi_add_flag, __ATOMIC_SEQ_CST) != 0)
            continue;
        mio_json *p_snapshot = nullptr;
        {
            std::lock_guard<std::mutex> guard(dev.vi_cache_lock);
            if (dev.sync_vi_cache_info_manage_new() < 0)
                continue;
            dev.vi_sync_flag = 0;
            if (dev.sync_vi_cache_info_new_to_json(&p_snapshot) < 0) {
                dev.vi_sync_flag = 1;
                continue;
            }
        }
        int32_t n_ret = write_array(p_snapshot, BP_VI_CACHE_NEW_FILE, BP_VI_CACHE_NEW_BAK);
        if (n_ret < 0)
            LOG_ERROR("DEVICE", "error code %d", n_ret);
        LOG_INFO("DEVICE", "vi_cache sync...");
    }
}

// GET centralctrl/vi_cache: the stored view of the "vId".
int32_t Device::get_vi_cache_info(const std::string &w_data, std::string *r_data) {
    Device &dev = get_instance();
    mio_json *p_in = mio_json_parse(w_data.c_str());
    std::string str_vid;
    int32_t n_ret = p_in == nullptr ? CC_ERR_MALFORMED : element_key(p_in, "vId", &str_vid);
    mio_json_delete(p_in);
    if (n_ret < 0)
        return cache_answer(n_ret, nullptr, r_data);
    mio_json *p_data = mio_json_createarray();
    {
        std::lock_guard<std::mutex> guard(g_vi_info_lock);
        LOG_DEBUG("DEVICE", "str_id:%s", str_vid.c_str());
        LOG_DEBUG("DEVICE", "device.st_vi_info.size() : %d", static_cast<int>(dev.st_vi_info.size()));
        vi_cache_info_stru_t *p_entry = find_entry(&dev.st_vi_info, str_vid);
        if (p_entry == nullptr) {
            LOG_ERROR("DEVICE", "no find str_vid:%s", str_vid.c_str());
            n_ret = CC_ERR_NOT_FOUND;
        } else {
            mio_json *p_copy = mio_json_copy(p_entry->json);
            if (p_data == nullptr || p_copy == nullptr || mio_json_additemtoarray(p_data, p_copy) != 0) {
                mio_json_delete(p_copy);
                n_ret = CC_ERR_MALFORMED;
            }
        }
    }
    return cache_answer(n_ret, p_data, r_data);
}

// GET node/vi_cache_export: the web server sends the file this names. The
// writer replaces it by rename, so a download reads one whole version.
int32_t Device::get_vi_cache_info_new(const std::string &w_data, std::string *r_data) {
    (void)w_data;
    r_data->append(BP_VI_CACHE_NEW_FILE);
    return 0;
}
