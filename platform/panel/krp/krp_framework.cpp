// Panel framework library (libkrp.so): root object, plug-in manager,
// environment, global message handler, message center and device
// configuration manager.
//
// Every registration and message it is given is appended to a record file so
// that the order of a program's start-up can be checked. Behaviour is steered
// by the environment (all optional):
//   KRP_RECORD          record file (no record when unset)
//   KRP_FAIL            comma list: "initialize", "start", "createobject",
//                       "loadconfig" fail; an object name hides that object
//   KRP_REFUSE          comma list of message ids (hex) SendMessage refuses
//   KRP_START_LANGUAGE  start-language switch of the device record
//   KRP_SCRIPT          ';' list run once start-up has finished (0xFC0C0C08
//                       posted): "msg:<id>[:<hex bytes>]" delivers a message to
//                       the registered handlers, "sleep:<ms>",
//                       "waitfile:<path>" (waits until it exists), "quit"
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QFileInfo>
#include <QGuiApplication>
#include <QIcon>
#include <QSettings>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "krp/krp_api.h"
#include "krp/krp_standin.h"

namespace {

constexpr uint32_t kStartupFinished = 0xFC0C0C08u;

struct knobs_stru {
    std::string str_record;
    std::set<std::string> set_fail;
    std::set<uint32_t> set_refuse;
    int32_t n_start_language;
    std::vector<std::string> vec_script;
};

// Empty items are dropped: "a,,b" gives "a" and "b". Callers that count positions in the result
// depend on this.
std::vector<std::string> split(const std::string &str_text, char c_sep) {
    std::vector<std::string> vec_out;
    std::string str_item;
    std::istringstream st_in(str_text);
    while (std::getline(st_in, str_item, c_sep)) {
        if (!str_item.empty()) {
            vec_out.push_back(str_item);
        }
    }
    return vec_out;
}

std::string env_text(const char *p_name) {
    const char *p_value = std::getenv(p_name);
    return p_value == nullptr ? std::string() : std::string(p_value);
}

// Must not call record(), directly or through a helper: record() needs knobs(), whose static value
// is still being made while this runs.
knobs_stru read_knobs() {
    knobs_stru st_knobs;
    st_knobs.str_record = env_text("KRP_RECORD");
    for (const std::string &str_item : split(env_text("KRP_FAIL"), ',')) {
        st_knobs.set_fail.insert(str_item);
    }
    for (const std::string &str_item : split(env_text("KRP_REFUSE"), ',')) {
        // Accepts ids with or without "0x". Text that is not a number becomes 0 and so refuses
        // message id 0.
        st_knobs.set_refuse.insert(static_cast<uint32_t>(std::strtoul(str_item.c_str(), nullptr, 16)));
    }
    st_knobs.n_start_language = std::atoi(env_text("KRP_START_LANGUAGE").c_str());
    st_knobs.vec_script = split(env_text("KRP_SCRIPT"), ';');
    return st_knobs;
}

// The environment is read at the first call and then frozen. Writing a record line is already such
// a call, so the variables have to be set before the library is first used.
const knobs_stru &knobs() {
    static const knobs_stru s_knobs = read_knobs();
    return s_knobs;
}

// Step names and object names share one set, which is how FindObject can use this test to hide an
// object.
bool fails(const std::string &str_what) {
    return knobs().set_fail.count(str_what) != 0;
}

std::string hex_id(uint32_t n_id) {
    char sz_buf[16];
    std::snprintf(sz_buf, sizeof(sz_buf), "%08x", n_id);
    return sz_buf;
}

// Payload as quoted text, bytes outside printable ASCII as \xNN.
std::string quoted(const void *p_data, uint32_t n_size) {
    std::string str_out = "\"";
    const auto *p_bytes = static_cast<const unsigned char *>(p_data);
    for (uint32_t i = 0; p_bytes != nullptr && i < n_size; ++i) {
        // The quote and the backslash are escaped as well, so a payload stays on one line and its
        // end is clear: the bytes 41 22 0a become "A\x22\x0a" inside the quotes.
        if (p_bytes[i] >= 0x20 && p_bytes[i] < 0x7f && p_bytes[i] != '"' && p_bytes[i] != '\\') {
            str_out += static_cast<char>(p_bytes[i]);
        } else {
            char sz_buf[8];
            std::snprintf(sz_buf, sizeof(sz_buf), "\\x%02x", p_bytes[i]);
            str_out += sz_buf;
        }
    }
    return str_out + "\"";
}

std::string hex_bytes(const std::vector<unsigned char> &vec_data) {
    std::string str_out;
    for (unsigned char c : vec_data) {
        char sz_buf[4];
        std::snprintf(sz_buf, sizeof(sz_buf), "%02x", c);
        str_out += sz_buf;
    }
    // The dash keeps the field visible in the record line when there are no bytes.
    return str_out.empty() ? "-" : str_out;
}

// Holds its own copy of the sender and the payload, so the caller's buffers may go away after
// construction. A null sender is remembered separately and stays distinct from an empty one.
class Message : public krp::IMessage {
  public:
    Message(uint32_t n_id, const char *p_sender, uint32_t n_size, const void *p_data)
        : n_id_(n_id), b_has_sender_(p_sender != nullptr), str_sender_(p_sender ? p_sender : "") {
        // Null data with a non-zero size gives an empty message; GetSize then reports 0, not the
        // size that was asked for.
        if (p_data != nullptr && n_size > 0) {
            const auto *p_bytes = static_cast<const unsigned char *>(p_data);
            vec_data_.assign(p_bytes, p_bytes + n_size);
        }
    }
    ~Message() override = default;
    uint32_t GetId() const override { return n_id_; }
    const char *GetSender() const override { return b_has_sender_ ? str_sender_.c_str() : nullptr; }
    uint32_t GetSize() const override { return static_cast<uint32_t>(vec_data_.size()); }
    // An empty vector's data() need not be null, so null is returned explicitly to keep the
    // promise of IMessage.
    const void *GetData() const override { return vec_data_.empty() ? nullptr : vec_data_.data(); }
    const std::vector<unsigned char> &bytes() const { return vec_data_; }

