/*
 * Runs the process-wide logger through its scenarios, each in a forked child, because the first
 * call fixes the logger for the rest of a process. The child logs and reports through its exit
 * status; the parent waits for it, then inspects the captured console output and the log files in
 * a folder made for the test. Since lines are written asynchronously, a child has to wait for its
 * text or for a flush before it ends, or the parent could look too early.
 */
#include "logger.hpp"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <spdlog/async.h>
#include <spdlog/sinks/ostream_sink.h>

namespace fs = std::filesystem;

namespace {

// The logger is one per process, so every scenario runs in a child of its own with standard
// output and standard error captured in files.
struct child_result {
    // The raw status from waitpid, to be read with WIFEXITED and WEXITSTATUS.
    int status = -1;
    std::string out;
    std::string err;
};

// A file that is missing or cannot be opened reads as an empty string, which the polling and the
// "nothing was written" checks rely on.
std::string slurp(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

class logger_test : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and test name keep test runs in parallel processes out of each other's
        // folders; a leftover folder with the same name is emptied first.
        m_dir = fs::temp_directory_path() / ("quil_logger_test_" + std::to_string(getpid()) + "_" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
    }
    void TearDown() override { fs::remove_all(m_dir); }

    // Runs `body` in a forked child and returns its wait status and output. Expectations that fail
    // inside `body` would be recorded only in the child's memory, so a body has to report through
    // its return value.
    child_result run_child(const std::function<int()>& body) {
        const fs::path out = m_dir / "stdout", err = m_dir / "stderr";
        pid_t pid = fork();
        if (pid == 0) {
            // 99 marks a failed redirection, apart from the small codes the bodies return.
            if (!freopen(out.c_str(), "w", stdout) || !freopen(err.c_str(), "w", stderr))
                _exit(99);
            int rc = body();
            fflush(stdout);
            fflush(stderr);
            // _exit keeps the child from running the exit handlers and static destructors it
            // inherited from the test program. It does not flush stdio either, hence the two
            // fflush calls before it.
            _exit(rc);
        }
        child_result r;
        waitpid(pid, &r.status, 0);
        r.out = slurp(out);
        r.err = slurp(err);
        return r;
    }

    fs::path m_dir;
};

// Waits (bounded) until the file holds `text`.
bool wait_for_text(const fs::path& file, const std::string& text) {
    // 6000 rounds of 10 ms give up after about a minute; the usual case returns within a few
    // rounds.
    for (int i = 0; i < 6000; ++i) {
        if (slurp(file).find(text) != std::string::npos)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// A plain function, so that __func__ has a known name for the line format test to look for.
void log_from_named_function() { QUIL_LOG(spdlog::level::err, "package", "unknown package module {}", 5); }

}  // namespace

TEST(logger_level, maps_system_levels) {
    // Besides the seven defined levels, the rows take a value just above the range, one just below
    // it and one far outside, which all become warn.
    struct { int32_t in; spdlog::level::level_enum out; } cases[] = {
        {0, spdlog::level::trace}, {1, spdlog::level::debug}, {2, spdlog::level::info},
        {3, spdlog::level::warn},  {4, spdlog::level::err},   {5, spdlog::level::critical},
        {6, spdlog::level::off},   {7, spdlog::level::warn},  {-1, spdlog::level::warn},
        {1000, spdlog::level::warn},
    };
    for (const auto& c : cases)
        EXPECT_EQ(quil::logger::get_level(c.in), c.out) << c.in;
}

TEST_F(logger_test, line_format_and_error_flush) {
    const fs::path file = m_dir / "q.txt";
    auto r = run_child([&] {
        quil::logger::get_instance(file.string(), 0x100000, 1);
        log_from_named_function();
        // an error line flushes by itself: no explicit flush here
        return wait_for_text(file, "unknown package module 5") ? 0 : 1;
    });
    // The exit code means something only if the child ended normally, so that is checked first.
    ASSERT_TRUE(WIFEXITED(r.status));
    EXPECT_EQ(WEXITSTATUS(r.status), 0);
    // Timestamp with milliseconds, a number, the level letter, then tag, function and source line
    // from the logging macro, and the message with its argument filled in.
    std::regex line(R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}\]\[\d+\]\[E\]\[package\]\[log_from_named_function\]\[\d+\]: unknown package module 5\n)");
    EXPECT_TRUE(std::regex_search(slurp(file), line)) << slurp(file);
    EXPECT_TRUE(std::regex_search(r.out, line)) << r.out;  // error reaches the console too
}

