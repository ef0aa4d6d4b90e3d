// Where a crash dump goes: a folder and, once chosen, the dump's full path.
#pragma once

#include <string>

namespace google_breakpad {

class MinidumpDescriptor {
  public:
    explicit MinidumpDescriptor(const std::string &str_directory) : str_directory_(str_directory) {}

    const std::string &directory() const { return str_directory_; }
    // Full path of the dump; empty until UpdatePath.
    const char *path() const { return str_path_.c_str(); }
    // Chooses a new unique file name "<folder>/<id>.dmp".
    void UpdatePath();

  private:
    std::string str_directory_;
    std::string str_path_;
};

}  // namespace google_breakpad
