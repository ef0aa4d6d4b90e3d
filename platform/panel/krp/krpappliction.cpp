// Framework application plug-in (libkrpappliction.so): makes the class
// "cpp.krp.appliction" known to the framework's root object.
#include "krp/krp_api.h"
#include "krp/krp_standin.h"

#include <string>

namespace {

// Registers a factory with the root object it is given, doing nothing when that root is null. Each
// object made keeps its own copy of its instance name, while Start and Stop pass no instance on,
// so they act on the framework as a whole.
class KrpApplication : public krp::IApplication {
  public:
    explicit KrpApplication(const char *p_instance) : str_name_(p_instance) {}
    const char *GetName() const override { return str_name_.c_str(); }
    bool Start(const char *p_config_file) override { return krp_standin::start_framework(p_config_file); }
    void Stop() override { krp_standin::stop_framework(); }

  private:
    std::string str_name_;
};

krp::IObject *make_application(const char *p_instance) {
    return new KrpApplication(p_instance);
}

}  // namespace

// C linkage keeps the symbol name unmangled, and default visibility exports it even when the build
// hides symbols.
extern "C" __attribute__((visibility("default"))) void krp_plugin_register(krp::IRoot *p_root) {
    if (p_root != nullptr) {
        p_root->RegisterClass("cpp.krp.appliction", &make_application);
    }
}