TEST_F(logger_test, sink_levels) {
    const fs::path file = m_dir / "q.txt";
    auto r = run_child([&] {
        auto* l = quil::logger::get_instance(file.string(), 0x100000, 1);
        QUIL_LOG(spdlog::level::trace, "t", "trace-line");
        QUIL_LOG(spdlog::level::debug, "t", "debug-line");
        QUIL_LOG(spdlog::level::info, "t", "info-line");
        QUIL_LOG(spdlog::level::warn, "t", "warn-line");
        l->flush();
        // flush only queues a request, so the child polls the file. The warn line was logged last;
        // once it is there, the earlier ones can be judged.
        return wait_for_text(file, "warn-line") ? 0 : 1;
    });
    ASSERT_EQ(WEXITSTATUS(r.status), 0);
    const std::string f = slurp(file);
    // Trace reaches neither place, debug and info reach only the file, and warn reaches both.
    EXPECT_EQ(f.find("trace-line"), std::string::npos);
    EXPECT_NE(f.find("debug-line"), std::string::npos);
    EXPECT_NE(f.find("info-line"), std::string::npos);
    EXPECT_NE(f.find("warn-line"), std::string::npos);
    EXPECT_EQ(r.out.find("trace-line"), std::string::npos);
    EXPECT_EQ(r.out.find("debug-line"), std::string::npos);
    EXPECT_EQ(r.out.find("info-line"), std::string::npos);
    EXPECT_NE(r.out.find("warn-line"), std::string::npos);
}

TEST_F(logger_test, first_call_decides) {
    const fs::path first = m_dir / "first.txt", second = m_dir / "second.txt";
    auto r = run_child([&] {
        auto* a = quil::logger::get_instance(first.string(), 0x100000, 1);
        // Another path, size and count must all be ignored: the same pointer comes back, and the
        // second file is not even created.
        auto* b = quil::logger::get_instance(second.string(), 10, 9);
        auto* c = quil::logger::get_instance();
        return (a == b && b == c) ? 0 : 1;
    });
    EXPECT_EQ(WEXITSTATUS(r.status), 0);
    EXPECT_TRUE(fs::exists(first));
    EXPECT_FALSE(fs::exists(second));
}

TEST_F(logger_test, rotates_by_size_and_count) {
    const fs::path file = m_dir / "rot.txt";
    auto r = run_child([&] {
        auto* l = quil::logger::get_instance(file.string(), 2048, 3);
        // The messages alone come to over 19,000 bytes, while the current file and three rotated
        // ones hold at most 4 * 2048 = 8192. Rotation therefore runs past the file count, and the
        // oldest lines have to be dropped.
        for (int i = 0; i < 400; ++i)
            QUIL_LOG(spdlog::level::info, "rot", "line number {} with some padding to fill the file", i);
        QUIL_LOG(spdlog::level::err, "rot", "last-line");
        l->flush();
        return wait_for_text(file, "last-line") ? 0 : 1;
    });
    ASSERT_EQ(WEXITSTATUS(r.status), 0);
    EXPECT_TRUE(fs::exists(m_dir / "rot.1.txt"));
    EXPECT_TRUE(fs::exists(m_dir / "rot.2.txt"));
    EXPECT_TRUE(fs::exists(m_dir / "rot.3.txt"));
    EXPECT_FALSE(fs::exists(m_dir / "rot.4.txt"));
    // Rotation happens before the write that would pass the limit, and every line here is far
    // shorter than 2048, so no file may exceed it.
    for (const char* name : {"rot.txt", "rot.1.txt", "rot.2.txt"})
        EXPECT_LE(fs::file_size(m_dir / name), 2048u) << name;
}

