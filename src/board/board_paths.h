// Every compiled-in board path and network port of the system, and the one
// switch that moves them for a local run or a test.
//
// BOARD_ROOT (environment) is prepended to every board path; unset means the
// real paths. BOARD_PORT_OFFSET is added to every listening and connecting
// port; unset means 0. Nothing else in the tree reads either variable.
#pragma once

#include <cstdint>
#include <string>

// ---- files and folders of the board -------------------------------------
// service configuration and factory data
#define BP_CENTRALD_LOG_CONF "/usr/process/etc/centrald_log.conf"
#define BP_SDK_LOG_CONF "/usr/process/etc/sdk_log.conf"
#define BP_DEVICE_XML "/usr/process/etc/sdk_config/device/dcs_29205.xml"
#define BP_SELFTEST_DIR "/usr/process/etc/sdk_config/autotest"
#define BP_DEFAULT_DIR "/usr/process/etc/vrz4700/default/"
#define BP_IOT_ETC_DIR "/usr/process/etc/iot/"
#define BP_MONITOR_SUBCARD_SH "/usr/process/etc/iot/monitor_subcard.sh"
#define BP_CPUINFO_SH "/usr/process/etc/cpuinfo.sh"
#define BP_IRDB_DATABASE "/usr/process/etc/iot/irdb/irdb_database.db"
#define BP_IRDB_BINARIES_DIR "/usr/process/etc/iot/irdb/irdb_binaries_file/"
#define BP_HALVIN "/usr/process/oem/halvin"
// board tools
#define BP_CORVANE "/usr/bin/corvane"
#define BP_RASTOVAL "/usr/bin/rastoval"
#define BP_RKBOOT_CONTROL "/usr/bin/rkboot_control"
// process killer of the board: after a configuration take-over it ends the
// front-panel program and its launcher (under a board root, the scratch
// tree's stand-in runs, which only records its arguments)
#define BP_KILLALL "/usr/bin/killall"
#define BP_PING "/bin/ping"
// user state
#define BP_USERDATA_DIR "/userdata/"
#define BP_IOT_DIR "/userdata/iot/"
#define BP_CONF_DIR "/userdata/iot/conf/"
#define BP_UPLOAD_DIR "/userdata/iot/file/"
#define BP_TMPFILE_DIR "/userdata/iot/tmpfile/"
#define BP_EDID_DIR "/userdata/iot/edid/"
#define BP_CLOUD_CONF_FILE "/userdata/iot/cloud_conf_file.json"
#define BP_DEVICE_MODE_FILE "/userdata/iot/device_mode_info.json"
#define BP_DEVICE_MODE_FILE_BAK "/userdata/iot/device_mode_info.json.bak"
#define BP_LOG_ARCHIVE "/userdata/log.tar.gz"
#define BP_LCD_LOG_DIR "/userdata/log/lcd/"
#define BP_FWGUARD_LOCK "/userdata/fwguard_lock"
// removable-media mount points (besides /userdata/, the folders a request
// may name for a file the service writes)
#define BP_MEDIA_MNT_DIR "/mnt/"
#define BP_MEDIA_DIR "/media/"
// sockets and system files
#define BP_SDK_SOCKET "/tmp/unix_buffer"
#define BP_SNMP_CONF "/etc/snmp/snmp_config.conf"
// SNMP agent: the working file's folder, the user copy, the factory default
// and the library's persistent state
#define BP_SNMP_CONF_DIR "/etc/snmp/"
#define BP_SNMP_USER_DIR "/userdata/iot/conf/snmp/"
#define BP_SNMP_USER_CONF "/userdata/iot/conf/snmp/snmp_config.conf"
#define BP_SNMP_DEFAULT_CONF "/usr/process/etc/iot/snmp_config.conf"
#define BP_SNMP_PERSIST_DIR "/var/lib/snmp/"

// ---- programs of the base system --------------------------------------------
// Run by absolute path with a fixed argument list; not moved by BOARD_ROOT.
#define SYS_TAR "/bin/tar"
#define SYS_PYTHON3 "/usr/bin/python3"

// ---- ports ---------------------------------------------------------------
enum board_port_e : uint16_t {
    PORT_HTTP_API = 18102,       // REST + WebSocket
    PORT_WS_REPORT = 18103,      // WebSocket-only report push
    PORT_BACKUP_HEARTBEAT = 18105,
    PORT_BACKUP_SYNC = 18106,
    PORT_QUOR_TCP = 5200,        // factory tool protocol
    PORT_QUOR_UDP = 3800,        // factory tool discovery
    PORT_SNMP = 161,
    PORT_PANEL_API = 8080,       // web front end the panel talks to
    PORT_MEDIA_HTTPS = 16674,    // REST interface of the HTTPS media players
};

// Board path `p_abs` ("/userdata/...") as seen by this process.
std::string board_path(const char *p_abs);
// Same for a path built at run time (e.g. from a printf pattern).
std::string board_path(const std::string &str_abs);
// The board root in force ("" on the board itself).
const std::string &board_root();
// Port `n_port` moved by the offset in force.
uint16_t board_port(uint16_t n_port);

// ---- fwguard ---------------------------------------------------------------
// stand-in board HAL (platform/hal): scripted results and the record of calls
#define BP_HAL_SCENARIO "/var/hal/scenario"
#define BP_HAL_CALLS "/var/hal/calls"

// ---- Lcd (front panel) ---------------------------------------------------
#define BP_LCD_SETTINGS_DIR "/userdata/log/lcd/ini"

