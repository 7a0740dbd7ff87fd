/*
 * Brings the card services up and down around one shared state. Installing checks the memory
 * ranges, fills the areas, starts the log receiver and registers the nodes last, so that no open
 * can meet unprepared memory. The returned object owns the state, while the nodes refer to it
 * weakly.
 */
#include <cerrno>

#include "quil_emu/log.hpp"
#include "state.hpp"

namespace quil::emu::cardsvc {

namespace {

class services_impl : public services {
public:
    explicit services_impl(std::shared_ptr<state> st) : m_st(std::move(st)) {}
    ~services_impl() override {
        {
            // Setting the flag under sleep_mtx means a sleeper cannot test it, miss the
            // notification and then wait on.
            std::lock_guard<std::mutex> lock(m_st->sleep_mtx);
            m_st->stopping = true;
        }
        m_st->sleep_cv.notify_all();
        std::lock_guard<std::mutex> lock(m_st->mtx);
        // Stopped explicitly, because an open file may still keep the state alive after this
        // object is gone.
        m_st->receiver.reset();
    }

private:
    std::shared_ptr<state> m_st;
};

}  // namespace

std::unique_ptr<services> install(dev::server& srv, const config& cfg, int* error) {
    auto fail = [&](int rc) {
        if (error) *error = rc;
        return std::unique_ptr<services>();
    };
    if (!cfg.card_mem || cfg.card_root.empty()) return fail(-EINVAL);
    for (uint64_t phys : {chip_window_phys, logctl_phys, os_mem_phys})
        if (!cfg.card_mem->contains(phys, 0x2000)) return fail(-EINVAL);
    auto st = std::make_shared<state>();
    st->cfg = cfg;
    st->settings = cfg.settings;
    st->mem = cfg.card_mem->base();
    if (!st->mem) return fail(-ENOMEM);
    {
        std::lock_guard<std::mutex> lock(st->mtx);
        st->write_chip_type_locked();
        st->init_logctl_locked();
        st->init_os_mem_locked();
        int err = 0;
        st->receiver = zvlog_receiver::start(st->zvlog_socket(), st->host_path(syslog_file), &err);
        if (!st->receiver) {
            QUIL_EMU_LOG(error, tag, "card {}: log socket: {}", cfg.card, strerror(-err));
            return fail(err);
        }
    }
    st->write_default_log_config();
    int rc = add_nodes(srv, st);
    if (rc < 0) return fail(rc);
    return std::make_unique<services_impl>(st);
}

}  // namespace quil::emu::cardsvc
