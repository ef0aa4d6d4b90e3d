// HDMI matrix driver: channels open or closed, routing of inputs to outputs,
// and freeze, black screen and audio of one output.
#include "hmx_kr_device.h"


#include <climits>

#include "public.h"
#include "sdk_log.h"

// The builders are declared ahead because the command table below takes their addresses before
// their bodies appear. They share one signature so that each fits the builder slot of a row.
static int32_t hmx_pack_set_all_channel_openclose_func_default(send_pack_data_stru_t *p_pack_data,
                                                               cJSON *p_in_data);
static int32_t hmx_pack_set_one2one_func_default(send_pack_data_stru_t *p_pack_data, cJSON *p_in_data);
static int32_t hmx_pack_set_one2all_func_default(send_pack_data_stru_t *p_pack_data, cJSON *p_in_data);
static int32_t hmx_pack_set_one2other_func_default(send_pack_data_stru_t *p_pack_data, cJSON *p_in_data);
static int32_t hmx_pack_set_one2more_func_default(send_pack_data_stru_t *p_pack_data, cJSON *p_in_data);
static int32_t hmx_pack_set_all_screen_un2freeze_func_default(send_pack_data_stru_t *p_pack_data,
                                                              cJSON *p_in_data);
static int32_t hmx_pack_set_all_screen_un2black_func_default(send_pack_data_stru_t *p_pack_data,
                                                             cJSON *p_in_data);
static int32_t hmx_pack_set_all_screen_un2audio_func_default(send_pack_data_stru_t *p_pack_data,
                                                             cJSON *p_in_data);
// One reply check serves all eight commands, so a command that needs its answer examined must get
// its own function in its row.
static int32_t hmx_kr_unpack_all_back_func_default(send_pack_iter_t p_send_pack, recv_pack_iter_t p_unpack);

// type, id, builder, reply check. Texts: 0 "All$." (close) / "All@." (open),
// 1 "All#.", 2 "<in>All.", 3 "<in>B<out>.", 4 "<in>B<out>,<out>...",
// 5 to 7 "USER/O/<out>:<code>%;" (freeze, black screen, audio).
// clang-format off
static const match_command_stru_t hmx_kr_rows[] = {
    {0, 0, hmx_pack_set_all_channel_openclose_func_default, hmx_kr_unpack_all_back_func_default},
    {0, 1, hmx_pack_set_one2one_func_default,               hmx_kr_unpack_all_back_func_default},
    {0, 2, hmx_pack_set_one2all_func_default,               hmx_kr_unpack_all_back_func_default},
    {0, 3, hmx_pack_set_one2other_func_default,             hmx_kr_unpack_all_back_func_default},
    {0, 4, hmx_pack_set_one2more_func_default,              hmx_kr_unpack_all_back_func_default},
    {0, 5, hmx_pack_set_all_screen_un2freeze_func_default,  hmx_kr_unpack_all_back_func_default},
    {0, 6, hmx_pack_set_all_screen_un2black_func_default,   hmx_kr_unpack_all_back_func_default},
    {0, 7, hmx_pack_set_all_screen_un2audio_func_default,   hmx_kr_unpack_all_back_func_default},
};
// clang-format on
const driver_table_stru_t HMX_KR_COMMANDS = driver_table(hmx_kr_rows);

// Marks the packet as expecting an answer, then leaves the rest to the common send routine, whose
// return value is passed on unchanged.
int32_t pack_send_data_func_hmx_kr(send_pack_data_stru_t *p_pack_data, cJSON *p_in_data, uint32_t n_index) {
    // The check protects only this assignment; a null packet still goes on to the common routine.
    // The flag is set before that call, so it is already in place while the packet is being
    // handled.
    if (p_pack_data != nullptr)
        p_pack_data->n_ack_state = 1;  // every command is answered
    return driver_send_common(p_pack_data, p_in_data, n_index);
}

namespace {

// Decimal text of the integer value (32 bits, as the matrix counts).
std::string number_text(int64_t n_value) { return std::to_string(driver_int32(n_value)); }

// Last step of each builder. It returns 0, so a builder yields 0 once its text is stored and a
// negative code when a parameter could not be read or used.
int32_t text_store(send_pack_data_stru_t *p_pack, const std::string &str_text) {
    driver_frame_set(p_pack, str_text);
    return 0;
}

// "USER/O/<output>:<code>%;", code_off when the state is 0, else code_on.
int32_t output_switch(send_pack_data_stru_t *p_pack, cJSON *p_params, const char *p_code_off,
                      const char *p_code_on) {
    // Left uninitialized on purpose of the check below: the values are read only after the call
    // has reported no error.
    int64_t arr_val[2];  // output, state
    int32_t n_ret = driver_params_numbers(p_params, arr_val, 2);
    if (n_ret < 0)
        return n_ret;
    // The parentheses around the choice are required, since + binds tighter than ?:. With the
    // freeze codes, output 3 and state 0 give "USER/O/3:0119%;", while state 1, or another nonzero
    // value, gives "USER/O/3:0118%;".
    return text_store(p_pack, "USER/O/" + number_text(arr_val[0]) + ":" +
                                  (arr_val[1] == 0 ? p_code_off : p_code_on) + "%;");
}

}  // namespace

