// Video inputs over the wire: timings, EDID images, timing checks and the
// video port lists of the real centrald, with curl and the login token on
// the API port, the simulated device-SDK service's record of the decoded
// requests, and python3's json on the slot file. The video card (model
// 29202, six ports: inputs 0 to 3, outputs 4 and 5) sits in slot 4.
#include <signal.h>
#include <sys/wait.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "dcs_interface.pb.h"
#include "interface_wire_fixture.h"

namespace {

// An interface id is the slot times 256 plus the connector, so slot 4 has the ids 1024 to 1029:
// 1025 is connector 1, and 1028 and 1029 are the two outputs.
constexpr uint32_t VIDEO_SLOT = 4;
constexpr uint32_t VIDEO_MODEL = 29202;
// The answer of a setter that succeeded. The setters give it as well when they had nothing to do,
// so tests must also look at the slot file or the request record.
const char *const OK_EMPTY = R"({"data":[],"code":0,"message":"ok"})";

// A member of a JSON file, read with python3's json module, printed compactly.
std::string py_json(const std::string &str_path, const std::string &str_expr) {
    // The expression is Python code in which d is the parsed document. If python3 fails, for
    // example on a missing member, the result stays empty and the caller's comparison fails.
    std::string str_out;
    proc_run({"/usr/bin/python3", "-c",
              "import json,sys,base64\nd=json.load(open(sys.argv[1]))\nprint(json.dumps(" + str_expr +
                  ",separators=(',',':')))",
              str_path},
             &str_out);
    while (!str_out.empty() && str_out.back() == '\n')
        str_out.pop_back();
    return str_out;
}

// Byte i is (7 * i + seed) modulo 256, so seed 3 gives 3, 10, 17 and so on. Different seeds give
// different images, which shows whose bytes were stored.
std::string bytes_of(size_t n_len, int n_seed) {
    std::string str_out(n_len, '\0');
    for (size_t n_i = 0; n_i < n_len; ++n_i)
        str_out[n_i] = static_cast<char>((n_i * 7 + static_cast<size_t>(n_seed)) & 0xFF);
    return str_out;
}

// The frame rate is in hundredths of a hertz: 6000 stands for 60 Hz.
std::string preset_body(uint32_t n_id, uint32_t n_width, uint32_t n_height, uint32_t n_frame) {
    return "[{\"interfaceId\":" + std::to_string(n_id) + ",\"presetThumbTiming\":{\"width\":" +
           std::to_string(n_width) + ",\"height\":" + std::to_string(n_height) + ",\"frame\":" +
           std::to_string(n_frame) + "}}]";
}

// 1080 lines at 50 Hz, marked interlaced and with different polarities in the two directions, so
// that a dropped or swapped member shows. The order of the members matters, because tests compare
// this text directly with what the slot file holds.
const char *const DETAIL_TIMING =
    R"({"interlaced":1,"refresh":5000,"horizontal":{"addTime":1920,"frontPorch":528,"sync":44,"syncPolarity":1,)"
    R"("totalTime":2640},"vertical":{"addTime":1080,"frontPorch":4,"sync":5,"syncPolarity":0,"totalTime":1125}})";

// Wraps one timing in a request for one port. Tests pass their own timing text to send incomplete
// ones.
std::string detail_body(uint32_t n_id, const std::string &str_timing = DETAIL_TIMING) {
    return "[{\"interfaceId\":" + std::to_string(n_id) + ",\"presetTiming\":" + str_timing + "}]";
}

// The decoded request the device gets for DETAIL_TIMING on the connector.
std::string detail_request(uint32_t n_connector) {
    // Proto3's JSON leaves out a connector of 0.
    std::string str_connector = n_connector != 0 ? ",\"connector\":" + std::to_string(n_connector) : "";
    // Neither the interlace flag nor the vertical polarity of 0 appears in the request, although
    // both are stored in the slot file.
    return R"({"interface":{"slot":4)" + str_connector +
           R"(},"timing":{"h_total":2640,"h_display":1920,"h_front":528,"h_sync":44,"h_polarity":1,)"
           R"("v_total":1125,"v_display":1080,"v_front":4,"v_sync":5,"refresh":5000}})";
}

// The SET_EDID requests of the record from index n_skip on: connector and image.
std::vector<std::pair<uint32_t, std::string>> edid_sets(const std::string &str_record, size_t n_skip = 0) {
    // The record keeps growing during a test, so n_skip lets a caller look past the requests it
    // has already checked.
    std::vector<std::pair<uint32_t, std::string>> arr_out;
    std::vector<sim_record_stru_t> arr_recs = sim_requests_of(str_record, SOCKET_INTERFACE_SET_EDID);
    for (size_t n_i = n_skip; n_i < arr_recs.size(); ++n_i) {
        ApiInterfaceSetEDIDPb st_set;
        // A message that cannot be parsed fails the test but does not stop it here, since this
        // function returns a value.
        EXPECT_TRUE(st_set.ParseFromString(arr_recs[n_i].str_data));
        EXPECT_EQ(st_set.interface().slot(), VIDEO_SLOT);
        arr_out.emplace_back(st_set.interface().connector(), st_set.edid());
    }
    return arr_out;
}

// Builds the simulator's answer to a timing check as hex, one range for each element of the
// request. The entries are matched by position, so their order must be that of the request.
std::string evaluation_answer(const std::vector<std::pair<uint32_t, uint32_t>> &arr_ranges) {
    EvaluationRespPb st_resp;
    for (const auto &st_range : arr_ranges) {
        EvaluationResp *p_entry = st_resp.add_arr();
        p_entry->set_tagvaluemin(st_range.first);
        p_entry->set_tagvaluemax(st_range.second);
    }
    return node_hex(st_resp.SerializeAsString());
}

// Adds the video card, file uploads and looks at the request record to the wire fixture. Most
// tests begin with start_with_video_card, which also sets the path of the slot file.
class VideoInputWire : public InterfaceWire {
  protected:
    // The service with the video card in slot 4, which the simulator also
    // reports at every start from now on.
    void start_with_video_card() {
        // The service must run before the card can be reported to it. The simulator rule serves
        // later starts, the report announces the card now, and the wait ends when all six ports
        // are listed; tests that write to a port earlier would find none.
        start();
        ASSERT_EQ(sim_control(str_control, "rule 0x30005 slot=4 data=" +
                                               node_hex(card_report(VIDEO_SLOT, VIDEO_MODEL, ONLINE))),
                  "ok");
        report(REPORT_DEVICE_CARD_ATTRIB, card_report(VIDEO_SLOT, VIDEO_MODEL, ONLINE));
        ASSERT_TRUE(wait_until([&] { return text_count(http("GET", "interface/list-thumb"), "\"general\"") == 6; },
                               std::chrono::seconds(30)));
        str_slot_file = slot_file(str_root, VIDEO_SLOT, VIDEO_MODEL);
    }

