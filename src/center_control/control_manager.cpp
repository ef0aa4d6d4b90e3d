/*
 * Turns the XML device description into fixed-size slot and model tables held by Control_Module,
 * fills self-test records from per-model XML when a caller asks, and keeps JSON state files
 * readable after a crash. init runs get_xml_info, which walks g_xml_groups twice, first for slots
 * and then for models. State files are read with a fallback to a backup and then a default;
 * repairs and writes both end in replace_file_atomic. Its leftovers are swept by
 * remove_stale_temp_files, which cannot tell an abandoned temporary file from one in use, so it
 * must run before the first write.
 */
#include "control_manager.h"

#include <dirent.h>
#include <fcntl.h>
#include <mxml.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "board_paths.h"
#include "mio_file.h"
#include "public.h"
#include "sdk_log.h"

namespace {

// One slot group of the description and where its records go.
struct xml_group_row_stru_t {
    const char *p_name;
    // A member pointer, so one row can pick its subcard_map out of the slot_map being filled.
    subcard_map slot_map::*p_group;
    // Both texts serve directly as log formats with one integer argument, so each must hold
    // exactly one %d.
    const char *p_slot_count_text;
    const char *p_model_count_text;
};

// Both passes of get_xml_info follow this table. The slot_map groups without a row (st_input,
// st_output, st_power, st_fancard) are zero after a load.
const xml_group_row_stru_t g_xml_groups[] = {
    {"MixCardSlots", &slot_map::st_mix, "mixcard max num %d", "MixCardSlots support num %d"},
    {"BackCardSlots", &slot_map::st_backcard, "backCard max num %d", "BackCardSlots support num %d"},
    {"MainControlCardSlots", &slot_map::st_maincard, "mainctl max num %d", "MainControlCardSlots support num %d"},
};

// A missing attribute reads as 0, so callers cannot tell it from a written "0". Digits count up to
// the first other character: "12a" gives 12, "a12" gives 0.
uint32_t attr_number(mxml_node_t *p_node, const char *p_name) {
    const char *p_val = mxmlElementGetAttr(p_node, p_name);
    return p_val ? static_cast<uint32_t>(std::strtoul(p_val, nullptr, 10)) : 0;
}

// p_out must have room for XML_TEXT_MAX (255) bytes: longer text is cut to 254 characters plus the
// terminator, and a missing attribute leaves an empty string.
void attr_text(mxml_node_t *p_node, const char *p_name, char *p_out) {
    const char *p_val = mxmlElementGetAttr(p_node, p_name);
    std::snprintf(p_out, XML_TEXT_MAX, "%s", p_val ? p_val : "");
}

// Null covers both a file that cannot be opened and one that does not parse. The caller owns the
// tree and must release it with mxmlDelete.
mxml_node_t *load_xml(const std::string &str_path) {
    FILE *p_file = std::fopen(str_path.c_str(), "r");
    if (p_file == nullptr) return nullptr;
    mxml_node_t *p_tree = mxmlLoadFile(nullptr, p_file, MXML_OPAQUE_CALLBACK);
    std::fclose(p_file);
    return p_tree;
}

// First child of p_parent named p_name that has p_attr; the walk then goes on
// over that node's following siblings.
mxml_node_t *first_child_with(mxml_node_t *p_parent, const char *p_name, const char *p_attr) {
    // MXML_DESCEND_FIRST searches the direct children without going deeper, so a nested element of
    // the same name is not picked up.
    return mxmlFindElement(p_parent, p_parent, p_name, p_attr, nullptr, MXML_DESCEND_FIRST);
}

// p_node itself or the next following sibling that is an element with p_attr.
mxml_node_t *element_with(mxml_node_t *p_node, const char *p_attr) {
    // The element name is not compared: a later sibling of another name that carries the attribute
    // is accepted too. The type test skips text nodes between elements.
    while (p_node != nullptr &&
           (mxmlGetType(p_node) != MXML_ELEMENT || mxmlElementGetAttr(p_node, p_attr) == nullptr)) {
        p_node = mxmlGetNextSibling(p_node);
    }
    return p_node;
}

// The step starts from p_var itself, so a loop body may continue or break but must not delete or
// move the current node.
#define FOR_EACH_WITH_ATTR(p_var, p_start, p_attr) \
    for (mxml_node_t *p_var = element_with((p_start), (p_attr)); p_var; \
         p_var = element_with(mxmlGetNextSibling(p_var), (p_attr)))

void log_tree(const mio_json *p_json) {
    // Returns before the copy is made, so a state-file read costs no second tree when debug
    // logging is off.
    if (!sdk_log_enabled(sdk_log_rules, SDK_LOG_LEVEL_DEBUG)) return;
    mio_json *p_copy = mio_json_copy(p_json);
    // Masking is done on the copy, so the caller's tree keeps its real values.
    mask_secrets(p_copy);
    char *p_text = mio_json_print(p_copy);
    LOG_DEBUG("TRIGGER", "%s", p_text ? p_text : "");
    free(p_text);
    mio_json_delete(p_copy);
    mio_json_release_heap();
}

// "/x/a.json" gives "/x", "/a.json" gives "/", and a bare "a.json" gives ".", so the result can be
// opened as a folder in each case.
std::string parent_dir(const std::string &str_path) {
    size_t n_slash = str_path.rfind('/');
    if (n_slash == std::string::npos) return ".";
    return n_slash == 0 ? "/" : str_path.substr(0, n_slash);
}

// After a rename, the new name survives a power loss once the folder itself has been synced, not
// just the file's data.
int32_t fsync_dir(const std::string &str_dir) {
    int n_fd = ::open(str_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (n_fd < 0) return -1;
    int n_ret = ::fsync(n_fd);
    ::close(n_fd);
    return n_ret;
}

// A write goes to "<file>.tmp.XXXXXX" beside the file (mkstemp fills in the
// six letters or digits); a kill inside the write leaves that file behind.
constexpr const char *TMP_INFIX = ".tmp.";
// Must equal the length of TMP_INFIX, and TMP_SUFFIX_LEN the number of X letters in
// replace_file_atomic's template; otherwise is_store_temp_name no longer recognises the leftovers.
constexpr size_t TMP_INFIX_LEN = 5;
constexpr size_t TMP_SUFFIX_LEN = 6;

// Folders the store writes state files in; the conf tree with its subfolders.
struct state_dir_row_stru_t {
    const char *p_dir;
    bool b_recursive;
};

// A store that writes into a folder not reached from this table leaves its cut-short files where
// the sweep does not look.
const state_dir_row_stru_t g_state_dirs[] = {
    {BP_IOT_DIR, false},
    {BP_CONF_DIR, true},
    {BP_EDID_DIR, false},
    {BP_SNMP_CONF_DIR, false},
};

// The listed folder is depth 0, so subfolders are entered down to depth 8 and deeper ones are left
// alone.
constexpr int32_t STATE_DIR_DEPTH_MAX = 8;

// For "a.json.tmp.Ab12Cd" (17 characters) the suffix starts at 11 and the infix at 6, so it
// matches. A bare ".tmp.Ab12Cd" has just 11 characters and is refused by the length test, which
// also keeps the pointer arithmetic inside the string.
bool is_store_temp_name(const char *p_name) {
    size_t n_len = std::strlen(p_name);
    if (n_len <= TMP_INFIX_LEN + TMP_SUFFIX_LEN) return false;  // no file name before it
    const char *p_suffix = p_name + n_len - TMP_SUFFIX_LEN;
    if (std::strncmp(p_suffix - TMP_INFIX_LEN, TMP_INFIX, TMP_INFIX_LEN) != 0) return false;
    for (size_t i = 0; i < TMP_SUFFIX_LEN; ++i) {
        // isalnum is defined for unsigned char values, so a byte above 127 must not reach it as a
        // negative char.
        if (!std::isalnum(static_cast<unsigned char>(p_suffix[i]))) return false;
    }
    return true;
}

// Removes the store's temporary files (regular files only) in one folder,
// and in its subfolders when asked; symbolic links are never followed.
int32_t remove_temp_files_in(const std::string &str_dir, bool b_recursive, int32_t n_depth) {
    DIR *p_dir = ::opendir(str_dir.c_str());
    // A folder that cannot be opened, for instance one not created yet, counts as nothing removed
    // rather than as an error.
    if (p_dir == nullptr) return 0;
    int32_t n_removed = 0;
    int n_dir_fd = ::dirfd(p_dir);
    while (struct dirent *p_ent = ::readdir(p_dir)) {
        // The name belongs to this directory stream and stays valid until its next readdir; the
        // recursive call opens a stream of its own.
        const char *p_name = p_ent->d_name;
        if (std::strcmp(p_name, ".") == 0 || std::strcmp(p_name, "..") == 0) continue;
        struct stat st;
        // Examines the entry itself, not a link's target, which keeps the recursion free of link
        // loops. An entry that has vanished since readdir is skipped.
        if (::fstatat(n_dir_fd, p_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            if (b_recursive && n_depth < STATE_DIR_DEPTH_MAX)
                n_removed += remove_temp_files_in(str_dir + "/" + p_name, true, n_depth + 1);
        } else if (S_ISREG(st.st_mode) && is_store_temp_name(p_name)) {
            // The count covers successful removals; a failure is logged and the sweep goes on.
            if (::unlinkat(n_dir_fd, p_name, 0) == 0) {
                ++n_removed;
            } else {
                LOG_ERROR("TRIGGER", "stale %s/%s not removed: %s", str_dir.c_str(), p_name,
                          std::strerror(errno));
            }
        }
    }
    ::closedir(p_dir);
    return n_removed;
}

// Copies src over dst atomically, with n_mode (0: src's own mode).
int32_t copy_file_atomic(const char *p_src, const char *p_dst, uint32_t n_mode = 0) {
    struct stat st;
    if (::stat(p_src, &st) != 0) return CC_ERR_IO;
    int32_t n_size = mio_getfilesize(p_src);
    int n_fd = mio_openreadfile(p_src);
    if (n_fd < 0 || n_size < 0) {
        mio_closefile(n_fd);
        return CC_ERR_IO;
    }
    // The whole source is in memory before the destination is touched, so a failed or short read
    // leaves the destination as it was. An empty source skips the read and yields an empty file.
    std::string str_data(static_cast<size_t>(n_size), '\0');
    int32_t n_read = n_size > 0 ? mio_readcharfromsd(n_fd, &str_data[0], n_size, 0) : 0;
    mio_closefile(n_fd);
    if (n_read != n_size) return CC_ERR_IO;
    // The mask drops the file type bits that st_mode also carries: 0100644 becomes 0644.
    return replace_file_atomic(p_dst, str_data.data(), str_data.size(), n_mode != 0 ? n_mode : st.st_mode & 07777);
}

}  // namespace

int32_t replace_file_atomic(const std::string &str_path, const char *p_data, size_t n_len, uint32_t n_mode) {
    // The temporary file must sit in the target's own folder, because rename cannot move a file
    // between file systems.
    std::string str_tmp = str_path + TMP_INFIX + "XXXXXX";
    // mkstemp writes the chosen name back into str_tmp, which the rename and the unlink below rely
    // on.
    int n_fd = ::mkstemp(&str_tmp[0]);
    if (n_fd < 0) return CC_ERR_NOT_FOUND;
    // mkstemp creates the file with mode 0600. fchmod sets n_mode exactly, without the umask,
    // before the file appears under its real name.
    bool b_ok = ::fchmod(n_fd, static_cast<mode_t>(n_mode)) == 0;
    size_t n_done = 0;
    // write may take part of the data, so the loop continues from n_done. An interrupted call is
    // retried; another error or a zero result ends the attempt. With n_len 0 the loop is skipped
    // and the file is empty.
    while (b_ok && n_done < n_len) {
        ssize_t n_put = ::write(n_fd, p_data + n_done, n_len - n_done);
        if (n_put < 0 && errno == EINTR) continue;
        if (n_put <= 0) b_ok = false;
        else n_done += static_cast<size_t>(n_put);
    }
    // The data must reach the disk before the rename; in the other order, a power loss could leave
    // the real name on an incomplete file.
    b_ok = b_ok && ::fsync(n_fd) == 0;
    // close stands first in the expression so that the descriptor is released even when an earlier
    // step failed.
    b_ok = (::close(n_fd) == 0) && b_ok;
    b_ok = b_ok && ::rename(str_tmp.c_str(), str_path.c_str()) == 0;
    if (!b_ok) {
        ::unlink(str_tmp.c_str());
        return CC_ERR_IO;
    }
    // The result does not change the return code, since the new file is already in place at this
    // point.
    fsync_dir(parent_dir(str_path));
    return CC_OK;
}

int32_t copy_file_replace(const std::string &str_src, const std::string &str_dst, uint32_t n_mode) {
    return copy_file_atomic(str_src.c_str(), str_dst.c_str(), n_mode);
}

Control_Module &Control_Module::get_instance() {
    // Built on the first call. The constructor is public, so a separately made Control_Module has
    // its own, empty tables.
    static Control_Module s_instance;
    return s_instance;
}

int32_t Control_Module::init() {
    int32_t n_ret = get_xml_info();
    if (n_ret < 0) LOG_ERROR("LOG_INIT", "error code %d", n_ret);
    return n_ret;
}

int32_t Control_Module::get_xml_info() {
    // Clearing first lets the function run again without doubling the counts, and leaves zeroes
    // behind when the file cannot be loaded.
    std::memset(&st_device_xml_info, 0, sizeof(st_device_xml_info));
    mxml_node_t *p_tree = load_xml(board_path(BP_DEVICE_XML));
    if (p_tree == nullptr) {
        LOG_ERROR("LOG_XML", "error code %d", CC_ERR_XML);
        return CC_ERR_XML;
    }
    device_specification_t &st_spec = st_device_xml_info.st_device_specification;

    // First pass: slot numbers. n_card_num_max is the sum over the groups, so groups with 4, 1 and
    // 1 slots give 6.
    for (const xml_group_row_stru_t &row : g_xml_groups) {
        subcard_map &st_group = st_spec.st_slot_map.*row.p_group;
        mxml_node_t *p_group = mxmlFindElement(p_tree, p_tree, row.p_name, nullptr, nullptr, MXML_DESCEND);
        if (p_group == nullptr) {
            LOG_INFO("LOG_XML", "%s is null", row.p_name);
            continue;
        }
        FOR_EACH_WITH_ATTR(p_slot, first_child_with(p_group, "Slot", "Index"), "Index") {
            uint32_t n_index = attr_number(p_slot, "Index");
            LOG_INFO("LOG_XML", "%d", n_index);
            // n_num counts stored entries, which makes it a valid bound for n_slot. With 12 slots
            // in a group, 10 are kept and counted, and two are logged as dropped.
            if (st_group.n_num < XML_GROUP_MAX) st_group.n_slot[st_group.n_num++] = n_index;
            else LOG_ERROR("LOG_XML", "%s: slot %u dropped, group full", row.p_name, n_index);
        }
        LOG_INFO("LOG_XML", row.p_slot_count_text, st_group.n_num);
        st_spec.n_card_num_max += st_group.n_num;
    }

    // Second pass: accepted models. n_card_type_max adds up the group counts without merging, so a
    // model listed in two groups counts twice.
    for (const xml_group_row_stru_t &row : g_xml_groups) {
        subcard_map &st_group = st_spec.st_slot_map.*row.p_group;
        mxml_node_t *p_group = mxmlFindElement(p_tree, p_tree, row.p_name, nullptr, nullptr, MXML_DESCEND);
        mxml_node_t *p_subcards =
            p_group ? mxmlFindElement(p_group, p_tree, "Subcards", nullptr, nullptr, MXML_DESCEND) : nullptr;
        if (p_subcards == nullptr) {
            LOG_INFO("LOG_XML", "%s is null", row.p_name);
            continue;
        }
        FOR_EACH_WITH_ATTR(p_card, first_child_with(p_subcards, "Subcard", "ModelId"), "ModelId") {
            uint32_t n_model = attr_number(p_card, "ModelId");
            if (st_group.n_subcard_num < XML_GROUP_MAX) st_group.n_subcard[st_group.n_subcard_num++] = n_model;
            else LOG_ERROR("LOG_XML", "%s: model %u dropped, group full", row.p_name, n_model);
        }
        LOG_INFO("LOG_XML", row.p_model_count_text, st_group.n_subcard_num);
        st_spec.n_card_type_max += st_group.n_subcard_num;
    }

    LOG_INFO("LOG_XML", "card max %d  card type num %d", st_spec.n_card_num_max, st_spec.n_card_type_max);
    // The tables hold plain numbers and nothing that points into the tree, so it can go now.
    mxmlDelete(p_tree);
    return 0;
}

// Records are appended from the length fields found in the struct, which are not reset here, so
// the caller must pass a zeroed one. It takes about 3.8 MB (12 x 10 x 30 keys of about 1 KB),
// which matters when choosing where to place it. n_value and n_value_len are left untouched.
int32_t Control_Module::selftest_item_from_xml(uint32_t n_modelid, device_selftest_arr_num_t *p_device_selftest) {
    LOG_INFO("LOG_XML", "start");
    if (p_device_selftest == nullptr) {
        LOG_ERROR("CENTRAL_CTRL", "error code %d", -1);
        return -1;
    }
    char arr_path[512];
    std::snprintf(arr_path, sizeof(arr_path), "%s/dcs_%u_autotest.xml", board_path(BP_SELFTEST_DIR).c_str(),
                  n_modelid);
    LOG_INFO("LOG_XML", "%s", arr_path);
    mxml_node_t *p_tree = load_xml(arr_path);
    if (p_tree == nullptr) {
        LOG_ERROR("LOG_XML", "error code %d", CC_ERR_XML);
        return CC_ERR_XML;
    }
    mxml_node_t *p_lists = mxmlFindElement(p_tree, p_tree, "SelfTestLists", nullptr, nullptr, MXML_DESCEND);
    // A file without the list counts as success with nothing added, unlike one that cannot be
    // loaded.
    if (p_lists == nullptr) {
        LOG_INFO("LOG_XML", "selftest_list is null");
        mxmlDelete(p_tree);
        return 0;
    }

    device_selftest_arr_num_t &st_all = *p_device_selftest;
    device_selftest_item_arr_t *p_item = nullptr;
    // An element with itemId opens a new record; a following sibling element without one adds its
    // ids to the record still open. This is why p_item lives outside the loop.
    for (mxml_node_t *p_node = first_child_with(p_lists, "ITEM", "itemId"); p_node;
         p_node = mxmlGetNextSibling(p_node)) {
        if (mxmlGetType(p_node) != MXML_ELEMENT) continue;
        if (mxmlElementGetAttr(p_node, "itemId") != nullptr) {
            p_item = st_all.length < SELFTEST_ITEM_MAX ? &st_all.p_data[st_all.length++] : nullptr;
            if (p_item == nullptr) continue;  // no room: the item and its ids are dropped
            p_item->n_item_id = attr_number(p_node, "itemId");
            p_item->n_itemidnum = 1;
        }
        if (p_item == nullptr) continue;
        device_selftest_id_arr_t *p_id = nullptr;
        for (mxml_node_t *p_idn = first_child_with(p_node, "id", "Id"); p_idn; p_idn = mxmlGetNextSibling(p_idn)) {
            if (mxmlGetType(p_idn) != MXML_ELEMENT) continue;
            if (mxmlElementGetAttr(p_idn, "Id") != nullptr) {
                // Same scheme one level down: Id opens a record, a sibling without it extends the
                // current one, and a full array sets p_id to null so that such siblings are
                // dropped too.
                p_id = p_item->id_length < SELFTEST_ID_MAX ? &p_item->id_arr[p_item->id_length++] : nullptr;
                if (p_id == nullptr) continue;
                p_id->n_id = attr_number(p_idn, "Id");
                p_id->n_idnum = 1;
            }
            if (p_id == nullptr) continue;
            FOR_EACH_WITH_ATTR(p_key, first_child_with(p_idn, "Item", "keyType"), "keyType") {
                // Further keys of this id are dropped without a log line once 30 are stored.
                if (p_id->keyid_length >= SELFTEST_KEY_MAX) break;
                device_selftest_keyid_arr_t &st_key = p_id->key_arr[p_id->keyid_length++];
                st_key.n_keyidnum = 1;
                st_key.n_key_type = attr_number(p_key, "keyType");
                st_key.n_key_level = attr_number(p_key, "keyLevel");
                st_key.n_keyid = attr_number(p_key, "keyId");
                attr_text(p_key, "key", st_key.n_keyname);
                attr_text(p_key, "ShowBrief", st_key.arr_brief);
                st_key.n_type = attr_number(p_key, "type");
                // Key type 0 is judged by a numeric range, other types by a text; the fields of
                // the other form keep what the caller passed in.
                if (st_key.n_key_type == 0) {
                    st_key.n_max = attr_number(p_key, "Max");
                    st_key.n_min = attr_number(p_key, "Min");
                } else {
                    attr_text(p_key, "Normal", st_key.arr_normal);
                }
            }
        }
    }
    mxmlDelete(p_tree);
    mio_json_release_heap();
    LOG_INFO("LOG_XML", "end");
    return 0;
}

mio_json *Control_Module::read_data_from_json(const char *file_path, const char *file_bak_path,
                                              const char *file_default_path) {
    mio_json *p_json = mio_json_fromfile(file_path);
    if (p_json == nullptr) {
        LOG_INFO("TRIGGER", " config %s is null", file_path ? file_path : "(null)");
        p_json = mio_json_fromfile(file_bak_path);
        if (p_json != nullptr) {
            LOG_INFO("TRIGGER", "load bak file %s ", file_bak_path);
            // The repair keeps the backup's mode. Its result is not checked: the tree is already
            // loaded and is returned even if the copy fails.
            copy_file_atomic(file_bak_path, file_path);
        } else {
            LOG_INFO("TRIGGER", " bak %s is null", file_bak_path ? file_bak_path : "(null)");
            p_json = mio_json_fromfile(file_default_path);
            if (p_json != nullptr) {
                LOG_INFO("TRIGGER", "load default file %s ", file_default_path);
                // The backup is not recreated here; that happens at the next write_data_to_json
                // call that names one.
                copy_file_atomic(file_default_path, file_path);
            }
        }
    }
    if (p_json != nullptr) log_tree(p_json);
    return p_json;
}

int32_t Control_Module::write_data_to_json(const mio_json *p_json, const char *file_path, const char *file_bak_path,
                                           uint32_t n_mode) {
    if (p_json == nullptr || file_path == nullptr) return CC_ERR_MISSING_ARG;
    // On a first write there is no file to keep, so the backup step is skipped. Later, writing B
    // over A leaves A in the backup, and writing C then leaves B there.
    if (file_bak_path != nullptr && mio_fileexist(file_path)) {
        // The backup holds what the file held: it gets the file's mode.
        int32_t n_ret = copy_file_atomic(file_path, file_bak_path, n_mode);
        // Stopping here keeps the current file in place rather than replacing it without a fresh
        // backup.
        if (n_ret < 0) {
            LOG_ERROR("TRIGGER", "backup of %s failed", file_path);
            return n_ret;
        }
    }
    char *p_text = mio_json_print(p_json);
    if (p_text == nullptr) return CC_ERR_MALFORMED;
    int32_t n_ret = replace_file_atomic(file_path, p_text, std::strlen(p_text), n_mode);
    free(p_text);
    mio_json_release_heap();
    if (n_ret < 0) LOG_ERROR("TRIGGER", "write of %s failed", file_path);
    return n_ret;
}

int32_t Control_Module::remove_stale_temp_files() {
    int32_t n_removed = 0;
    for (const state_dir_row_stru_t &row : g_state_dirs) {
        // Trailing slashes are trimmed before names are joined with "/"; the size test keeps a
        // lone "/" from becoming empty.
        std::string str_dir = board_path(row.p_dir);
        while (str_dir.size() > 1 && str_dir.back() == '/') str_dir.pop_back();
        n_removed += remove_temp_files_in(str_dir, row.b_recursive, 0);
    }
    if (n_removed > 0) LOG_INFO("TRIGGER", "removed %d stale temporary files", n_removed);
    return n_removed;
}
