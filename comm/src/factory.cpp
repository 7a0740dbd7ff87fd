#include <new>

#include "logger.hpp"
#include "pcie/pcie.hpp"
#include "quil_comm.hpp"
#include "socket/socket.hpp"

std::shared_ptr<quil::comm::icomm> quil_create_comm_instance(quil::comm::COMM_TYPE type) {
    // No exception leaves the library: a failed construction is an empty pointer.
    try {
        switch (type) {
        case quil::comm::COMM_TYPE_PCIE:
            return std::make_shared<pcie>();
        case quil::comm::COMM_TYPE_SOCKET:
            return std::make_shared<class socket>();
        default:
            return {};
        }
    } catch (const std::exception& e) {
        QUIL_LOG(spdlog::level::err, "comm", "create transport {} fail: {}", static_cast<int>(type), e.what());
    } catch (...) {
        QUIL_LOG(spdlog::level::err, "comm", "create transport {} fail", static_cast<int>(type));
    }
    return {};
}