TEST_F(logger_test, unusable_path_falls_back_to_console) {
    // a regular file where the folder should be: the folder cannot be created
    std::ofstream(m_dir / "blocker") << "x";
    // mkdir on "blocker" answers EEXIST and is let through, then "blocker/sub" fails because its
    // parent is no folder. That is where the sink gives up.
    const fs::path file = m_dir / "blocker" / "sub" / "q.txt";
    auto r = run_child([&] {
        auto* l = quil::logger::get_instance(file.string(), 0x100000, 1);
        QUIL_LOG(spdlog::level::warn, "t", "still-on-console");
        QUIL_LOG(spdlog::level::warn, "t", "again");
        l->flush();
        // There is no file to poll here, so the pause gives the queued lines time to reach the
        // console before the child ends.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        return 0;
    });
    ASSERT_EQ(WEXITSTATUS(r.status), 0);
    const std::string marker = "file sink initialization failed: ";
    ASSERT_NE(r.err.find(marker), std::string::npos) << r.err;
    // The first and last match are the same position, so the warning appeared once although two
    // lines were logged.
    EXPECT_EQ(r.err.find(marker), r.err.rfind(marker));  // once
    EXPECT_NE(r.out.find("still-on-console"), std::string::npos) << r.out;
}

TEST_F(logger_test, takes_over_registered_logger) {
    const fs::path file = m_dir / "q.txt";
    auto r = run_child([&] {
        auto stream = std::make_shared<std::ostringstream>();
        // A logger already registered under this name must be adopted as it is, with its own level
        // and sink, and no log file may be made.
        auto mine = std::make_shared<spdlog::logger>("quil_logger",
                                                     std::make_shared<spdlog::sinks::ostream_sink_mt>(*stream));
        mine->set_level(spdlog::level::err);
        spdlog::register_logger(mine);
        auto* l = quil::logger::get_instance(file.string(), 0x100000, 1);
        if (l != mine.get() || l->level() != spdlog::level::err)
            return 1;
        QUIL_LOG(spdlog::level::err, "t", "into-my-sink");
        // This logger is a synchronous one, so the text is in the stream as soon as the log call
        // returns. Codes 1 and 2 tell a wrong logger from a missing line.
        return stream->str().find("[t][") != std::string::npos ? 0 : 2;
    });
    EXPECT_EQ(WEXITSTATUS(r.status), 0);
    EXPECT_FALSE(fs::exists(file));
}

TEST_F(logger_test, leaves_global_pool_alone) {
    const fs::path file = m_dir / "q.txt";
    auto r = run_child([&] {
        spdlog::init_thread_pool(16, 1);
        // Holding the shared pointer lets the later comparison prove that the global pool is still
        // the same object, not a new one set up in its place.
        auto before = spdlog::thread_pool();
        quil::logger::get_instance(file.string(), 0x100000, 1);
        return spdlog::thread_pool() == before ? 0 : 1;
    });
    EXPECT_EQ(WEXITSTATUS(r.status), 0);
}

TEST_F(logger_test, flush_every_and_stop) {
    const fs::path file = m_dir / "q.txt";
    auto r = run_child([&] {
        quil::logger::get_instance(file.string(), 0x100000, 1);
        quil::logger::flush_every(1);
        QUIL_LOG(spdlog::level::info, "t", "periodic-line");
        // info does not flush by itself; the periodic flusher brings it to disk
        if (!wait_for_text(file, "periodic-line"))
            return 1;
        // Stopping must return as well; a hang here would block the parent in waitpid.
        quil::logger::flush_every(0);
        return 0;
    });
    EXPECT_EQ(WEXITSTATUS(r.status), 0);
}

