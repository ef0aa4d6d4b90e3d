// The configuration archive "conf.iot" (the folder conf, without the upload
// staging file and with the factory branding file as its custom folder), as
// the project-file routes and the configuration take-over from a peer use it.
#pragma once

#include <cstdint>
#include <string>

// Builds <work>/conf.iot from the live configuration (the folder is
// emptied first): 0, or -3.
int32_t conf_archive_build(const std::string &str_work);
// Copies the archive to str_archive and takes it over when every member is a
// plain file or folder under conf/ (at most 10,000 members whose listed sizes
// add up to at most 64 MiB, checked before anything moves), it unpacks
// whole and its device.json is of this model; the node keeps its own custom folder. 0, or -3 with the
// previous configuration live (set aside in /userdata/iot/conf_bak on
// success).
int32_t conf_archive_take_over(const std::string &str_source, const std::string &str_archive);
// Copies the archive to /userdata/iot/conf.iot and takes it over when every
// member is a plain file or folder under conf/, it unpacks whole and its
// device.json is of this model; the node keeps its own custom folder and a
// reboot is asked of the SDK service. 0, or -3 with the previous
// configuration live (set aside in /userdata/iot/conf_bak on success).
int32_t conf_archive_install(const std::string &str_source);
