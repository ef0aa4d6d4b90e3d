// Interfaces of the panel framework as the front-panel program sees them: the
// root object, the named framework objects, framework messages, and the access
// record filled in by the framework library's "Initialize" entry point.
//
// The framework library is opened at run time; the program and the framework
// share only these abstract classes (no data layout beyond the access record).
#pragma once

#include <cstdint>
#include <functional>

#include "krp/lcd_configmodel.h"

namespace krp {

// One framework message; the framework owns it.
class IMessage {
  public:
    virtual uint32_t GetId() const = 0;
    virtual const char *GetSender() const = 0;  // may be null
    virtual uint32_t GetSize() const = 0;
    virtual const void *GetData() const = 0;  // null when GetSize() is 0

  protected:
    virtual ~IMessage() = default;
};

// A handler returns a reply message or null; the framework keeps a copy of it.
using MessageHandler = std::function<const IMessage *(const IMessage *)>;

// Base of every named framework object.
class IObject {
  public:
    virtual ~IObject() = default;
    virtual const char *GetName() const = 0;
};

class IRoot {
  public:
    // Named object, null when the framework has none.
    virtual IObject *FindObject(const char *p_name) = 0;
    // New object of a registered class, registered under the instance name; null on failure.
    virtual IObject *CreateObject(const char *p_class_id, const char *p_instance, intptr_t n_arg1,
                                  intptr_t n_arg2, intptr_t n_arg3, intptr_t n_arg4) = 0;
    // Used by plug-ins: makes a class known to CreateObject.
    using Factory = IObject *(*)(const char *p_instance);
    virtual void RegisterClass(const char *p_class_id, Factory pfn_factory) = 0;

  protected:
    virtual ~IRoot() = default;
};

// "krp_default_pluginmanager"
class IPluginManager : public IObject {
  public:
    virtual bool LoadPlugin(const char *p_library) = 0;
};

// "krp_default_environment"
class IEnvironment : public IObject {
  public:
    virtual bool SetValue(const char *p_name, const char *p_value) = 0;
};

// The framework application object ("cpp.krp.appliction").
class IApplication : public IObject {
  public:
    virtual bool Start(const char *p_config_file) = 0;
    virtual void Stop() = 0;
};

// "globalmessagehandler"
class IGlobalMessageHandler : public IObject {
  public:
    virtual void RegisterHandler(uint32_t n_id, MessageHandler fn_handler) = 0;
    // The bytes are copied before the call returns.
    virtual void PostMessage(uint32_t n_id, uint32_t n_size, const void *p_data) = 0;
};

// "krp_default_messagecenter"
class IMessageCenter : public IObject {
  public:
    virtual IMessage *CreateMessage(uint32_t n_id, const char *p_sender, uint32_t n_size, const void *p_data,
                                    int32_t n_flag) = 0;
    // 0 when the receiver accepted the message.
    virtual int32_t SendMessage(const char *p_receiver, IMessage *&p_message, int32_t n_arg1,
                                int32_t n_arg2) = 0;
};

// "deviceconfigmanager"
class IDeviceConfigManager : public IObject {
  public:
    virtual bool LoadConfig(const char *p_folder, const char *p_extra) = 0;
    virtual LCD::ConfigModel::Devicecfg::s_Device GetDevice() = 0;
};

namespace api {

struct Access;
using InitializeFn = int32_t (*)(Access *p_access);
using TerminateFn = void (*)(Access *p_access);

// Framework access record: one per process, zero until start-up fills it.
struct Access {
    IRoot *p_root;
    InitializeFn pfn_initialize;
    TerminateFn pfn_terminate;
};

// Defined by the program that opens the framework.
Access *get();
IObject *FindObject(const char *p_name);

}  // namespace api
}  // namespace krp

// Entry points exported by the framework library.
extern "C" {
int32_t Initialize(krp::api::Access *p_access);
void Terminate(krp::api::Access *p_access);
}
