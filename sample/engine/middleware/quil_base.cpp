/*
 * Brings the card up once per process for all runners and moves tensor bytes between files and
 * card memory. init and final keep a process-wide count under one mutex, so only the first init
 * runs module_init and only a final that finds the count at 1 ends the runtime. The member feed,
 * verify and save walk the runner's inputs or outputs and pass each tensor to the static overload
 * of the same name. Those overloads go through a host buffer, because card memory is reached with
 * quilrtMemcpy.
 */
#include "quil_base.hpp"

#include <cctype>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <vector>

#include "quil_rt_api.h"
#include "utilities/log.hpp"
#include "utilities/scalar_guard.hpp"

namespace middleware {

namespace {

const utilities::log glog;
using level = utilities::log::type;

// Successful inits not yet matched by a final, across all runners in the process; 0 means the
// runtime is down. Read and write it only with static_module_mutex held.
int static_module_count = 0;
std::mutex static_module_mutex;

// Runs the steps in the order they depend on each other: runtime, device list, device selection,
// then func for the NPU. Each failing step returns false, and what was already brought up is
// undone on the way out.
bool module_init(const std::string& config, const uint32_t& index, const quil_base::npu_func& func) {
    std::error_code ec;
    // The error_code overload reports a missing or unreadable path as false instead of throwing;
    // quilInit then gets a null pointer rather than the path.
    const bool has_config = std::filesystem::is_regular_file(config, ec);
    glog.print(level::info, "quil initializing...\n");
    // The guard holds quilInit's return code and finalizes only when it is 0, so every early
    // return below ends a runtime that did start and leaves alone one that did not.
    utilities::scalar_guard<int> runtime(quilInit(has_config ? config.c_str() : nullptr), [](int& rc) {
        if (rc == 0) quilFinalize();
    });
    if (runtime.get() != 0) {
        glog.print(level::error, "Init quil failed{0x%08X}.\n", static_cast<unsigned>(runtime.get()));
        return false;
    }
    glog.print(level::info, "quil inited.\n");
    quilrtDeviceList list{};
    const quilError rc = quilrtGetDeviceList(&list);
    if (rc != 0 || list.num == 0) {
        glog.print(level::error, "Get quil device failed{0x%08X}, find total %d device.\n", static_cast<unsigned>(rc),
                   static_cast<int>(list.num));
        return false;
    }
    if (index >= list.num) {
        glog.print(level::error, "Specified device index{%d} is out of range{total %d}.\n", static_cast<int>(index),
                   static_cast<int>(list.num));
        return false;
    }
    // The index is a position in the list, not the device number itself: with devices {3, 7},
    // index 1 selects device 7. The later runtime calls take the number.
    const s32 device = list.devices[index];
    if (const quilError set = quilrtSetDevice(device); set != 0) {
        glog.print(level::error, "Set quil device as index{%d} failed{0x%08X}.\n", static_cast<int>(index),
                   static_cast<unsigned>(set));
        return false;
    }
    glog.print(level::info, "Select quil device{index: %d} as {%d}.\n", static_cast<int>(index), device);
    if (!func()) {
        glog.print(level::error, "Init NPU failed.\n");
        quilrtResetDevice(device);  // the card selected above is released before the runtime ends
        return false;
    }
    // Any nonzero value disarms the guard, so the runtime stays up after success until
    // quil_base::final ends it.
    runtime.get() = -1;
    return true;
}

// A tensor's bytes in a zero-filled host buffer of `size`.
std::vector<uint8_t> host_buffer(const uintmax_t& size) { return std::vector<uint8_t>(static_cast<size_t>(size), 0); }

// Copies size bytes from the card into host, which the caller must already have sized to at least
// that. The name serves the log message only.
bool from_card(const std::string& name, void* address, const uintmax_t& size, std::vector<uint8_t>& host) {
    const quilError rc = quilrtMemcpy(host.data(), address, size, QUIL_MEMCPY_DEVICE_TO_HOST);
    if (rc != 0) {
        glog.print(level::error, "Send tensor {name: %s, addr: 0x%08X, size: %ld} to host {addr: 0x%08X} failed{0x%08X}.\n",
                   name.c_str(), static_cast<unsigned>(reinterpret_cast<uintptr_t>(address)), static_cast<long>(size),
                   static_cast<unsigned>(reinterpret_cast<uintptr_t>(host.data())), static_cast<unsigned>(rc));
        return false;
    }
    return true;
}

// Turns a tensor name into a single path component. The replacement starts only if a slash or
// backslash is present: "a/b.c:0" becomes "a_b_c_0", while "b.c:0" has neither and keeps its dot
// and colon.
std::string file_name_of(const std::string& tensor) {
    if (tensor.find_first_of("/\\") == std::string::npos) return tensor;
    std::string name = tensor;
    for (char& c : name) {
        // std::isalnum is undefined for negative values other than EOF, which a plain char can
        // hold for non-ASCII bytes, hence the unsigned copy.
        const unsigned char u = static_cast<unsigned char>(c);
        if (!std::isalnum(u) && c != '-' && c != '_') c = '_';
    }
    return name;
}

}  // namespace

// The lock is held while func runs, so func must not call init or final itself: the mutex is not
// recursive. Once the count is nonzero, config, index and func are ignored and the first caller's
// choices stay in force.
bool quil_base::init(const std::string& config, const uint32_t& index, const npu_func& func) {
    std::lock_guard<std::mutex> lock(static_module_mutex);
    if (static_module_count != 0) {
        ++static_module_count;
        return true;
    }
    const bool ok = module_init(config, index, func);
    // A failed set-up leaves the count at 0, so the next init tries the whole sequence again.
    if (ok) static_module_count = 1;
    return ok;
}

// Example with two runners: the count goes 0, 1, 2 on init; the first final only lowers it to 1,
// and the second runs func and ends the runtime. A final at count 0 returns false.
bool quil_base::final(const npu_func& func) {
    std::lock_guard<std::mutex> lock(static_module_mutex);
    if (static_module_count == 1) {
        // func comes first because the NPU is shut down while the runtime still exists. Both
        // results are stored before they are tested, so a failing func does not keep quilFinalize
        // from being called.
        const bool npu = func();
        const bool runtime = quilFinalize() == 0;
        if (npu && runtime) {
            static_module_count = 0;
            return true;
        }
        return false;
    }
    if (static_module_count > 1) {
        --static_module_count;
        return true;
    }
    return false;
}

std::string quil_base::tensor_file(const std::string& folder, const std::string& stimulus, const std::string& tensor) {
    return folder + "/" + stimulus + "/" + file_name_of(tensor) + ".bin";
}

// Reads the file into host memory first, so the card buffer is untouched if the read fails.
// address is a card address with room for size bytes.
bool quil_base::feed(const std::string& folder, const std::string& stimulus, const std::string& tensor, void* address,
                     const uintmax_t& size) {
    const std::string path = tensor_file(folder, stimulus, tensor);
    std::vector<uint8_t> host = host_buffer(size);
    if (!runner::read(path, host.data(), size)) {
        glog.print(level::error, "Read tensor {name: %s} stimulus file {%s} failed.\n", tensor.c_str(), path.c_str());
        return false;
    }
    const quilError rc = quilrtMemcpy(address, host.data(), size, QUIL_MEMCPY_HOST_TO_DEVICE);
    if (rc != 0) {
        glog.print(level::error,
                   "Receive tensor {name: %s, addr: 0x%08X, size: %ld} from host {addr: 0x%08X} failed{0x%08X}.\n",
                   tensor.c_str(), static_cast<unsigned>(reinterpret_cast<uintptr_t>(address)), static_cast<long>(size),
                   static_cast<unsigned>(reinterpret_cast<uintptr_t>(host.data())), static_cast<unsigned>(rc));
        return false;
    }
    return true;
}

// The expected file is read before the card is asked, so a missing file fails without a transfer.
// The comparison itself is left to runner::verify.
bool quil_base::verify(const std::string& folder, const std::string& stimulus, const std::string& tensor,
                       void* address, const uintmax_t& size) {
    const std::string path = tensor_file(folder, stimulus, tensor);
    const std::string name = file_name_of(tensor);
    std::vector<uint8_t> expected = host_buffer(size);
    if (!runner::read(path, expected.data(), size)) {
        glog.print(level::error, "Read tensor {name: %s} file {%s} failed.\n", name.c_str(), path.c_str());
        return false;
    }
    std::vector<uint8_t> got = host_buffer(size);
    if (!from_card(name, address, size, got)) return false;
    if (!runner::verify(expected.data(), got.data(), size)) {
        glog.print(level::error, "Verify tensor {name: %s} failed.\n", name.c_str());
        return false;
    }
    return true;
}

bool quil_base::save(const std::string& folder, const std::string& stimulus, const std::string& tensor, void* address,
                     const uintmax_t& size) {
    const std::string path = tensor_file(folder, stimulus, tensor);
    const std::string name = file_name_of(tensor);
    std::vector<uint8_t> got = host_buffer(size);
    if (!from_card(name, address, size, got)) return false;
    if (!runner::write(path, got.data(), size)) {
        glog.print(level::error, "Write tensor {name: %s} file {%s} failed.\n", name.c_str(), path.c_str());
        return false;
    }
    return true;
}

// Stops at the first tensor that fails; tensors before it are already on the card. An input count
// of 0 gives true.
bool quil_base::feed(const std::string& input_folder, const std::string& stimulus_name) const {
    for (uint32_t i = 0; i < get_input_count(); ++i) {
        const std::string name = get_input_name(i);
        // The reported size is for one batch item, so the file must cover the whole batch: 150528
        // bytes at batch 4 means 602112. The product is taken in uintmax_t to avoid 32-bit
        // wrap-around.
        const uintmax_t size = get_input_size(i) * static_cast<uintmax_t>(get_batch_size());
        if (!feed(input_folder, stimulus_name, name, get_input_pointer(i), size)) {
            glog.print(level::error, "Feed tensor {idx: %d, name: %s} failed.\n", static_cast<int>(i), name.c_str());
            return false;
        }
    }
    return true;
}

bool quil_base::verify(const std::string& output_folder, const std::string& stimulus_name) const {
    for (uint32_t i = 0; i < get_output_count(); ++i) {
        const std::string name = get_output_name(i);
        const uintmax_t size = get_output_size(i) * static_cast<uintmax_t>(get_batch_size());
        if (!verify(output_folder, stimulus_name, name, get_output_pointer(i), size)) {
            glog.print(level::error, "Verify tensor {idx: %d, name: %s} failed.\n", static_cast<int>(i), name.c_str());
            return false;
        }
    }
    return true;
}

// Creates the stimulus folder, parents included, before the first tensor is written. A failure
// part way leaves the files already written in place.
bool quil_base::save(const std::string& output_folder, const std::string& stimulus_name) const {
    const std::string folder = output_folder + "/" + stimulus_name;
    std::error_code ec;
    // If the existence check itself errors it yields false, and create_directories then decides
    // the outcome through the same ec.
    if (!std::filesystem::exists(folder, ec)) {
        std::filesystem::create_directories(folder, ec);
        if (ec) {
            glog.print(level::error, "Create folder {%s} failed.\n", folder.c_str());
            return false;
        }
    }
    for (uint32_t i = 0; i < get_output_count(); ++i) {
        const std::string name = get_output_name(i);
        const uintmax_t size = get_output_size(i) * static_cast<uintmax_t>(get_batch_size());
        if (!save(output_folder, stimulus_name, name, get_output_pointer(i), size)) {
            glog.print(level::error, "Save tensor {idx: %d, name: %s} failed.\n", static_cast<int>(i), name.c_str());
            return false;
        }
    }
    return true;
}

}  // namespace middleware