  private:
    uint32_t n_id_;
    bool b_has_sender_;
    std::string str_sender_;
    std::vector<unsigned char> vec_data_;
};

// Stores the name as a string, so the pointer that GetName returns stays valid as long as the
// object lives.
class NamedObject {
  public:
    explicit NamedObject(const char *p_name) : str_name_(p_name) {}
    const char *name() const { return str_name_.c_str(); }

  private:
    std::string str_name_;
};

class PluginManager : public krp::IPluginManager, private NamedObject {
  public:
    explicit PluginManager(krp::IRoot *p_root) : NamedObject("krp_default_pluginmanager"), p_root_(p_root) {}
    const char *GetName() const override { return name(); }
    bool LoadPlugin(const char *p_library) override;

  private:
    // Not owned: the root owns this manager and passes itself in.
    krp::IRoot *p_root_;
};

class Environment : public krp::IEnvironment, private NamedObject {
  public:
    Environment() : NamedObject("krp_default_environment") {}
    const char *GetName() const override { return name(); }
    bool SetValue(const char *p_name, const char *p_value) override {
        if (p_name == nullptr || p_value == nullptr) {
            return false;
        }
        krp_standin::record(std::string("env ") + p_name + "=" + p_value);
        // Kept in this object's own map; the environment of the process is not changed.
        map_values_[p_name] = p_value;
        return true;
    }

  private:
    std::map<std::string, std::string> map_values_;
};

class GlobalMessageHandler : public krp::IGlobalMessageHandler, private NamedObject {
  public:
    GlobalMessageHandler() : NamedObject("globalmessagehandler") {}
    const char *GetName() const override { return name(); }
    void RegisterHandler(uint32_t n_id, krp::MessageHandler fn_handler) override {
        krp_standin::record("register " + hex_id(n_id));
        // One id can have several handlers. They are kept in the order of registration, which is
        // also the order deliver calls them in.
        map_handlers_[n_id].push_back(std::move(fn_handler));
    }
    void PostMessage(uint32_t n_id, uint32_t n_size, const void *p_data) override;
    // Calls the handlers registered for the message's id.
    void deliver(const Message &st_message);

