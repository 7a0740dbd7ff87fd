/*
 * Starts a program with pipes as its standard input, output and error, gathers what it prints and
 * turns the way it ended into a status. The constructor forks the child. wait_output and finish
 * then both read through pump, which appends to one shared result, so text that wait_output has
 * seen is still in the outcome finish returns. Input has to be written before finish, which closes
 * the input pipe first. run_smi does the whole sequence for input known in advance.
 */
#pragma once

// Runs the quil_smi program as a child process with pipes on its standard streams.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

namespace smi_test {

struct outcome {
    int status = -1;  // exit status; -1: did not end in time (killed); -2: ended by a signal
    std::string out, err;
};

class smi_process {
public:
    smi_process(const std::string& program, const std::vector<std::string>& args) {
        int in[2], out[2], err[2];
        // dup2 clears the close-on-exec flag on 0, 1 and 2, so the program keeps just those.
        // Without the flag it would inherit the write end of its own input and never see that
        // input end.
        if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC))
            return;
        m_pid = fork();
        if (m_pid == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            dup2(err[1], 2);
            std::vector<char*> argv;
            argv.push_back(const_cast<char*>(program.c_str()));
            for (const auto& a : args)
                argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(program.c_str(), argv.data());
            // Reached when execv fails, which the parent sees as status 127. _exit skips the exit
            // handlers and the stdio buffers copied from the test process.
            _exit(127);
        }
        // While the parent held a write end of the output pipes, its reads could not reach end of
        // file.
        close(in[0]);
        close(out[1]);
        close(err[1]);
        m_in = in[1];
        m_out = out[0];
        m_err = err[0];
    }
    ~smi_process() {
        // Covers a test that leaves before finish.
        if (m_pid > 0 && !m_reaped) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
        for (int fd : {m_in, m_out, m_err})
            if (fd >= 0)
                close(fd);
    }
    pid_t pid() const { return m_pid; }
    void write_input(const std::string& text) {
        if (m_in >= 0)
            (void)!write(m_in, text.data(), text.size());
    }
    void close_input() {
        if (m_in >= 0)
            close(m_in);
        m_in = -1;
    }
    // Reads standard output until it holds `text`; false when the time runs out or it ended.
    bool wait_output(const std::string& text, int timeout_ms) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        // Searches everything read since the start, so text that arrived during an earlier call
        // matches at once.
        while (m_result.out.find(text) == std::string::npos) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0 || !pump(static_cast<int>(left.count())))
                return m_result.out.find(text) != std::string::npos;
        }
        return true;
    }
    // Waits for the end, reading both streams; kills the program after `timeout_ms`.
    outcome finish(int timeout_ms) {
        close_input();
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        // Ends when both streams have closed. Draining them together keeps the child from blocking
        // on a full pipe that nobody reads.
        while (m_out >= 0 || m_err >= 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                kill(m_pid, SIGKILL);
                waitpid(m_pid, nullptr, 0);
                m_reaped = true;
                m_result.status = -1;
                return m_result;
            }
            pump(static_cast<int>(left.count()));
        }
        int st = 0;
        waitpid(m_pid, &st, 0);
        m_reaped = true;
        m_result.status = WIFEXITED(st) ? WEXITSTATUS(st) : -2;
        return m_result;
    }

private:
    bool pump(int timeout_ms) {
        // A stream that has ended has descriptor -1, which poll skips, leaving its revents 0.
        pollfd fds[2] = {{m_out, POLLIN, 0}, {m_err, POLLIN, 0}};
        if (poll(fds, 2, timeout_ms) <= 0)
            return false;
        bool any = false;
        for (int i = 0; i < 2; ++i) {
            // A hang-up without data also sets revents; the read below then returns 0 and the
            // stream is closed.
            if (fds[i].fd < 0 || fds[i].revents == 0)
                continue;
            char buf[4096];
            const ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                (i == 0 ? m_result.out : m_result.err).append(buf, static_cast<size_t>(n));
                any = true;
            } else {
                close(fds[i].fd);
                (i == 0 ? m_out : m_err) = -1;
            }
        }
        return any || m_out >= 0 || m_err >= 0;
    }

    pid_t m_pid = -1;
    // Once waitpid has collected the child its pid may be reused, so the destructor must not
    // signal it.
    bool m_reaped = false;
    int m_in = -1, m_out = -1, m_err = -1;
    outcome m_result;
};

inline outcome run_smi(const std::string& program, const std::vector<std::string>& args, const std::string& input = "",
                       int timeout_ms = 60000) {
    smi_process p(program, args);
    // With empty input the child reads end of file as soon as finish closes the pipe.
    p.write_input(input);
    return p.finish(timeout_ms);
}

}  // namespace smi_test
