// The maintenance commands: proc files, CPU frequency, log fetch, card shell and reboot.
#include <sys/stat.h>

#include <fstream>
#include <string>

#include "smi.hpp"

const proc_flag k_proc_flags[9] = {
    {"vdec", "cat /proc/zv_proc/vdec"}, {"venc", "cat /proc/zv_proc/venc"}, {"jenc", "cat /proc/zv_proc/jenc"},
    {"ivps", "cat /proc/zv_proc/ivps"}, {"rgn", "cat /proc/zv_proc/rgn"},   {"ive", "cat /proc/zv_proc/ive"},
    {"pool", "cat /proc/zv_proc/pool"}, {"link", "cat /proc/zv_proc/link_table"},
    {"cmm", "cat /proc/zv_proc/mem_cmm_info"},
};

// Each selected card is worked on while its guard holds it active; the loops stay in the
// functions themselves, whose names the log lines carry.
void show_proc(const char* cmd) {
    for (int32_t id : device_manager::get_instance().get_devices()) {
        active_device_guard guard(id);
        if (!guard.active())
            continue;
        const char* output = nullptr;
        if (quilrtControlExecuteShellCmd(cmd, nullptr, 0, &output, 3000) != 0)
            quil_smi_failed();  // no such file on the card: nothing is printed
        else if (output)
            fputs(output, stdout);
    }
    fflush(stdout);
}

void quil_smi_show_vdec_proc() { show_proc(k_proc_flags[0].command); }
void quil_smi_show_venc_proc() { show_proc(k_proc_flags[1].command); }
void quil_smi_show_jenc_proc() { show_proc(k_proc_flags[2].command); }
void quil_smi_show_ivps_proc() { show_proc(k_proc_flags[3].command); }
void quil_smi_show_rgn_proc() { show_proc(k_proc_flags[4].command); }
void quil_smi_show_ive_proc() { show_proc(k_proc_flags[5].command); }
void quil_smi_show_pool_proc() { show_proc(k_proc_flags[6].command); }
void quil_smi_show_link_proc() { show_proc(k_proc_flags[7].command); }
void quil_smi_show_cmm_proc() { show_proc(k_proc_flags[8].command); }

void quil_smi_set_cpu_freq(uint32_t freq) {
    const std::string command =
        "echo " + std::to_string(freq) + " > /sys/devices/system/cpu/cpufreq/policy0/scaling_setspeed";
    for (int32_t id : device_manager::get_instance().get_devices()) {
        active_device_guard guard(id);
        if (!guard.active())
            continue;
        const char* output = nullptr;
        const quilError rc = quilrtControlExecuteShellCmd(command.c_str(), nullptr, 0, &output, 1000);
        if (rc == 0) {
            // the success line and an empty line in one call: the runtime's logger shares the stream
            printf("set cpu frequency %d to device %d succeed.\n\n", static_cast<int>(freq), id);
        } else {
            QUIL_SMI_LOG("set cpu frequency %d to device %d fail, ret = 0x%X", static_cast<int>(freq), id,
                         static_cast<unsigned>(rc));
            quil_smi_failed();
        }
    }
    fflush(stdout);
}

namespace {

// The file that a card which could not build its archive has the runtime write: "dev<id>_" and
// the card's name "failed.txt", holding the card's text.
std::string failed_dump_path(const char* dir, int32_t id) {
    std::string path = dir ? dir : "";
    if (path.empty() || path.back() != '/')
        path += '/';
    return path + "dev" + std::to_string(id) + "_failed.txt";
}

// The file's change time and inode, or zeros when it does not exist.
struct file_mark {
    long long sec = 0, nsec = 0;
    unsigned long long ino = 0;
    bool operator==(const file_mark& o) const { return sec == o.sec && nsec == o.nsec && ino == o.ino; }
};
file_mark mark_of(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0)
        return {};
    return {static_cast<long long>(st.st_ctim.tv_sec), static_cast<long long>(st.st_ctim.tv_nsec),
            static_cast<unsigned long long>(st.st_ino)};
}

std::string first_line(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

}  // namespace

void quil_smi_dump_device_log(quilrtLogKind kind, const char* output_path) {
    for (int32_t id : device_manager::get_instance().get_devices()) {
        active_device_guard guard(id);
        if (!guard.active())
            continue;
        const std::string failed = failed_dump_path(output_path, id);
        const file_mark before = mark_of(failed);
        const quilError rc = quilrtLog(kind, 0, output_path);
        if (rc != 0) {
            QUIL_SMI_LOG("dump log from device %d fail, ret = 0x%X", id, static_cast<unsigned>(rc));
            quil_smi_failed();
            continue;
        }
        // the runtime answers 0 when the card sent its failure text in place of an archive
        const file_mark after = mark_of(failed);
        if (after.ino != 0 && !(after == before)) {
            QUIL_SMI_LOG("dump log from device %d fail: %s (written to %s)", id, first_line(failed).c_str(),
                         failed.c_str());
            quil_smi_failed();
        }
    }
}

void quil_smi_execute_shell_cmd(const char* cmd, const char** args, size_t argc) {
    for (int32_t id : device_manager::get_instance().get_devices()) {
        active_device_guard guard(id);
        if (!guard.active())
            continue;
        const char* output = nullptr;
        const quilError rc = quilrtControlExecuteShellCmd(cmd, args, argc, &output, 3000);
        if (rc == 0) {
            printf("%s\n", output ? output : "");  // the output and a line break, in one call
            fflush(stdout);
        } else {
            QUIL_SMI_LOG("execute shell %s on device %d fail, ret = 0x%x", cmd, id, static_cast<unsigned>(rc));
            quil_smi_failed();
        }
    }
}

void quil_smi_reboot_device() {
    for (int32_t id : device_manager::get_instance().get_devices()) {
        const quilError rc = quilrtRebootDevice(id);
        if (rc != 0) {
            QUIL_SMI_LOG("reboot device %d fail, ret = 0x%X", id, static_cast<unsigned>(rc));
            quil_smi_failed();
        }
    }
}