  private:
    std::map<uint32_t, std::vector<krp::MessageHandler>> map_handlers_;
};

class MessageCenter : public krp::IMessageCenter, private NamedObject {
  public:
    MessageCenter() : NamedObject("krp_default_messagecenter") {}
    const char *GetName() const override { return name(); }
    krp::IMessage *CreateMessage(uint32_t n_id, const char *p_sender, uint32_t n_size, const void *p_data,
                                 int32_t /*n_flag*/) override {
        krp_standin::record("create " + hex_id(n_id) + " " + (p_sender ? p_sender : "(null)") + " " +
                            std::to_string(n_size));
        // The center keeps every message it creates, and the caller gets a plain pointer that it
        // must not delete. Since each message has its own allocation, growth of the vector does
        // not move it.
        vec_messages_.push_back(std::make_unique<Message>(n_id, p_sender, n_size, p_data));
        return vec_messages_.back().get();
    }
    int32_t SendMessage(const char *p_receiver, krp::IMessage *&p_message, int32_t, int32_t) override;
    void set_receivers(const std::set<std::string> &set_receivers) { set_receivers_ = set_receivers; }

  private:
    std::vector<std::unique_ptr<Message>> vec_messages_;
    // Empty until start_framework has read the configuration, so every send before that is
    // refused.
    std::set<std::string> set_receivers_;
};

class DeviceConfigManager : public krp::IDeviceConfigManager, private NamedObject {
  public:
    DeviceConfigManager() : NamedObject("deviceconfigmanager") {}
    const char *GetName() const override { return name(); }
    bool LoadConfig(const char *p_folder, const char *p_extra) override {
        // Succeeds when the folder exists as a directory; its contents are not read, and p_extra
        // only has to be non-null.
        bool b_ok = p_folder != nullptr && p_extra != nullptr && !fails("loadconfig") &&
                    QFileInfo(QString::fromUtf8(p_folder)).isDir();
        krp_standin::record(std::string("loadconfig ") + (p_folder ? p_folder : "(null)") + " -> " +
                            (b_ok ? "ok" : "fail"));
        return b_ok;
    }
    LCD::ConfigModel::Devicecfg::s_Device GetDevice() override {
        krp_standin::record("getdevice");
        LCD::ConfigModel::Devicecfg::s_Device st_device;
        // The start language follows KRP_START_LANGUAGE; the other values set here are fixed.
        st_device.n_start_language = knobs().n_start_language;
        st_device.n_node_id = 2;
        st_device.str_model = "panel";
        return st_device;
    }
};

// Owns every framework object through vec_owned_, while map_named_ only points at them by name.
// The five built-in objects exist as soon as the root does; others are added through CreateObject.
class Root : public krp::IRoot {
  public:
    Root() {
        add(std::make_unique<PluginManager>(this));
        add(std::make_unique<Environment>());
        // The cast back is valid because add returns the very object made here. Keeping the
        // pointer also lets the library reach the handler when KRP_FAIL hides its name from
        // FindObject.
        p_handler_ = static_cast<GlobalMessageHandler *>(add(std::make_unique<GlobalMessageHandler>()));
        p_center_ = static_cast<MessageCenter *>(add(std::make_unique<MessageCenter>()));
        add(std::make_unique<DeviceConfigManager>());
    }
    ~Root() override = default;

    krp::IObject *FindObject(const char *p_name) override {
        // Null is tested first, since a string cannot be built from it. An object named in
        // KRP_FAIL still exists; it just cannot be found.
        if (p_name == nullptr || fails(p_name)) {
            return nullptr;
        }
        auto it = map_named_.find(p_name);
        return it == map_named_.end() ? nullptr : it->second;
    }
    krp::IObject *CreateObject(const char *p_class_id, const char *p_instance, intptr_t, intptr_t, intptr_t,
                               intptr_t) override {
        krp::IObject *p_object = nullptr;
        // A null class id is treated like an unknown class, so the attempt still ends in a "fail"
        // record line.
        auto it = p_class_id ? map_classes_.find(p_class_id) : map_classes_.end();
        if (it != map_classes_.end() && p_instance != nullptr && !fails("createobject")) {
            p_object = it->second(p_instance);
        }
        krp_standin::record(std::string("createobject ") + (p_class_id ? p_class_id : "(null)") + " " +
                            (p_instance ? p_instance : "(null)") + " -> " + (p_object ? "ok" : "fail"));
        if (p_object != nullptr) {
            // Filed under the instance name given by the caller, not under GetName. If the name is
            // used again, lookups find the new object, while the old one stays owned and pointers
            // to it remain valid.
            map_named_[p_instance] = p_object;
            vec_owned_.emplace_back(p_object);
        }
        return p_object;
    }
    void RegisterClass(const char *p_class_id, Factory pfn_factory) override {
        if (p_class_id != nullptr && pfn_factory != nullptr) {
            // Registering the same class id again replaces the factory; objects already created
            // are not affected.
            map_classes_[p_class_id] = pfn_factory;
        }
    }
    GlobalMessageHandler *handler() { return p_handler_; }
    MessageCenter *center() { return p_center_; }