// Takes one parameter, the state. Zero closes all channels and any other value opens them; a
// failed read returns before a frame is stored.
static int32_t hmx_pack_set_all_channel_openclose_func_default(send_pack_data_stru_t *p_pack_data,
                                                               cJSON *p_in_data) {
    int64_t n_state = 0;
    int32_t n_ret = driver_param_number(p_in_data, 0, &n_state);
    if (n_ret < 0)
        return n_ret;
    return text_store(p_pack_data, n_state == 0 ? "All$." : "All@.");
}

// Reads no parameters, so the JSON argument is unnamed and there is no parameter error to return.
static int32_t hmx_pack_set_one2one_func_default(send_pack_data_stru_t *p_pack_data, cJSON *) {
    return text_store(p_pack_data, "All#.");
}

// The input number is followed directly by the fixed word: input 2 gives "2All.".
static int32_t hmx_pack_set_one2all_func_default(send_pack_data_stru_t *p_pack_data, cJSON *p_in_data) {
    int64_t n_input = 0;
    int32_t n_ret = driver_param_number(p_in_data, 0, &n_input);
    if (n_ret < 0)
        return n_ret;
    return text_store(p_pack_data, number_text(n_input) + "All.");
}

// Parameter 0 is the input and parameter 1 the output, so 2 and 5 give "2B5."; exchanging them
// would route a different pair without an error.
static int32_t hmx_pack_set_one2other_func_default(send_pack_data_stru_t *p_pack_data, cJSON *p_in_data) {
    int64_t arr_val[2];  // input, output
    int32_t n_ret = driver_params_numbers(p_in_data, arr_val, 2);
    if (n_ret < 0)
        return n_ret;
    return text_store(p_pack_data, number_text(arr_val[0]) + "B" + number_text(arr_val[1]) + ".");
}

// The outputs arrive as one text, not as separate numbers: input 2 with "1,3,4" gives "2B1,3,4.".
static int32_t hmx_pack_set_one2more_func_default(send_pack_data_stru_t *p_pack_data, cJSON *p_in_data) {
    int64_t n_input = 0;
    std::string str_outputs;
    int32_t n_ret = driver_param_number(p_in_data, 0, &n_input);
    // The second read runs only if the first succeeded, and the inner assignment keeps its code,
    // so n_ret holds the error of whichever read failed.
    if (n_ret < 0 || (n_ret = driver_param_text(p_in_data, 1, &str_outputs)) < 0)
        return n_ret;
    // The list is copied into the command as it stands, without passing through number_text, so it
    // is checked first. A refused list leaves the packet's frame untouched.
    if (!driver_channel_list_valid(str_outputs)) {
        LOG_ERROR("CENTRAL_CTRL", "p_arg_data_1 not a list of output numbers");
        return CC_ERR_PARAM_RANGE;
    }
    return text_store(p_pack_data, number_text(n_input) + "B" + str_outputs + ".");
}

// The code for state 0 comes first and is the higher of the pair, here and in the two builders
// below. Swapping the arguments would invert the switch without any error.
static int32_t hmx_pack_set_all_screen_un2freeze_func_default(send_pack_data_stru_t *p_pack_data,
                                                              cJSON *p_in_data) {
    return output_switch(p_pack_data, p_in_data, "0119", "0118");
}

// Output 1 with state 1 gives "USER/O/1:0116%;".
static int32_t hmx_pack_set_all_screen_un2black_func_default(send_pack_data_stru_t *p_pack_data,
                                                             cJSON *p_in_data) {
    return output_switch(p_pack_data, p_in_data, "0117", "0116");
}

// Output 4 with state 0 gives "USER/O/4:0111%;".
static int32_t hmx_pack_set_all_screen_un2audio_func_default(send_pack_data_stru_t *p_pack_data,
                                                             cJSON *p_in_data) {
    return output_switch(p_pack_data, p_in_data, "0111", "0110");
}

// The answer's content is not read: any packet from the matrix completes it.
static int32_t hmx_kr_unpack_all_back_func_default(send_pack_iter_t p_send_pack, recv_pack_iter_t) {
    // The same constant result is stored for each command: valType 5, val 1, valDesc "type". The 1
    // therefore says that an answer came, not what the matrix reported.
    static const driver_result_item_stru_t HMX_RESULT = {5, 1, "type", -1};
    return driver_result_set(&*p_send_pack, HMX_RESULT);
}
