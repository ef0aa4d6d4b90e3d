// Asynchronous order queue: a write route whose first element asks for it
// ("isAsync" 1) is stored with an order id and answered at once; one order
// thread later runs the stored request through the same PUT route and
// pushes {"orderId", "code"} to the clients.
#include <algorithm>
#include <condition_variable>
#include <mutex>

#include "device.h"
#include "http.h"
#include "httpevent.h"
#include "json_answer.h"
#include "mio_json.h"
#include "sdk_log.h"

namespace {

constexpr uint32_t REPORT_CODE_ORDER_RESULT = 0x06F000;

// Guards st_order_info and order_id for one container operation at a time;
// never held while an order runs (its handler queues through here again).
std::mutex g_order_lock;
// Signalled under g_order_lock; never destroyed, as the order thread waits
// on it while the process exits.
std::condition_variable &g_order_queued = *new std::condition_variable();

// Copies the front of the queue, waiting while it is empty.
void order_front_wait(device_order_info_stru_t *p_order) {
    Device &dev = Device::get_instance();
    std::unique_lock<std::mutex> lock(g_order_lock);
    g_order_queued.wait(lock, [&dev] { return !dev.st_order_info.empty(); });
    *p_order = dev.st_order_info.front();
}

// Takes the finished front entry and its id out of the queue.
void order_finish_front(uint32_t n_id) {
    Device &dev = Device::get_instance();
    std::lock_guard<std::mutex> guard(g_order_lock);
    auto it_id = std::find(dev.order_id.begin(), dev.order_id.end(), n_id);
    if (it_id != dev.order_id.end())
        dev.order_id.erase(it_id);
    if (!dev.st_order_info.empty())
        dev.st_order_info.erase(dev.st_order_info.begin());
}

void push_order_result(int32_t n_id, int32_t n_code) {
    mio_json *p_report = mio_json_createobject();
    std::string str_text;
    bool b_ok = json_add_number(p_report, "orderId", n_id) && json_add_number(p_report, "code", n_code) &&
                json_print(p_report, &str_text);
    mio_json_delete(p_report);
    mio_json_release_heap();
    if (!b_ok) {
        LOG_ERROR("DEVICE", "json create err");
        return;
    }
    web_socket_send(str_text.data(), static_cast<uint32_t>(str_text.size()), REPORT_CODE_ORDER_RESULT);
    LOG_DEBUG("DEVICE", "report: \n%s", str_text.c_str());
}

}  // namespace

int32_t Device::get_order_id() {
    std::sort(order_id.begin(), order_id.end());
    if (order_id.empty() || order_id.front() != 1)
        return 1;
    if (order_id.size() == 1)
        return 2;
    int32_t n_candidate = 0;
    for (size_t n_i = 1; n_i < order_id.size(); ++n_i) {
        if (order_id[n_i] != order_id[n_i - 1] + 1)
            n_candidate = static_cast<int32_t>(order_id[n_i - 1] + 1);
    }
    return n_candidate != 0 ? n_candidate : static_cast<int32_t>(order_id.back() + 1);
}

int32_t Device::add_order_process(const std::string &in_data, std::string str_url, uint8_t *n_flag,
                                  uint32_t *n_id) {
    LOG_DEBUG("DEVICE", "start");
    if (n_flag == nullptr || n_id == nullptr) {
        LOG_ERROR("DEVICE", "error code %d", CC_ERR_MALFORMED);
        return CC_ERR_MALFORMED;
    }
    *n_flag = 0;
    mio_json *p_request = mio_json_parse(in_data.c_str());
    if (p_request == nullptr)
        return CC_ERR_MALFORMED;

    int32_t n_ret = 0;
    int32_t n_item_num = mio_json_getarraysize(p_request);
    LOG_INFO("DEVICE", "n_item_num = %d", n_item_num);
    mio_json *p_first = n_item_num > 0 ? mio_json_getarrayitem(p_request, 0) : nullptr;
    // Looked up with the same spelling that is then set to 0: a key in other
    // letter case would otherwise queue the stored request again on every run.
    mio_json *p_async = p_first != nullptr ? cJSON_GetObjectItemCaseSensitive(p_first, "isAsync") : nullptr;
    if (n_item_num > 0 && p_first == nullptr) {
        n_ret = CC_ERR_MALFORMED;
    } else if (n_item_num > 0 && p_async == nullptr) {
        LOG_ERROR("DEVICE", "error code %d", CC_ERR_MALFORMED);
        n_ret = CC_ERR_MALFORMED;
    } else if (p_async != nullptr && cJSON_IsNumber(p_async) && p_async->valueint == 1) {
        mio_json *p_zero = mio_json_createnumber(0);
        if (mio_json_replaceiteminobjectcasesensitive(p_first, "isAsync", p_zero) != 0)
            mio_json_delete(p_zero);
        device_order_info_stru_t st_order;
        if (!json_print(p_request, &st_order.str_order_arg)) {
            n_ret = CC_ERR_MALFORMED;
        } else {
            st_order.str_url = str_url;
            Device &dev = get_instance();
            std::lock_guard<std::mutex> guard(g_order_lock);
            st_order.n_order_id = dev.get_order_id();
            dev.order_id.push_back(static_cast<uint32_t>(st_order.n_order_id));
            dev.st_order_info.push_back(st_order);
            g_order_queued.notify_one();
            *n_flag = 1;
            *n_id = static_cast<uint32_t>(st_order.n_order_id);
        }
    }
    mio_json_delete(p_request);
    mio_json_release_heap();
    LOG_DEBUG("DEVICE", "n_flag:%d n_id:%d", *n_flag, *n_flag == 1 ? static_cast<int32_t>(*n_id) : 0);
    return n_ret;
}

int Device::device_order_thread() {
    LOG_DEBUG("DEVICE", "start");
    for (;;) {
        device_order_info_stru_t st_order;
        order_front_wait(&st_order);
        int32_t n_ret = do_put_order(st_order.str_url, st_order.str_order_arg);
        push_order_result(st_order.n_order_id, n_ret);
        LOG_DEBUG("DEVICE", "url:%s oederId:%d n_ret:%d", st_order.str_url.c_str(), st_order.n_order_id, n_ret);
        order_finish_front(static_cast<uint32_t>(st_order.n_order_id));
    }
    return 0;
}
