// The service's loops over the wire: with a monitor task running for each
// of two dozen device models, the short jobs that share the worker pool
// (an unbind's file rewrite, a relay pulse's release, an infrared
// learning's time-out) still run, and every model's monitor polls its device.
#include <map>
#include <set>

#include "dcs_central_ctrl.pb.h"
#include "dcs_interface.pb.h"
#include "wire_fixture.h"

namespace {

constexpr uint32_t MONITOR_ONLY_FIRST = 0xF0FF10;  // test models with a data hook and no state hook
constexpr uint32_t MONITOR_ONLY_MODELS = 24;
const char *const DEVICE_FILE = "/userdata/iot/conf/device/order_device_list.json";
constexpr uint32_t CODE_LEARN_STATE = 0x63412;
constexpr uint32_t CODE_RELAY_STATE = 0x63302;

std::string bind_line(const std::string &str_id, uint32_t n_model, uint32_t n_host) {
    return R"({"devModelid":)" + std::to_string(n_model) + R"(,"deviceId":")" + str_id +
           R"(","transferInfo":{"type":3,"usr":"admin","password":"pw","cascadeId":"1","ip":"10.0.2.)" +
           std::to_string(n_host) + R"(","port":4001}})";
}

class LivenessWire : public DriverWireFixture {
  protected:
    // Frames sent to network devices, counted per bind id.
    std::map<uint32_t, size_t> commands_per_device() const {
        std::map<uint32_t, size_t> map_out;
        for (const sim_record_stru_t &st_req : sim_requests_of(str_record, SOCKET_NET_DEVICE_CTRL)) {
            ApiDeviceCtrlPb st_msg;
            if (st_msg.ParseFromString(st_req.str_data))
                ++map_out[st_msg.deviceid()];
        }
        return map_out;
    }
    std::vector<uint32_t> bind_ids() const {
        std::vector<uint32_t> arr_out;
        for (const sim_record_stru_t &st_req : sim_requests_of(str_record, SOCKET_NET_DEVICE_CONNECT)) {
            ApiDeviceConnectInfoPb st_msg;
            if (st_msg.ParseFromString(st_req.str_data))
                arr_out.push_back(st_msg.deviceid());
        }
        return arr_out;
    }
    size_t relay_offs(uint32_t n_slot, size_t n_skip) const {
        std::vector<sim_record_stru_t> arr = sim_requests_of(str_record, SOCKET_RELAY_SET);
        size_t n_offs = 0;
        for (size_t n_i = n_skip; n_i < arr.size(); ++n_i) {
            ApiRelayInfoPb st_set;
            if (st_set.ParseFromString(arr[n_i].str_data) && st_set.interface().slot() == n_slot && st_set.state() == 0)
                ++n_offs;
        }
        return n_offs;
    }
};

}  // namespace

TEST_F(LivenessWire, EveryModelsMonitorRunsAndShortJobsStillRun) {
    start("module net=any");
    std::string str_binds = "[";
    for (uint32_t n_i = 0; n_i < MONITOR_ONLY_MODELS; ++n_i)
        str_binds += (n_i > 0 ? "," : "") + bind_line("m" + std::to_string(n_i), MONITOR_ONLY_FIRST + n_i, n_i + 1);
    str_binds += "]";
    ASSERT_NE(http("POST", "add_topological", str_binds).find(R"("code":0)"), std::string::npos);
    EXPECT_EQ(log_count("create process index:"), static_cast<int32_t>(MONITOR_ONLY_MODELS));
    std::vector<uint32_t> arr_ids = bind_ids();
    ASSERT_EQ(arr_ids.size(), MONITOR_ONLY_MODELS);

    // Each model's task polls its device (the models have no state probe:
    // every frame to them is a poll).
    auto polled_all = [&] {
        std::map<uint32_t, size_t> map_sent = commands_per_device();
        for (uint32_t n_id : arr_ids)
            if (map_sent[n_id] < 2)
                return false;
        return true;
    };
    EXPECT_TRUE(wait_until(polled_all, std::chrono::seconds(60))) << log_text();

    // Short jobs of the pool run beside all those loops.
    ASSERT_EQ(http("DELETE", "del_topological", R"([{"deviceId":"m0"}])"), R"({"data":[],"code":0,"message":"ok"})");
    EXPECT_TRUE(wait_until(
        [&] {
            std::string str_file = read_file(root_path(DEVICE_FILE));
            return str_file.find("\"m1\"") != std::string::npos && str_file.find("\"m0\"") == std::string::npos;
        },
        std::chrono::seconds(30)))
        << read_file(root_path(DEVICE_FILE));

    size_t n_skip = sim_requests_of(str_record, SOCKET_RELAY_SET).size();
    EXPECT_EQ(ServiceWire::http("PUT", "interface/relay-ctrl", R"([{"relayId":512,"mode":1,"state":200,"seqId":"p"}])"),
              R"({"data":[{"code":0,"seqId":"p"}],"code":0,"message":"ok"})");
    EXPECT_TRUE(wait_until([&] { return relay_offs(2, n_skip) >= 1; }, std::chrono::seconds(30)));
    EXPECT_TRUE(wait_until(
        [&] {
            for (const std::string &str_push : pushes(CODE_RELAY_STATE))
                if (str_push == R"([{"relayId":512,"state":0}])")
                    return true;
            return false;
        },
        std::chrono::seconds(30)));

    ServiceWire::http("POST", "interface/ir-learn", R"({"irId":25600,"enable":1,"timeout":300,"irInfo":{"keyNum":"1"}})");
    const std::string str_timed_out = R"([{"irId":25600,"state":1,"irCalibrationState":0}])";
    EXPECT_TRUE(wait_until(
        [&] {
            for (const std::string &str_push : pushes(CODE_LEARN_STATE))
                if (str_push == str_timed_out)
                    return true;
            return false;
        },
        std::chrono::seconds(30)))
        << log_text();

    // The remaining models' monitors go on polling.
    std::map<uint32_t, size_t> map_before = commands_per_device();
    EXPECT_TRUE(wait_until(
        [&] {
            std::map<uint32_t, size_t> map_now = commands_per_device();
            for (size_t n_i = 1; n_i < arr_ids.size(); ++n_i)
                if (map_now[arr_ids[n_i]] <= map_before[arr_ids[n_i]])
                    return false;
            return true;
        },
        std::chrono::seconds(60)));
}