    // Stops the service and starts it again on the same board tree.
    void restart_service() {
        // The log is removed between stop and start, so that text found in it afterwards comes
        // from the new run.
        child_stop(&n_service_pid);
        std::filesystem::remove(str_root + "/userdata/log/centrald.log");
        start_service();
    }

    // The general request with the login token. Callers add their own curl options, and the answer
    // is read from a file so that binary bodies come through unchanged.
    std::string curl(const std::vector<std::string> &arr_extra, const std::string &str_path) {
        std::string str_body = str_root + "/tmp/curl.body";
        // Without this a request that fails before it gets a body would return the body of the
        // request before it.
        std::filesystem::remove(str_body);
        std::vector<std::string> arr_args = {"/usr/bin/curl", "-s", "-m", "20", "-o", str_body,
                                             "-H", "Authorization: Bearer " + str_token};
        arr_args.insert(arr_args.end(), arr_extra.begin(), arr_extra.end());
        arr_args.push_back("http://127.0.0.1:" + std::to_string(PORT_HTTP_API + n_offset) + "/olvan/v1/" + str_path);
        proc_run(arr_args);
        return read_file(str_body);
    }

    // PUT edid-file with the image and the target list as form parts.
    std::string upload(const std::string &str_image, const std::string &str_ids) {
        // Both parts are sent from files. The scratch files have fixed names, so two uploads must
        // not run at the same time.
        std::string str_file = str_root + "/tmp/image.bin";
        std::string str_list = str_root + "/tmp/ids.json";
        write_file(str_file, str_image);
        write_file(str_list, str_ids);
        return curl({"-X", "PUT", "-F", "file=@" + str_file, "-F", "interfaceIds=@" + str_list},
                    "interface/edid-file");
    }

    // GET with the answer's content type through *p_type.
    std::string get_typed(const std::string &str_path, std::string *p_type) {
        // The headers go to a file of their own, which keeps the body free of them.
        std::string str_head = str_root + "/tmp/curl.head";
        std::string str_body = curl({"-D", str_head}, str_path);
        std::string str_headers = read_file(str_head);
        p_type->clear();
        // The name with its colon and blank is 14 characters long; the value runs from there to
        // the carriage return. Without the header the type stays empty.
        size_t n_at = str_headers.find("Content-Type: ");
        if (n_at != std::string::npos)
            *p_type = str_headers.substr(n_at + 14, str_headers.find('\r', n_at) - n_at - 14);
        return str_body;
    }

    // Reads the stored image from the board tree, with the slot fixed at 4. The file has the
    // length that was uploaded, not the padded length the device gets.
    std::string edid_file(uint32_t n_connector) const {
        return read_file(str_root + "/userdata/iot/edid/edid_4_" + std::to_string(n_connector) + ".bin");
    }

    // Counts the requests of one kind since the record began. Tests take the count before a step
    // and compare it afterwards to prove that something was sent, or that nothing was.
    size_t requests(uint32_t n_tag) const { return sim_requests_of(str_record, n_tag).size(); }
    // The placeholder makes a comparison fail readably when no such request was recorded, where
    // taking the last element of an empty list would be undefined.
    std::string last_request(uint32_t n_tag) const {
        std::vector<sim_record_stru_t> arr = sim_requests_of(str_record, n_tag);
        return arr.empty() ? "(none)" : arr.back().str_msg;
    }

