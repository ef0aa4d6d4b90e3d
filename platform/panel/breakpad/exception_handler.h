// Crash handler: on a fatal signal it writes a minidump of the process into
// the descriptor's folder and then calls the minidump callback.
//
// The dump holds the header, an exception stream (signal, code, address,
// thread) and the process's memory map. Its path is chosen when the handler
// is installed, so nothing is allocated while handling a crash. After the
// callback the previous signal handlers are put back and the signal is
// delivered to them, which normally ends the process.
#pragma once

#include <signal.h>

#include "breakpad/minidump_descriptor.h"

namespace google_breakpad {

class ExceptionHandler {
  public:
    using FilterCallback = bool (*)(void *p_context);
    using MinidumpCallback = bool (*)(const MinidumpDescriptor &st_descriptor, void *p_context,
                                      bool b_succeeded);

    // Only an in-process dump is supported: n_server_fd must be -1.
    ExceptionHandler(const MinidumpDescriptor &st_descriptor, FilterCallback pfn_filter,
                     MinidumpCallback pfn_callback, void *p_context, bool b_install_handler, int n_server_fd);
    ~ExceptionHandler();
    ExceptionHandler(const ExceptionHandler &) = delete;
    ExceptionHandler &operator=(const ExceptionHandler &) = delete;

    // Handles one signal; called from the installed signal handler.
    bool HandleSignal(int n_signal, const siginfo_t *p_info);

  private:
    bool writeDump(int n_signal, const siginfo_t *p_info);

    MinidumpDescriptor st_descriptor_;
    FilterCallback pfn_filter_;
    MinidumpCallback pfn_callback_;
    void *p_context_;
    bool b_installed_;
};

}  // namespace google_breakpad