// ---- web API: login account and API token ----------------------------------
// node setting outside the configuration folder (never archived or synced to
// the peer), mode 0600; created at first start from the factory default
#define BP_API_ACCOUNT_FILE "/userdata/iot/api_account.json"
#define BP_API_ACCOUNT_DEFAULT "/usr/process/etc/vrz4700/default/api_account.json"
// UI-state cache file served by GET node/vi_cache_export
#define BP_VI_CACHE_NEW_FILE "/userdata/iot/conf/device/vi_cache_new_file.json"

// ---- cloud link --------------------------------------------------------------
#define BP_CLOUD_CONF_BAK "/userdata/iot/cloud_conf_file.json.bak"
// factory application secret of the cloud link, readable by the service only
#define BP_CLOUD_APP_SECRET "/usr/process/etc/iot/cloud_app_secret"
// trusted certificate authorities of every cloud TLS transfer (system store)
#define BP_CLOUD_CA_FILE "/etc/ssl/certs/ca-certificates.crt"
// HTTPS media players: when present, the CA file (PEM) their certificates
// must chain to, or their pinned public key (PEM or DER); when neither is,
// their self-signed certificates are taken unverified
#define BP_MEDIA_TLS_CA_FILE "/userdata/iot/media_player_ca.pem"
#define BP_MEDIA_TLS_PINNED_KEY "/userdata/iot/media_player_key.pem"

// ---- cloud commands and UI files ---------------------------------------------
// the cloud's UI project file while it downloads (same file system as the
// UI project folder, so that the finished file is renamed into place)
#define BP_VI_DOWNLOAD_TMP "/userdata/iot/vi_file_download.tmp"
// the copy the node manager's cache task keeps of the UI-state cache file
#define BP_VI_CACHE_NEW_BAK "/userdata/iot/conf/device/vi_cache_new_file.json.bak"

// ---- configuration archive (project file) --------------------------------------
#define BP_CONF_ARCHIVE "/userdata/iot/conf.iot"
#define BP_CONF_BAK_DIR "/userdata/iot/conf_bak"
#define BP_EXPORT_WORK_DIR "/userdata/iot_bf"
#define BP_UPLOAD_CONFIG "/userdata/iot/file/config"
#define BP_CUSTOM_FACTORY_FILE "/usr/process/etc/iot/default/custom_file.json"

// ---- node files: UI views, logs, branding and logo, temporary file -----------
#define BP_VI_CACHE_FILE "/userdata/iot/conf/device/vi_cache_file.json"
#define BP_VI_CACHE_FILE_BAK "/userdata/iot/conf/device/vi_cache_file.json.bak"
#define BP_LOG_DIR "/userdata/log"
#define BP_CUSTOM_ENABLE_FILE "/userdata/iot/conf/custom/custom_lcd_enable_file.json"
#define BP_CUSTOM_DISABLE_FILE "/userdata/iot/conf/custom/custom_lcd_disable_file.json"
#define BP_CUSTOM_LOGO "/userdata/iot/conf/custom/logo.bmp"
#define BP_LOGO_IN_USE "/systemconf/logo/logo.bmp"
#define BP_LOGO_STD "/usr/process/etc/vrz4700/default/logo_std.bmp"
#define BP_LOGO_NONE "/usr/process/etc/vrz4700/default/logo_none.bmp"

// ---- hardware interfaces -------------------------------------------------------
// per-slot port settings: slot number, then model id; ".bak" appended for the
// backup; the factory default is "%s/%d.json" of BP_DEFAULT_DIR and the model id
#define BP_INTERFACE_CONF_DIR "/userdata/iot/conf/interface"
#define BP_INTERFACE_SLOT_FILE "/userdata/iot/conf/interface/interface_%u_%u.json"
// the stored lists of infrared code files, matrix routes and matrix plans
#define BP_IR_FILE_JSON "/userdata/iot/conf/interface/ir_file.json"
#define BP_IR_FILE_JSON_BAK "/userdata/iot/conf/interface/ir_file.json.bak"
#define BP_IR_FILE_JSON_DEFAULT "/usr/process/etc/vrz4700/default/ir_file.json"
#define BP_MATRIX_JSON "/userdata/iot/conf/interface/matrix_file.json"
#define BP_MATRIX_JSON_BAK "/userdata/iot/conf/interface/matrix_file.json.bak"
#define BP_MATRIX_JSON_DEFAULT "/usr/process/etc/vrz4700/default/matrix_file.json"
#define BP_MATRIX_PLAN_JSON "/userdata/iot/conf/interface/matrix_plan_file.json"
#define BP_MATRIX_PLAN_JSON_BAK "/userdata/iot/conf/interface/matrix_plan_file.json.bak"
#define BP_MATRIX_PLAN_JSON_DEFAULT "/usr/process/etc/vrz4700/default/matrix_plan_file.json"

// ---- HTTP send: the system's curl, run from this path as it stands (it is
// a program of the system, not of the board tree, so BOARD_ROOT leaves it)
#define BP_CURL_PROGRAM "/usr/bin/curl"

// ---- factory reset --------------------------------------------------------
// the temporary UI-state file a factory reset removes (with BP_CONF_ARCHIVE)
#define BP_TMPFILE_VI "/userdata/iot/tmpfile/tmpfile.vi"
// the triggers' folder (its panel-button list goes with a reset and reboot)
#define BP_TRIGGER_CONF_DIR "/userdata/iot/conf/trigger"

// ---- configuration take-over from the peer controller ---------------------------
// the archive this node packs for its peer, and its staging copy (a folder of
// its own, so that a project export running meanwhile keeps its own)
#define BP_SYNC_ARCHIVE "/userdata/iot/file/conf.iot"
#define BP_SYNC_WORK_DIR "/userdata/iot_bf_sync"
// the peer's archive as downloaded, and the copy that is unpacked
#define BP_SYNC_DOWNLOAD "/userdata/iot/file/sync_file"
#define BP_SYNC_UNPACK_COPY "/userdata/iot/conf.bf"