    // Set by start_with_video_card; a test that calls start alone has no path here.
    std::string str_slot_file;
};

// Follows the two timing setters through success, a device error, a silent device, malformed input
// and a port under EDID control. The slot file shows what was stored and the request record what
// was sent; the two are checked separately because a timing must be stored even if sending it
// fails.
TEST_F(VideoInputWire, TimingsAreStoredBeforeTheyAreSentAndRefusedWholeWhenMalformed) {
    start_with_video_card();
    // Preset timing: stored, then sent.
    EXPECT_EQ(http("PUT", "interface/preset-thumb-timing", preset_body(1025, 1920, 1080, 6000)), OK_EMPTY);
    EXPECT_EQ(last_request(SOCKET_INTERFACE_SET_RESOLUTION_PRESET),
              R"({"resolution_arr":[{"interface":{"slot":4,"connector":1},"resolution":{"h":1920,"v":1080,"frame":6000}}]})");
    // A preset knows only size and rate, so porches, syncs and totals are stored as 0. The
    // selection 0 marks a preset.
    EXPECT_EQ(py_json(str_slot_file, "[d['video_info'][1]['timingSelect'],d['video_info'][1]['presetTiming']]"),
              R"([0,{"interlaced":0,"refresh":6000,"horizontal":{"addTime":1920,"frontPorch":0,"sync":0,)"
              R"("syncPolarity":0,"totalTime":0},"vertical":{"addTime":1080,"frontPorch":0,"sync":0,)"
              R"("syncPolarity":0,"totalTime":0}}])");
    // The device refusing: its code, and the timing stays stored.
    ASSERT_EQ(sim_control(str_control, "rule 0x30102 err=-7"), "ok");
    EXPECT_EQ(http("PUT", "interface/preset-thumb-timing", preset_body(1026, 1280, 720, 5000)),
              R"({"data":[],"code":-7,"message":"ok"})");
    // The new width is in the file although the answer carried the device's -7, which shows that
    // storing does not depend on the device's consent.
    EXPECT_EQ(py_json(str_slot_file, "d['video_info'][2]['presetTiming']['horizontal']['addTime']"), "1280");
    // The rule would stay in force and refuse the later requests of this kind, so it is taken
    // back.
    ASSERT_EQ(sim_control(str_control, "rule 0x30102 err=0"), "ok");

    // Detailed timing: interlaced stored, not sent.
    EXPECT_EQ(http("PUT", "interface/preset-timing", detail_body(1024)), OK_EMPTY);
    EXPECT_EQ(last_request(SOCKET_INTERFACE_SET_RESOLUTION_TIMING), detail_request(0));
    // The selection is now 1 for a detailed timing, and the timing comes back member for member,
    // with the interlace flag that the device was not sent.
    EXPECT_EQ(py_json(str_slot_file, "[d['video_info'][0]['timingSelect'],d['video_info'][0]['presetTiming']]"),
              std::string("[1,") + DETAIL_TIMING + "]");
    // The device silent: a time-out, and the timing stays stored.
    ASSERT_EQ(sim_control(str_control, "rule 0x30103 silent=1"), "ok");
    // 720 lines at 60 Hz, different in every total from the timing used before, so the stored text
    // cannot be mistaken for the other one.
    const std::string str_other = R"({"interlaced":0,"refresh":6000,"horizontal":{"addTime":1280,"frontPorch":110,)"
                                  R"("sync":40,"syncPolarity":1,"totalTime":1650},"vertical":{"addTime":720,)"
                                  R"("frontPorch":5,"sync":5,"syncPolarity":1,"totalTime":750}})";
    EXPECT_EQ(http("PUT", "interface/preset-timing", detail_body(1027, str_other)),
              R"({"data":[],"code":-4001,"message":"ok"})");
    EXPECT_EQ(py_json(str_slot_file, "[d['video_info'][3]['timingSelect'],d['video_info'][3]['presetTiming']]"),
              "[1," + str_other + "]");
    ASSERT_EQ(sim_control(str_control, "rule 0x30103 err=0"), "ok");

    // Malformed requests change nothing and send nothing, "timingSelect" included.
    const std::pair<const char *, std::string> arr_bad[] = {
        {"preset-thumb-timing", R"([{"interfaceId":1025,"presetThumbTiming":{"width":1280,"height":720}}])"},
        {"preset-thumb-timing", R"([{"interfaceId":1025,"presetThumbTiming":{"width":-1280,"height":720,"frame":6000}}])"},
        {"preset-thumb-timing", R"([{"interfaceId":1025,"presetThumbTiming":{"width":"1280","height":720,"frame":6000}}])"},
        {"preset-thumb-timing", R"([{"interfaceId":1025,"presetThumbTiming":{"width":1280.5,"height":720,"frame":6000}}])"},
        {"preset-thumb-timing", R"([{"interfaceId":1025}])"},
        {"preset-thumb-timing", R"([{"presetThumbTiming":{"width":1280,"height":720,"frame":6000}}])"},
        {"preset-thumb-timing", "not json"},
        {"preset-timing", detail_body(1025, R"({"interlaced":0,"refresh":6000,"horizontal":{"addTime":1280,)"
                                             R"("frontPorch":110,"sync":40,"syncPolarity":1,"totalTime":1650}})")},
        {"preset-timing", detail_body(1025, R"({"interlaced":0,"horizontal":{"addTime":1280,"frontPorch":110,)"
                                             R"("sync":40,"syncPolarity":1,"totalTime":1650},"vertical":{"addTime":720,)"
                                             R"("frontPorch":5,"sync":5,"syncPolarity":1,"totalTime":750}})")},
        {"preset-timing", detail_body(1025, R"({"interlaced":0,"refresh":6000,"horizontal":{"addTime":1280,)"
                                             R"("frontPorch":110,"sync":40,"syncPolarity":1},"vertical":{"addTime":720,)"
                                             R"("frontPorch":5,"sync":5,"syncPolarity":1,"totalTime":750}})")},
    };
    // Taken after the last valid change. Comparing the file as bytes catches a change to any port
    // or member, and the two counts catch anything sent to the device.
    std::string str_before = read_file(str_slot_file);
    size_t n_preset = requests(SOCKET_INTERFACE_SET_RESOLUTION_PRESET);
    size_t n_detail = requests(SOCKET_INTERFACE_SET_RESOLUTION_TIMING);
    // Each case must give -5 by itself, and the file is compared after each one, so a failure
    // names the request that changed it.
    for (const auto &st_bad : arr_bad) {
        EXPECT_EQ(http("PUT", std::string("interface/") + st_bad.first, st_bad.second),
                  R"({"data":[],"code":-5,"message":"ok"})")
            << st_bad.second;
        EXPECT_EQ(read_file(str_slot_file), str_before) << st_bad.second;
    }
    EXPECT_EQ(requests(SOCKET_INTERFACE_SET_RESOLUTION_PRESET), n_preset);
    EXPECT_EQ(requests(SOCKET_INTERFACE_SET_RESOLUTION_TIMING), n_detail);

    // Unknown ports and empty requests are handled with nothing done.
    EXPECT_EQ(http("PUT", "interface/preset-thumb-timing", preset_body(9999, 1280, 720, 6000)), OK_EMPTY);
    // An empty array is valid and has nothing to fail on, so it gets the same answer as a success.
    EXPECT_EQ(http("PUT", "interface/preset-timing", "[]"), OK_EMPTY);
    // The first element stays applied when the second fails.
    EXPECT_EQ(http("PUT", "interface/preset-thumb-timing",
                   R"([{"interfaceId":1026,"presetThumbTiming":{"width":1600,"height":900,"frame":6000}},)"
                   R"({"interfaceId":1027,"presetThumbTiming":{"width":1600}}])"),
              R"({"data":[],"code":-5,"message":"ok"})");
    // Elements are applied one after the other and are not undone as a group: 1026 has its new
    // width of 1600 although the answer as a whole is -5.
    EXPECT_EQ(py_json(str_slot_file, "d['video_info'][2]['presetTiming']['horizontal']['addTime']"), "1600");

    // While an EDID image is in force the setters leave the port alone.
    EXPECT_EQ(http("PUT", "interface/edid-state", R"([{"interfaceId":1026,"edidState":1}])"), OK_EMPTY);
    EXPECT_EQ(py_json(str_slot_file, "d['video_info'][2]['edidState']"), "1");
    // Switching to the EDID image changed the file and may have sent requests, so the earlier
    // values no longer serve for comparison.
    str_before = read_file(str_slot_file);
    n_preset = requests(SOCKET_INTERFACE_SET_RESOLUTION_PRESET);
    n_detail = requests(SOCKET_INTERFACE_SET_RESOLUTION_TIMING);
    // Both setters answer success for a port under an EDID image and yet do nothing, so the answer
    // alone cannot tell a client that the timing was taken.
    EXPECT_EQ(http("PUT", "interface/preset-thumb-timing", preset_body(1026, 1280, 720, 6000)), OK_EMPTY);
    EXPECT_EQ(http("PUT", "interface/preset-timing", detail_body(1026)), OK_EMPTY);
    EXPECT_EQ(read_file(str_slot_file), str_before);
    EXPECT_EQ(requests(SOCKET_INTERFACE_SET_RESOLUTION_PRESET), n_preset);
    EXPECT_EQ(requests(SOCKET_INTERFACE_SET_RESOLUTION_TIMING), n_detail);
    // edid-state 0 opens it again with 3840 x 2160 at 60 Hz.
    EXPECT_EQ(http("PUT", "interface/edid-state", R"([{"interfaceId":1026,"edidState":0}])"), OK_EMPTY);
    // Leaving the EDID image does not bring back the 1600 x 900 stored before. The port gets a
    // fixed default, which is sent and also stored as a preset with selection 0.
    EXPECT_EQ(last_request(SOCKET_INTERFACE_SET_RESOLUTION_PRESET),
              R"({"resolution_arr":[{"interface":{"slot":4,"connector":2},"resolution":{"h":3840,"v":2160,"frame":6000}}]})");
    EXPECT_EQ(py_json(str_slot_file, "[d['video_info'][2]['edidState'],d['video_info'][2]['timingSelect'],"
                                     "d['video_info'][2]['presetTiming']['vertical']['addTime']]"),
              "[0,0,2160]");
}

// Uploads images of several lengths and then reads them back over both download modes. Two lengths
// are in play: the port's file holds exactly what was uploaded, while the device and the slot file
// get a buffer of 512 bytes filled up with zeros.
TEST_F(VideoInputWire, EdidUploadsStoreAndSendTheWholeBufferAndDownloadsServeIt) {
    start_with_video_card();
    // Exactly the largest size accepted, so no padding is involved in this first upload.
    const std::string str_full = bytes_of(512, 3);
    EXPECT_EQ(upload(str_full, R"([{"interfaceId":1025}])"), R"({"code":0,"message":""})");
    EXPECT_EQ(edid_file(1), str_full);
    std::vector<std::pair<uint32_t, std::string>> arr_sets = edid_sets(str_record);
    ASSERT_EQ(arr_sets.size(), 1u);
    EXPECT_EQ(arr_sets[0].first, 1u);
    EXPECT_EQ(arr_sets[0].second, str_full);

    // A shorter image is followed by zeros, not by the older image's tail.
    const std::string str_short = bytes_of(256, 11);
    // The second half of the first image was not zero, so leftovers of it in the buffer would show
    // in this comparison.
    std::string str_padded = str_short + std::string(256, '\0');
    EXPECT_EQ(upload(str_short, R"([{"interfaceId":1025}])"), R"({"code":0,"message":""})");
    write_file(str_root + "/tmp/short.bin", str_short);
    // Compares the stored file with the unpadded 256 bytes; cmp also reports a difference in
    // length.
    EXPECT_EQ(proc_run({"/usr/bin/cmp", "-s", str_root + "/tmp/short.bin",
                        str_root + "/userdata/iot/edid/edid_4_1.bin"}),
              0);
    // Skips the request of the first upload.
    arr_sets = edid_sets(str_record, 1);
    ASSERT_EQ(arr_sets.size(), 1u);
    EXPECT_EQ(arr_sets[0].second, str_padded);
    // The slot file holds the padded image in base64: 512 bytes are 171 groups of up to three, and
    // 171 x 4 is 684 characters. An upload also selects the image, shown by selection 2 and state
    // 1.
    EXPECT_EQ(py_json(str_slot_file, "[len(d['video_info'][1]['edid']),d['video_info'][1]['timingSelect'],"
                                     "d['video_info'][1]['edidState']]"),
              "[684,2,1]");
    EXPECT_EQ(py_json(str_slot_file, "base64.b64decode(d['video_info'][1]['edid']).hex()"),
              "\"" + node_hex(str_padded) + "\"");

    // Every video port, each addressed as itself.
    EXPECT_EQ(upload(str_short, R"([{"interfaceId":-1}])"), R"({"code":0,"message":""})");
    // Two uploads to a single port came before, so the requests for all ports begin at index 2.
    arr_sets = edid_sets(str_record, 2);
    // The id -1 addresses all ports of the card, the two outputs included, with one request for
    // each in the order of the connectors.
    ASSERT_EQ(arr_sets.size(), 6u);
    for (uint32_t n_c = 0; n_c < 6; ++n_c) {
        EXPECT_EQ(arr_sets[n_c].first, n_c);
        EXPECT_EQ(arr_sets[n_c].second, str_padded);
        EXPECT_EQ(edid_file(n_c), str_short);
    }

    // An image over 512 bytes changes nothing.
    std::string str_slot_before = read_file(str_slot_file);
    EXPECT_EQ(upload(bytes_of(600, 5), R"([{"interfaceId":1025}])"), R"({"code":-3,"message":""})");
    // The second refusal is about the list: its element is a bare number and not an object with an
    // interfaceId.
    EXPECT_EQ(upload(str_short, R"([1025])"), R"({"code":-3,"message":""})");
    // The uploads so far made 1 + 1 + 6 requests, so anything from index 8 on would come from a
    // refused one.
    EXPECT_EQ(edid_sets(str_record, 8).size(), 0u);
    EXPECT_EQ(edid_file(1), str_short);
    EXPECT_EQ(read_file(str_slot_file), str_slot_before);
    // A list naming no port.
    EXPECT_EQ(upload(str_short, R"([{"interfaceId":9999}])"), R"({"code":0,"message":""})");

    // Raw download of the image in force: the stored file, as bytes.
    std::string str_type;
    EXPECT_EQ(get_typed("interface/edid-file?respondsType=0&interfaceId=1025", &str_type), str_short);
    EXPECT_EQ(str_type, "application/octet-stream");
    // Of a port following its timings: what the device presents.
    EXPECT_EQ(http("PUT", "interface/edid-state", R"([{"interfaceId":1026,"edidState":0}])"), OK_EMPTY);
    // The port no longer follows a stored image, so the download has to ask the device. The count
    // proves that it did and that the old file was not served.
    size_t n_gets = requests(SOCKET_INTERFACE_GET_EDID);
    std::string str_device = get_typed("interface/edid-file?respondsType=0&interfaceId=1026", &str_type);
    EXPECT_EQ(requests(SOCKET_INTERFACE_GET_EDID), n_gets + 1);
    // The device's image is a single EDID block of 128 bytes, and such a block begins with the
    // fixed header checked next.
    ASSERT_EQ(str_device.size(), 128u);
    EXPECT_EQ(node_hex(str_device.substr(0, 8)), "00ffffffffffff00");
    // An unknown port gives an empty body in raw mode, where there is no JSON to carry a code.
    // File mode answers -3 for the same port.
    EXPECT_EQ(get_typed("interface/edid-file?respondsType=0&interfaceId=9999", &str_type), "");
    // File mode: the device's image stored in the port's file, its path answered.
    EXPECT_EQ(http("GET", "interface/edid-file?respondsType=2&interfaceId=1026"),
              R"({"code":0,"message":"","data":{"path":"/userdata/iot/edid/edid_4_2.bin"}})");
    // File mode has replaced the uploaded image in this port's file with the one read from the
    // device.
    EXPECT_EQ(edid_file(2), str_device);
    EXPECT_EQ(http("GET", "interface/edid-file?respondsType=1&interfaceId=1026"), R"({"code":-3,"message":""})");
    EXPECT_EQ(http("GET", "interface/edid-file?respondsType=2&interfaceId=9999"), R"({"code":-3,"message":""})");
    // The device silent in file mode: its code, the file as it was.
    ASSERT_EQ(sim_control(str_control, "rule 0x30112 err=-9"), "ok");
    EXPECT_EQ(http("GET", "interface/edid-file?respondsType=2&interfaceId=1027"), R"({"code":-9,"message":""})");
    // The file still holds the image uploaded to all ports, so it is not cleared or overwritten
    // before the device has answered.
    EXPECT_EQ(edid_file(3), str_short);

    EXPECT_EQ(http("GET", "interface/edid-state?interfaceId=1025"),
              R"({"data":[{"interfaceId":1025,"edidState":1}],"code":0,"message":"ok"})");
    // All six ports were switched to an image by the upload to -1, and port 1026 was switched
    // back, which leaves five.
    EXPECT_EQ(text_count(http("GET", "interface/edid-state"), "\"edidState\":1"), 5);
    EXPECT_EQ(text_count(http("GET", "interface/edid-state?interfaceId=-1"), "\"interfaceId\""), 6);
}

// Gives the ports different selections, stops the service, damages one entry of the slot file and
// starts again. What the new run sends is judged by the growth of the request record.
TEST_F(VideoInputWire, StartUpSendsTheStoredSelectionOfEachInputOnly) {
    start_with_video_card();
    // 200 bytes, so that the image sent at start must be padded again from a stored form.
    const std::string str_short = bytes_of(200, 9);
    ASSERT_EQ(upload(str_short, R"([{"interfaceId":-1}])"), R"({"code":0,"message":""})");
    // State 0 has to come before the detailed timing: a port under an EDID image ignores the
    // timing setters, so in the other order port 1025 would end up as a preset.
    ASSERT_EQ(http("PUT", "interface/edid-state",
                   R"([{"interfaceId":1025,"edidState":0},{"interfaceId":1027,"edidState":0}])"),
              OK_EMPTY);
    ASSERT_EQ(http("PUT", "interface/preset-timing", detail_body(1025)), OK_EMPTY);
    // Selections now: 0 EDID, 1 detailed, 2 EDID, 3 preset, 4 and 5 (outputs) EDID.
    child_stop(&n_service_pid);
    // Input 0 loses its stored timing: it is skipped, the others still run.
    ASSERT_EQ(proc_run({"/usr/bin/python3", "-c",
                        "import json,sys\np=sys.argv[1]\nd=json.load(open(p))\n"
                        "del d['video_info'][0]['presetTiming']\njson.dump(d,open(p,'w'))",
                        str_slot_file}),
              0);
    // Counted while the service is down, so nothing can be added between these counts and the
    // start.
    size_t n_detail = requests(SOCKET_INTERFACE_SET_RESOLUTION_TIMING);
    size_t n_edid = requests(SOCKET_INTERFACE_SET_EDID);
    size_t n_preset = requests(SOCKET_INTERFACE_SET_RESOLUTION_PRESET);
    restart_service();
    // The EDID request of input 2 is the sign that the start has come past inputs 0 and 1, whose
    // results are checked next.
    ASSERT_TRUE(wait_until([&] { return requests(SOCKET_INTERFACE_SET_EDID) > n_edid; }, std::chrono::seconds(30)));
    std::vector<sim_record_stru_t> arr_detail = sim_requests_of(str_record, SOCKET_INTERFACE_SET_RESOLUTION_TIMING);
    // One more request than before, and it is for connector 1. The start repeats the stored
    // detailed timing without any client asking.
    ASSERT_EQ(arr_detail.size(), n_detail + 1);
    EXPECT_EQ(arr_detail.back().str_msg, detail_request(1));
    std::vector<std::pair<uint32_t, std::string>> arr_sets = edid_sets(str_record, n_edid);
    // Ports 4 and 5 have an image stored and selected too, but as outputs they get no request;
    // input 2 accounts for the single one.
    ASSERT_EQ(arr_sets.size(), 1u);
    EXPECT_EQ(arr_sets[0].first, 2u);
    // The 200 stored bytes are followed by 312 zeros, the same buffer an upload sends.
    EXPECT_EQ(arr_sets[0].second, str_short + std::string(512 - 200, '\0'));
    EXPECT_EQ(requests(SOCKET_INTERFACE_SET_RESOLUTION_PRESET), n_preset);
    // The error of input 0 is logged and does not end the start-up. Because the restart removed
    // the old log, the text must come from this run.
    EXPECT_NE(log_text().find("error code -5"), std::string::npos);
}

// Uses no card, as the checks work on the request and the device's answer alone. Near the end, the
// conversion gets a width of 67456, which is 65536 + 1920: cut to 16 bits it would pass for 1920,
// so leaving that element out shows that the size is checked before it is narrowed.
TEST_F(VideoInputWire, ChecksNarrowTheDeviceRangesAndAddThePixelRate) {
    start();
    // Preset check: one element per bounded tag and one without bounds.
    ASSERT_EQ(sim_control(str_control, "rule 0x3011d data=" +
                                           evaluation_answer({{640, 10000}, {10, 200000}, {100, 100}, {0, 5}})),
              "ok");
    // The answer is the overlap of the device's range with the service's own limits: 640 to 10000
    // becomes 800 to 8192 for tag 4. For tag 5 the device gives 100 to 100 and the lower limit is
    // 600, so the minimum ends above the maximum and is passed on like that. Rates are in whole
    // MHz, rounded down: 148.5 gives 148. A width of 0 gives a rate of 0.
    EXPECT_EQ(http("POST", "interface/thumbtiming-check",
                   R"([{"interfaceId":1025,"tagName":4,"thumbTiming":{"interlaced":0,"frame":6000,"width":1920,"height":1080,"colorSpace":1,"colorDepth":2}},)"
                   R"({"interfaceId":1026,"tagName":3,"thumbTiming":{"interlaced":0,"frame":6000,"width":3840,"height":2160}},)"
                   R"({"interfaceId":1027,"tagName":5,"thumbTiming":{"interlaced":0,"frame":5000,"width":1280,"height":720}},)"
                   R"({"interfaceId":1024,"tagName":0,"thumbTiming":{"interlaced":0,"frame":6000,"width":0,"height":1080}}])"),
              R"({"data":[{"interfaceId":1025,"tagName":4,"tagValueMax":8192,"tagValueMin":800,"maxBandwidth":594,"currentBandwidth":148,"tagValueEnum":[]},)"
              R"({"interfaceId":1026,"tagName":3,"tagValueMax":12000,"tagValueMin":2398,"maxBandwidth":594,"currentBandwidth":594,"tagValueEnum":[]},)"
              R"({"interfaceId":1027,"tagName":5,"tagValueMax":100,"tagValueMin":600,"maxBandwidth":594,"currentBandwidth":74,"tagValueEnum":[]},)"
              R"({"interfaceId":1024,"tagName":0,"tagValueMax":5,"tagValueMin":0,"maxBandwidth":594,"currentBandwidth":0,"tagValueEnum":[]}],)"
              R"("code":0,"message":"ok"})");
    // The numbers of the request reach the device as named values, tag 4 as THUMB_WIDTH, together
    // with the bandwidth limits in hertz that the service adds itself.
    EXPECT_NE(last_request(SOCKET_INTERFACE_GET_THUMB_TIMING_LIMIT)
                  .find(R"({"tagName":"THUMB_WIDTH","thumbTiming":{"frame":6000,"width":1920,"height":1080},)"
                        R"("ColorSpace":"COLOR_RGB444","ColorDepth":"COLOR_DEPTH8","thumbMinBandWidth":25000000,)"
                        R"("thumbMaxBandWidth":594000000,"ignoreColorDepth":1})"),
              std::string::npos)
        << last_request(SOCKET_INTERFACE_GET_THUMB_TIMING_LIMIT);

    // Detailed check: every bounded tag, and the pixel rate of the request's
    // totals (the product taken in 64 bits).
    struct row_stru_t {
        uint32_t n_tag, n_min, n_max, n_h_total, n_v_total, n_refresh, n_rate;
    };
    // The rate is the horizontal total times the vertical total times the refresh: 2200 x 1125 x
    // 50 is 123.75 MHz and gives 123. The row with 8800 x 8192 at 12000 overflows 32 bits before
    // the division by 100, and must still give 8650. Tag 7 has no limits, so the device's range
    // comes back unchanged.
    const row_stru_t arr_rows[] = {
        {3, 2398, 12000, 2200, 1125, 5000, 123},   {4, 800, 8192, 2200, 1125, 6000, 148},
        {5, 16, 8192, 4400, 2250, 6000, 594},      {6, 16, 8800, 8800, 8192, 12000, 8650},
        {8, 848, 8800, 1650, 750, 6000, 74},       {9, 600, 8192, 1, 1, 1, 0},
        {10, 4, 8192, 2200, 1125, 2398, 59},       {11, 1, 8192, 2200, 1125, 6000, 148},
        {13, 609, 8192, 2200, 1125, 6000, 148},    {7, 0, 100000, 2200, 1125, 6000, 148},
    };
    std::string str_body = "[";
    std::string str_expect = R"({"data":[)";
    std::vector<std::pair<uint32_t, uint32_t>> arr_ranges;
    for (const row_stru_t &st_row : arr_rows) {
        // The separator is left out for the first element, when the text is still just the opening
        // bracket.
        str_body += std::string(str_body.size() > 1 ? "," : "") + R"({"interfaceId":1025,"tagName":)" +
                    std::to_string(st_row.n_tag) + R"(,"timing":{"interlaced":0,"refresh":)" +
                    std::to_string(st_row.n_refresh) + R"(,"horizontal":{"addTime":1,"frontPorch":1,"sync":1,)"
                    R"("syncPolarity":1,"totalTime":)" + std::to_string(st_row.n_h_total) +
                    R"(},"vertical":{"addTime":1,"frontPorch":1,"sync":1,"syncPolarity":1,"totalTime":)" +
                    std::to_string(st_row.n_v_total) + "}}}";
        // The opening text is 9 characters long, so a longer string means an element has been
        // written and a comma is due.
        str_expect += std::string(str_expect.size() > 9 ? "," : "") + R"({"interfaceId":1025,"tagName":)" +
                      std::to_string(st_row.n_tag) + R"(,"tagValueMax":)" + std::to_string(st_row.n_max) +
                      R"(,"tagValueMin":)" + std::to_string(st_row.n_min) +
                      R"(,"maxBandwidth":594,"currentBandwidth":)" + std::to_string(st_row.n_rate) +
                      R"(,"tagValueEnum":[]})";
        // The device allows 0 to 100000 for each element, wider than any limit, so what the
        // answers show is the service's own limits.
        arr_ranges.emplace_back(0, 100000);
    }
    str_body += "]";
    str_expect += R"(],"code":0,"message":"ok"})";
    ASSERT_EQ(sim_control(str_control, "rule 0x3011e data=" + evaluation_answer(arr_ranges)), "ok");
    EXPECT_EQ(http("POST", "interface/timing-check", str_body), str_expect);

    // Fewer answer entries than elements: those only; more: -5 after the last element.
    const std::string str_two =
        R"([{"interfaceId":1,"tagName":2,"timing":{"interlaced":0,"refresh":6000,"horizontal":{"addTime":1,"frontPorch":1,"sync":1,"syncPolarity":1,"totalTime":2200},"vertical":{"addTime":1,"frontPorch":1,"sync":1,"syncPolarity":1,"totalTime":1125}}},)"
        R"({"interfaceId":2,"tagName":2,"timing":{"interlaced":0,"refresh":6000,"horizontal":{"addTime":1,"frontPorch":1,"sync":1,"syncPolarity":1,"totalTime":2200},"vertical":{"addTime":1,"frontPorch":1,"sync":1,"syncPolarity":1,"totalTime":1125}}}])";
    ASSERT_EQ(sim_control(str_control, "rule 0x3011e data=" + evaluation_answer({{0, 1}})), "ok");
    // One range for two elements: the second element is left out of the answer, not filled with
    // made-up limits.
    EXPECT_EQ(text_count(http("POST", "interface/timing-check", str_two), "\"tagName\""), 1);
    ASSERT_EQ(sim_control(str_control, "rule 0x3011e data=" + evaluation_answer({{0, 1}, {0, 1}, {0, 1}})), "ok");
    // Three ranges for two elements: both elements are answered in full, and the surplus entry is
    // reported through the code at the end.
    std::string str_more = http("POST", "interface/timing-check", str_two);
    EXPECT_EQ(text_count(str_more, "\"tagName\""), 2);
    EXPECT_NE(str_more.find(R"("code":-5,"message":"ok"})"), std::string::npos) << str_more;
    // The device refusing; a malformed element sends nothing.
    ASSERT_EQ(sim_control(str_control, "rule 0x3011e err=-7"), "ok");
    EXPECT_EQ(http("POST", "interface/timing-check", str_two), R"({"data":[],"code":-7,"message":"ok"})");
    // Counted after the valid checks, so the malformed one below must leave this number unchanged.
    size_t n_checks = requests(SOCKET_INTERFACE_GET_ADV_TIMING_LIMIT);
    EXPECT_EQ(http("POST", "interface/timing-check", R"([{"interfaceId":1,"tagName":2,"timing":{"refresh":6000}}])"),
              R"({"data":[],"code":-5,"message":"ok"})");
    EXPECT_EQ(http("POST", "interface/thumbtiming-check", R"([{"interfaceId":1,"tagName":2}])"),
              R"({"data":[],"code":-5,"message":"ok"})");
    EXPECT_EQ(requests(SOCKET_INTERFACE_GET_ADV_TIMING_LIMIT), n_checks);

    // Conversion: CEA-861 timings, an uncomputable element left out.
    EXPECT_EQ(http("POST", "interface/thumbtiming-2-timing",
                   R"([{"interfaceId":1025,"interlaced":0,"frame":6000,"width":1920,"height":1080},)"
                   R"({"interfaceId":1026,"interlaced":1,"frame":6000,"width":3840,"height":2160},)"
                   R"({"interfaceId":1027,"interlaced":0,"frame":6000,"width":0,"height":1080},)"
                   R"({"interfaceId":1028,"interlaced":0,"frame":6000,"width":67456,"height":1080}])"),
              R"({"data":[{"interfaceId":1025,"interlaced":0,"refresh":6000,)"
              R"("horizontal":{"addTime":1920,"frontPorch":88,"sync":44,"syncPolarity":1,"totalTime":2200},)"
              R"("vertical":{"addTime":1080,"frontPorch":4,"sync":5,"syncPolarity":1,"totalTime":1125}},)"
              R"({"interfaceId":1026,"interlaced":1,"refresh":6000,)"
              R"("horizontal":{"addTime":3840,"frontPorch":176,"sync":88,"syncPolarity":1,"totalTime":4400},)"
              R"("vertical":{"addTime":2160,"frontPorch":8,"sync":10,"syncPolarity":1,"totalTime":2250}}],)"
              R"("code":0,"message":"ok"})");
    // An empty array is a valid request with an empty result; an object in its place is malformed
    // and gives -5.
    EXPECT_EQ(http("POST", "interface/thumbtiming-2-timing", "[]"), OK_EMPTY);
    EXPECT_EQ(http("POST", "interface/thumbtiming-2-timing", "{}"), R"({"data":[],"code":-5,"message":"ok"})");
}

// Compares the summary and the detailed list member for member, for a port with a detailed timing
// and one with a preset. Then it takes the card offline and brings it back with a damaged slot
// file, to see where each list stops.
TEST_F(VideoInputWire, ListsShowTheOnlineCardsPortsAndTheirStoredTimings) {
    start_with_video_card();
    ASSERT_EQ(http("PUT", "interface/preset-timing", detail_body(1025)), OK_EMPTY);
    // The beginning that both lists share for port 1025. It shows the id taken apart into slot 4
    // and connector 1, and the name counts from 1, so connector 1 is VIDEO2.
    const std::string str_first =
        R"({"interfaceId":1025,"interfaceIdObj":{"nodeId":0,"slotId":4,"connectorId":1,"splitId":0},)"
        R"("auxiliaryInfo":{"online":0,"connectorInfo":{"interfaceType":2,"type":6,"workMode":0,)"
        R"("copyInfo":{"type":0,"id":0},"capacity":2},"screenInfo":{"name":"HDMI2.0"}},"general":{"name":"VIDEO2"},)";
    // The refresh here is 60, in whole hertz, while stored timings use hundredths. It also differs
    // from the 50 Hz just stored: this is the actual timing, not the selected one.
    const std::string str_actual =
        R"("actualTiming":{"interlaced":0,"refresh":60,"horizontal":{"addTime":1920,"frontPorch":88,"sync":44,)"
        R"("syncPolarity":1,"totalTime":2200},"vertical":{"addTime":1080,"frontPorch":4,"sync":5,"syncPolarity":1,)"
        R"("totalTime":1125}})";
    // The paging members are 0 even when the list has an entry, so a client has to count the list
    // itself.
    const std::string str_paging = R"(],"count":0,"page":0,"totalCount":0,"totalPage":0},"code":0,"message":"ok"})";
    // The detailed timing is selected: no actual preset in the summary.
    EXPECT_EQ(http("GET", "interface/list-thumb?interfaceId=1025"),
              R"({"data":{"list":[)" + str_first +
                  R"("actualThumbTiming":{"interlaced":0,"frame":0,"width":0,"height":0},)" + str_actual + "}" +
                  str_paging);
    std::string str_groups;
    // The detailed list carries these groups as empty objects, in this order; the comparison is by
    // text, so the order counts.
    for (const char *p_key : {"imageQuality", "crop", "hdcp", "colorSpace", "colorDepth", "colorRange", "colorGamut",
                              "colorDynamicRange", "testPattern", "smpteMapping", "removeInterlace", "cutout", "hdr"})
        str_groups += std::string(",\"") + p_key + "\":{}";
    // The preset form is taken from the stored detailed timing, which gives 1920 x 1080 with a
    // frame of 5000 and the interlace flag. The actual preset is filled in here, although the
    // summary shows zeros for the same port.
    EXPECT_EQ(http("GET", "interface/list-detail?interfaceId=1025"),
              R"({"data":{"list":[)" + str_first +
                  R"("presetThumbTiming":{"interlaced":1,"frame":5000,"width":1920,"height":1080},)" +
                  R"("presetTiming":)" + DETAIL_TIMING + "," +
                  R"("actualThumbTiming":{"interlaced":0,"frame":60,"width":1920,"height":1080},)" + str_actual +
                  R"(,"timingSelect":{"select":1})" + str_groups + "}" + str_paging);
    // A preset-selected port shows its actual preset.
    EXPECT_NE(http("GET", "interface/list-thumb?interfaceId=1026")
                  .find(R"("actualThumbTiming":{"interlaced":0,"frame":60,"width":1920,"height":1080})"),
              std::string::npos);
    EXPECT_EQ(text_count(http("GET", "interface/list-detail"), "\"general\""), 6);
    EXPECT_EQ(http("GET", "interface/list-thumb?interfaceId=9999"),
              R"({"data":{"list":[],"count":0,"page":0,"totalCount":0,"totalPage":0},"code":0,"message":"ok"})");

    // The card going offline takes its ports off the lists.
    report(REPORT_DEVICE_CARD_ATTRIB, card_report(VIDEO_SLOT, VIDEO_MODEL, OFFLINE));
    // The report is handled in the service's own time, so the list is polled until the ports are
    // gone.
    ASSERT_TRUE(wait_until([&] { return text_count(http("GET", "interface/list-thumb"), "\"general\"") == 0; },
                           std::chrono::seconds(30)));
    EXPECT_EQ(http("GET", "interface/list-detail?interfaceId=1025"),
              R"({"data":{"list":[],"count":0,"page":0,"totalCount":0,"totalPage":0},"code":0,"message":"ok"})");
    // Back online from a file whose third port lost its stored timing: the
    // detailed list ends before that port.
    ASSERT_EQ(proc_run({"/usr/bin/python3", "-c",
                        "import json,sys\np=sys.argv[1]\nd=json.load(open(p))\n"
                        "del d['video_info'][2]['presetTiming']\njson.dump(d,open(p,'w'))",
                        str_slot_file}),
              0);
    report(REPORT_DEVICE_CARD_ATTRIB, card_report(VIDEO_SLOT, VIDEO_MODEL, ONLINE));
    // The summary lists all six ports again, so it does not depend on the stored timing that was
    // just removed.
    ASSERT_TRUE(wait_until([&] { return text_count(http("GET", "interface/list-thumb"), "\"general\"") == 6; },
                           std::chrono::seconds(30)));
    std::string str_detail = http("GET", "interface/list-detail");
    // Ports 0 and 1 come before the damaged port 2. The list ends there and does not skip ahead to
    // port 3.
    EXPECT_EQ(text_count(str_detail, "\"general\""), 2);
    // The paging members are written after the last port, so a list that ends early lacks them and
    // has the error code instead.
    EXPECT_EQ(str_detail.find("\"count\""), std::string::npos);
    EXPECT_NE(str_detail.find(R"(]},"code":-5,"message":"ok"})"), std::string::npos) << str_detail;
    // Asked for by itself, a port before the damaged one is still answered, as the damaged entry
    // is not reached.
    EXPECT_EQ(text_count(http("GET", "interface/list-detail?interfaceId=1024"), "\"general\""), 1);
}

}  // namespace