TEST_F(logger_test, flush_wait_writes_everything_before_exit) {
    const fs::path file = m_dir / "q.txt";
    auto r = run_child([&] {
        // 16 MiB is far more than 2001 short lines need, so no rotation can move the last line out
        // of the file that is checked.
        quil::logger::get_instance(file.string(), 0x1000000, 1);
        for (int i = 0; i < 2000; ++i) QUIL_LOG(spdlog::level::info, "t", "line {}", i);
        QUIL_LOG(spdlog::level::info, "t", "last-line");
        bool done = quil::logger::flush_wait(5000);
        _exit(done ? 0 : 1);  // no destructor, no exit-time flush
        // Not reached; it gives the lambda the int result that run_child expects.
        return 2;
    });
    EXPECT_EQ(WEXITSTATUS(r.status), 0);
    EXPECT_NE(slurp(file).find("last-line"), std::string::npos);
}

// Where the log file may go: only a folder of this user that no one else can write, and a file of
// this user that is no symbolic link. A refused place leaves the console alone, with one warning.
TEST_F(logger_test, log_file_only_in_a_place_of_this_user) {
    // Giving files to another user with chown takes root, so the test stops at once without it.
    ASSERT_EQ(geteuid(), 0u) << "the foreign-owner rows need root";
    const fs::path target = m_dir / "elsewhere.txt";
    struct row {
        const char* name;
        std::function<void(const fs::path& dir)> prepare;  // the folder the log file goes in
        const char* reason;                                // in the warning; null: accepted
    };
    const row rows[] = {
        {"a folder to be made", [](const fs::path&) {}, nullptr},
        {"a folder of another user",
         [](const fs::path& d) {
             fs::create_directory(d);
             // A failed ASSERT only leaves this lambda, not the test; it works here because the
             // lambda returns void.
             ASSERT_EQ(::chown(d.c_str(), 65534, 65534), 0);
             ::chmod(d.c_str(), 0777);
         },
         "belongs to user 65534"},
        {"a folder that is a symbolic link",
         [this](const fs::path& d) {
             // The link's target would be accepted by itself, being ours with mode 0700, so only
             // the link can be the cause of the refusal.
             fs::create_directory(m_dir / "real");
             ::chmod((m_dir / "real").c_str(), 0700);
             fs::create_directory_symlink(m_dir / "real", d);
         },
         "is a symbolic link"},
        {"a file that is a symbolic link",
         [&target](const fs::path& d) {
             fs::create_directory(d);
             ::chmod(d.c_str(), 0700);
             // The target has content of its own, and the end of the loop checks that no log line
             // was added to it through the link.
             std::ofstream(target) << "keep";
             fs::create_symlink(target, d / "q.txt");
         },
         "symbolic link"},
        {"a file of another user",
         [](const fs::path& d) {
             fs::create_directory(d);
             ::chmod(d.c_str(), 0700);
             std::ofstream(d / "q.txt") << "";
             ASSERT_EQ(::chown((d / "q.txt").c_str(), 65534, 65534), 0);
         },
         "belongs to user 65534"},
        {"a folder of ours that others can write",
         [](const fs::path& d) {
             // Ours, but 0777 without the sticky bit: others could rename or replace the log file.
             // The next row differs only in that bit and is accepted.
             fs::create_directory(d);
             ::chmod(d.c_str(), 0777);
         },
         "writable by other users"},
        {"a sticky folder open to all, as /tmp",
         [](const fs::path& d) {
             fs::create_directory(d);
             ::chmod(d.c_str(), 01777);
         },
         nullptr},
        {"a sticky folder of another user",
         [](const fs::path& d) {
             // The sticky bit alone is not enough; the folder must also belong to root or to this
             // user.
             fs::create_directory(d);
             ASSERT_EQ(::chown(d.c_str(), 65534, 65534), 0);
             ::chmod(d.c_str(), 01777);
         },
         "belongs to user 65534"},
        {"a folder of ours that the group can write",
         [](const fs::path& d) {
             // Mode 0730 gives others nothing and the group write access, so this row covers the
             // group bit by itself.
             fs::create_directory(d);
             ::chmod(d.c_str(), 0730);
         },
         "writable by other users"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        // Every row uses the same paths, so what the row before left behind has to go before this
        // one is prepared.
        fs::remove_all(m_dir / "logs");
        fs::remove_all(m_dir / "real");
        fs::remove(target);
        // "logs" is made here, but "quil" is left to the row; in the first row it stays missing
        // and the sink must make it.
        const fs::path dir = m_dir / "logs" / "quil", file = dir / "q.txt";
        fs::create_directory(m_dir / "logs");
        r.prepare(dir);
        auto res = run_child([&] {
            quil::logger::get_instance(file.string(), 0x100000, 1);
            QUIL_LOG(spdlog::level::warn, "t", "placed-line");
            return quil::logger::flush_wait(5000) ? 0 : 1;
        });
        ASSERT_EQ(WEXITSTATUS(res.status), 0);
        EXPECT_NE(res.out.find("placed-line"), std::string::npos) << "the console keeps every warning";
        const std::string marker = "file sink initialization failed: ";
        if (r.reason == nullptr) {
            EXPECT_EQ(res.err, "");
            struct stat st {};
            ASSERT_EQ(::stat(dir.c_str(), &st), 0);
            // Of the accepted rows, only the one whose folder the sink made has no sticky bit, so
            // the 0700 check applies to that one alone.
            if ((st.st_mode & S_ISVTX) == 0) {
                EXPECT_EQ(st.st_mode & 0777, 0700u) << "the folder made";
            }
            ASSERT_EQ(::stat(file.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 0777, 0600u);
            EXPECT_NE(slurp(file).find("placed-line"), std::string::npos);
            continue;
        }
        EXPECT_NE(res.err.find(marker), std::string::npos) << res.err;
        EXPECT_EQ(res.err.find(marker), res.err.rfind(marker)) << "one warning";
        EXPECT_NE(res.err.find(r.reason), std::string::npos) << res.err;
        // Reading follows links and gives an empty string for a missing file, so this check holds
        // for all refused rows.
        EXPECT_EQ(slurp(file).find("placed-line"), std::string::npos) << "written through a refused place";
        EXPECT_EQ(slurp(target).find("placed-line"), std::string::npos) << "written through a link";
    }
}

// The logger outlives everything that may log: a static built before it logs from its destructor
// at exit, and a thread logs on through the exit; the process ends with its own status.
struct logs_at_exit {
    // Runs during exit. The wait matters because the process ends soon after, and the parent looks
    // for this line in the file.
    ~logs_at_exit() {
        QUIL_LOG(spdlog::level::info, "t", "from-a-destructor");
        quil::logger::flush_wait(5000);
    }
};

TEST_F(logger_test, usable_while_the_process_exits) {
    const fs::path file = m_dir / "q.txt";
    auto r = run_child([&] {
        // Static objects are destroyed in reverse order of construction, so this destructor runs
        // after those of any static built later, the logger's included if it had one to run.
        static logs_at_exit late;  // built before the logger: destroyed after it would have been
        quil::logger::get_instance(file.string(), 0x100000, 1);
        // The detached thread is never joined, so it can be in the middle of a log call at any
        // point of the exit.
        std::thread([] {
            for (;;) {
                QUIL_LOG(spdlog::level::info, "t", "from-a-thread");
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }).detach();
        QUIL_LOG(spdlog::level::info, "t", "before-exit");
        // exit runs the static destructors and flushes stdio itself; control does not come back to
        // run_child's own _exit.
        std::exit(3);
        return 0;
    });
    // A crash during exit would show up as a signal here, and not as the status 3 that the child
    // asked for.
    ASSERT_TRUE(WIFEXITED(r.status)) << "ended by signal " << WTERMSIG(r.status);
    EXPECT_EQ(WEXITSTATUS(r.status), 3);
    EXPECT_EQ(r.err, "");
    const std::string text = slurp(file);
    EXPECT_NE(text.find("before-exit"), std::string::npos);
    EXPECT_NE(text.find("from-a-destructor"), std::string::npos);
}