  private:
    krp::IObject *add(std::unique_ptr<krp::IObject> p_object) {
        // Taken before the move below, which leaves p_object empty.
        krp::IObject *p_raw = p_object.get();
        map_named_[p_raw->GetName()] = p_raw;
        vec_owned_.push_back(std::move(p_object));
        return p_raw;
    }

    std::map<std::string, krp::IObject *> map_named_;
    std::map<std::string, Factory> map_classes_;
    std::vector<std::unique_ptr<krp::IObject>> vec_owned_;
    GlobalMessageHandler *p_handler_ = nullptr;
    MessageCenter *p_center_ = nullptr;
};

// Created by the first successful Initialize and kept after Terminate.
std::unique_ptr<Root> g_root;
std::vector<void *> g_plugins;  // plug-in libraries stay loaded for the process

bool PluginManager::LoadPlugin(const char *p_library) {
    // RTLD_NOW makes a library with unresolved symbols fail here rather than at a later call;
    // RTLD_LOCAL keeps its symbols out of the lookup of other libraries.
    void *p_handle = p_library ? dlopen(p_library, RTLD_NOW | RTLD_LOCAL) : nullptr;
    using RegisterFn = void (*)(krp::IRoot *);
    auto pfn_register =
        p_handle ? reinterpret_cast<RegisterFn>(dlsym(p_handle, "krp_plugin_register")) : nullptr;
    std::string str_line = std::string("loadplugin ") + (p_library ? p_library : "(null)");
    // Covers a null name, a library that does not open and one without the entry point. Only the
    // last has a handle to close.
    if (pfn_register == nullptr) {
        krp_standin::record(str_line + " -> fail");
        if (p_handle != nullptr) {
            dlclose(p_handle);
        }
        return false;
    }
    g_plugins.push_back(p_handle);
    // The plug-in makes its classes known during this call, so CreateObject can use them once
    // LoadPlugin has returned true. Lines it records itself come before the "ok" line.
    pfn_register(p_root_);
    krp_standin::record(str_line + " -> ok");
    return true;
}

// Runs the KRP_SCRIPT steps one after the other on the event loop.
void run_script_step(size_t n_step) {
    const std::vector<std::string> &vec_script = knobs().vec_script;
    // Past the last step the chain just ends and the program keeps running; only "quit" stops it.
    if (n_step >= vec_script.size() || g_root == nullptr) {
        return;
    }
    const std::string &str_step = vec_script[n_step];
    QObject *p_app = QCoreApplication::instance();
    // The next step goes through a timer instead of a direct call, so pending events are handled
    // in between and the stack does not grow with the script. With the application as context, the
    // step is dropped if the application is gone.
    auto next = [n_step](int n_ms) {
        QTimer::singleShot(n_ms, QCoreApplication::instance(), [n_step] { run_script_step(n_step + 1); });
    };
    if (str_step.rfind("msg:", 0) == 0) {
        std::vector<std::string> vec_parts = split(str_step.substr(4), ':');
        uint32_t n_id =
            vec_parts.empty() ? 0 : static_cast<uint32_t>(std::strtoul(vec_parts[0].c_str(), nullptr, 16));
        std::vector<unsigned char> vec_bytes;
        const std::string str_hex = vec_parts.size() > 1 ? vec_parts[1] : std::string();
        // Takes two digits at a time: "msg:10:0aff" gives id 0x10 and the bytes 0a and ff. An odd
        // digit at the end is ignored, so "0af" gives just 0a.
        for (size_t i = 0; i + 1 < str_hex.size(); i += 2) {
            vec_bytes.push_back(
                static_cast<unsigned char>(std::strtoul(str_hex.substr(i, 2).c_str(), nullptr, 16)));
        }
        // Lives only until this step returns, so a handler must copy whatever it wants to keep.
        Message st_message(n_id, "script", static_cast<uint32_t>(vec_bytes.size()), vec_bytes.data());
        g_root->handler()->deliver(st_message);
        next(0);
    } else if (str_step.rfind("sleep:", 0) == 0) {
        next(std::atoi(str_step.c_str() + 6));
    } else if (str_step.rfind("waitfile:", 0) == 0) {
        if (QFileInfo::exists(QString::fromStdString(str_step.substr(9)))) {
            next(0);
        } else {
            // Schedules the same step again every 50 ms until the file exists. The event loop
            // stays free meanwhile, and there is no upper limit to the wait.
            QTimer::singleShot(50, p_app, [n_step] { run_script_step(n_step); });
        }
    } else if (str_step == "quit") {
        // No further step is scheduled, so whatever follows "quit" in the script is not run.
        krp_standin::record("quit");
        QCoreApplication::exit(0);
    } else {
        // An unknown step is skipped without a record line.
        next(0);
    }
}

void GlobalMessageHandler::PostMessage(uint32_t n_id, uint32_t n_size, const void *p_data) {
    krp_standin::record("post " + hex_id(n_id) + " " + quoted(p_data, n_size));
    // Every posted message is recorded, but only this id goes further, and only with an
    // application, which the timer below needs. Posting does not call the registered handlers;
    // deliver does that.
    if (n_id != kStartupFinished || QCoreApplication::instance() == nullptr) {
        return;
    }
    QCoreApplication *p_app = QCoreApplication::instance();
    // The locale and the icon are read at this moment, so the "ready" line shows what the program
    // had set up before it reported being finished.
    QIcon st_icon = QGuiApplication::windowIcon();
    krp_standin::record("ready locale=" + p_app->property("lcd_locale").toString().toStdString() +
                        " icon=" + (st_icon.availableSizes().isEmpty() ? "none" : "set"));
    // Deferred so that the caller gets back from PostMessage before the first step runs. Each
    // further post of this id starts the script again from step 0.
    QTimer::singleShot(0, p_app, [] { run_script_step(0); });
}

void GlobalMessageHandler::deliver(const Message &st_message) {
    std::string str_id = hex_id(st_message.GetId());
    auto it = map_handlers_.find(st_message.GetId());
    if (it == map_handlers_.end()) {
        krp_standin::record("deliver " + str_id + " unhandled");
        return;
    }
    // Walks the stored list itself, so a handler must not register another one for the same id
    // while it runs: the list could be reallocated under the loop.
    for (const krp::MessageHandler &fn_handler : it->second) {
        // Written before the call, with "return" after it, so whatever the handler records appears
        // between the two lines.
        krp_standin::record("deliver " + str_id + " " + hex_bytes(st_message.bytes()));
        const krp::IMessage *p_reply = fn_handler(&st_message);
        krp_standin::record("return " + str_id + " " + (p_reply ? "reply" : "null"));
    }
}

// The core plug-in is handed settings objects by address; record which file.
std::string describe_payload(const std::string &str_receiver, const Message &st_message) {
    static const std::set<uint32_t> s_settings_ids = {0xFC0C0C00u, 0xFC0C0C01u, 0xFC0C0C1Fu};
    // All three must hold before the payload is taken as an address: the right receiver, one of
    // the three ids and exactly the size of a pointer, 8 bytes on a 64-bit system.
    if (str_receiver != "coreplugin" || s_settings_ids.count(st_message.GetId()) == 0 ||
        st_message.GetSize() != sizeof(QSettings *)) {
        return std::string();
    }
    QSettings *p_settings = nullptr;
    // Copied out because the payload is a plain byte buffer. The settings object must still be
    // alive when the message is sent, as its file name is read right after.
    std::memcpy(&p_settings, st_message.GetData(), sizeof(p_settings));
    return p_settings ? " settings=" + p_settings->fileName().toStdString() : " settings=(null)";
}

int32_t MessageCenter::SendMessage(const char *p_receiver, krp::IMessage *&p_message, int32_t, int32_t) {
    // Valid only for messages made by CreateMessage, which are all of this class.
    auto *p_own = static_cast<Message *>(p_message);
    if (p_receiver == nullptr || p_own == nullptr) {
        krp_standin::record("send (invalid) -> -1");
        return -1;
    }
    std::string str_receiver = p_receiver;
    // The receiver must be listed in the configuration and the id must not be refused: with
    // KRP_REFUSE=fc0c0c01 that id gets -1 even from a known receiver. Nothing is passed on to the
    // receiver, and the message stays with the center.
    bool b_ok = set_receivers_.count(str_receiver) != 0 && knobs().set_refuse.count(p_own->GetId()) == 0;
    int32_t n_rc = b_ok ? 0 : -1;
    krp_standin::record("send " + str_receiver + " " + hex_id(p_own->GetId()) +
                        describe_payload(str_receiver, *p_own) + " -> " + std::to_string(n_rc));
    return n_rc;
}

}  // namespace