namespace {

// The EDID image replaced under kill -9: after each kill the port's file is
// a whole image, the one last acknowledged or a later one.
TEST_F(VideoInputWire, EdidImagesSurviveKills) {
    // A thread uploads numbered images without pause while the service is killed. Since each image
    // carries its number and can be rebuilt from it, the file found after a kill can be checked
    // both for being complete and for being recent enough.
    start_with_video_card();
    // A 512-byte image numbered in its first four bytes.
    auto image = [](uint32_t n_number) {
        // The number also seeds the pattern, but just its low 8 bits have an effect there. The
        // four bytes put in front, highest first, keep images that are 256 apart different.
        std::string str_image = bytes_of(512, static_cast<int>(n_number));
        for (int n_i = 0; n_i < 4; ++n_i)
            str_image[n_i] = static_cast<char>((n_number >> (24 - 8 * n_i)) & 0xFF);
        return str_image;
    };
    // Reads the number back, highest byte first. A file shorter than four bytes gives some number
    // too, but the comparison with the rebuilt image then fails on the length.
    auto number = [](const std::string &str_image) {
        uint32_t n_number = 0;
        for (int n_i = 0; n_i < 4 && n_i < static_cast<int>(str_image.size()); ++n_i)
            n_number = n_number << 8 | static_cast<uint8_t>(str_image[n_i]);
        return n_number;
    };
    constexpr int32_t KILLS = 8;
    uint32_t n_next = 1;
    for (int32_t n_kill = 0; n_kill < KILLS; ++n_kill) {
        // Starts at the number known to be stored from the round before. Anything older found
        // after the kill would be a lost image.
        std::atomic<uint32_t> n_acked{n_next - 1};
        std::thread th_writer([&] {
            // The thread has no other signal to stop: it ends when an upload is not acknowledged,
            // which the kill brings about. It reads n_next by reference, and the main thread
            // changes that only after the join.
            for (uint32_t n_number = n_next;; ++n_number) {
                if (upload(image(n_number), R"([{"interfaceId":1025}])") != R"({"code":0,"message":""})")
                    return;
                // Set after the answer has arrived, so the value never runs ahead of what the
                // service has confirmed.
                n_acked = n_number;
            }
        });
        // The kill waits for one, two or three acknowledged uploads in turn, so that it does not
        // hit the same point in each round. The result is kept and not asserted yet, because the
        // thread is still running.
        bool b_acked = wait_until([&] { return n_acked >= n_next + n_kill % 3; }, std::chrono::seconds(30));
        ::kill(n_service_pid, SIGKILL);
        ::waitpid(n_service_pid, nullptr, 0);
        // The process has been reaped above, so its number may be given to another one. It must be
        // cleared before restart_service passes it to child_stop.
        n_service_pid = -1;
        // Joined before the first ASSERT. A failing ASSERT returns from the test, and destroying a
        // thread that is still joinable ends the whole program.
        th_writer.join();
        ASSERT_TRUE(b_acked) << log_text();
        std::string str_stored = edid_file(1);
        uint32_t n_stored = number(str_stored);
        // Compares all 512 bytes with the image rebuilt from the number in the file, so a mix of
        // two images fails as surely as a truncated one.
        ASSERT_EQ(str_stored, image(n_stored)) << "kill " << n_kill << ": " << str_stored.size() << " bytes";
        // The stored number may be one above the last acknowledged: the image was written and the
        // kill came before the answer.
        ASSERT_GE(n_stored, n_acked.load()) << "kill " << n_kill;
        // Numbering goes on from what is stored, not from what was acknowledged, so the next
        // round's lower bound holds even for an image whose answer was lost.
        n_next = n_stored + 1;
        restart_service();
        // The restarted service has to list the ports again before the next round, or its first
        // uploads would meet no port.
        ASSERT_TRUE(wait_until([&] { return text_count(http("GET", "interface/list-thumb"), "\"general\"") == 6; },
                               std::chrono::seconds(30)));
    }
    // After the last kill the slot file can still be parsed and has the image selected for the
    // port.
    EXPECT_EQ(py_json(str_slot_file, "d['video_info'][1]['edidState']"), "1");
}

}  // namespace
