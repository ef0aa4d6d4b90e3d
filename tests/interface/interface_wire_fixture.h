// Fixture of the interface wire tests (the shared service fixture) and the
// card report they send.
#pragma once

#include <sys/socket.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "board_paths.h"
#include "dcs_central_ctrl.pb.h"
#include "dcs_device.pb.h"
#include "interface_test_util.h"
#include "node_common.h"
#include "public.h"
#include "service_wire.h"
#include "sim_frame.h"
#include "test_board.h"
#include "wire_client.h"

// The interface wire tests run on the shared service fixture as it is.
class InterfaceWire : public ServiceWire {};

inline std::string card_report(uint32_t n_slot, uint32_t n_modelid, CardStatusEnum e_status) {
    ApiCardGetAttribPb st_report;
    CardAttribPb *p_card = st_report.add_arr();
    p_card->set_slot(n_slot);
    p_card->set_modelid(n_modelid);
    p_card->set_status(e_status);
    return st_report.SerializeAsString();
}