namespace krp_standin {

void record(const std::string &str_line) {
    const std::string &str_path = knobs().str_record;
    if (str_path.empty()) {
        return;
    }
    // Opened again for each line and written with a single call, so nothing waits in a buffer if
    // the process dies. O_APPEND puts the line at the end even when another writer uses the same
    // file.
    int n_fd = open(str_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (n_fd < 0) {
        return;
    }
    std::string str_out = str_line + "\n";
    ssize_t n_done = write(n_fd, str_out.data(), str_out.size());
    (void)n_done;
    close(n_fd);
}

bool start_framework(const char *p_config_file) {
    std::set<std::string> set_receivers;
    // A start needs the root, so Initialize must have succeeded before.
    bool b_ok = p_config_file != nullptr && !fails("start") && g_root != nullptr;
    FILE *p_file = b_ok ? std::fopen(p_config_file, "r") : nullptr;
    b_ok = p_file != nullptr;
    char sz_line[512];
    // Reads up to 511 characters at a time. The rest of a longer line would not begin with
    // "receivers", so the whole list has to fit in that length.
    while (p_file != nullptr && std::fgets(sz_line, sizeof(sz_line), p_file) != nullptr) {
        std::string str_line = sz_line;
        if (str_line.rfind("receivers", 0) != 0) {
            continue;
        }
        std::vector<std::string> vec_parts = split(str_line, '"');
        // Splitting at the quotes puts the names at odd positions: receivers = ["a", "b"] gives
        // the opening text, a, the comma, b and the closing text. This needs text between two
        // names and no empty name, since split drops empty items.
        for (size_t i = 1; i < vec_parts.size(); i += 2) {
            set_receivers.insert(vec_parts[i]);
        }
    }
    if (p_file != nullptr) {
        std::fclose(p_file);
    }
    if (b_ok) {
        // Replaces the whole set, and only on success; after a failed start the earlier receivers
        // still apply.
        g_root->center()->set_receivers(set_receivers);
    }
    record(std::string("start ") + (p_config_file ? p_config_file : "(null)") + " -> " +
           (b_ok ? "ok" : "fail"));
    return b_ok;
}

void stop_framework() {
    // Only leaves a line in the record; the root, its objects and the receivers stay as they are.
    record("stop");
}

}  // namespace krp_standin

extern "C" {

int32_t Initialize(krp::api::Access *p_access) {
    if (p_access == nullptr) {
        return -1;
    }
    // Shows whether the caller had filled in both entry points before calling, and is written even
    // when the call is about to fail.
    krp_standin::record(std::string("initialize initialize=") + (p_access->pfn_initialize ? "set" : "null") +
                        " terminate=" + (p_access->pfn_terminate ? "set" : "null"));
    if (fails("initialize")) {
        return -1;
    }
    // A repeated call gets the same root back, with its registered classes and handlers. When the
    // call fails, p_root is left untouched.
    if (g_root == nullptr) {
        g_root = std::make_unique<Root>();
    }
    p_access->p_root = g_root.get();
    return 0;
}

void Terminate(krp::api::Access *p_access) {
    krp_standin::record("terminate");
    if (p_access != nullptr) {
        // Only detaches the caller's record. The root lives on, so object pointers obtained
        // earlier remain valid and a new Initialize can attach again.
        p_access->p_root = nullptr;
    }
}
}
