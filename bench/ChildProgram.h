// A program on two pipes, for the benchmarks that measure kivo-mcp as an AI
// app meets it: we write its standard input and read its output a line at a
// time.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace vx::bench {

// The two lines that open an MCP session, each ending in its line feed.
inline constexpr char kInitialize[] =
    "{\"jsonrpc\":\"2.0\",\"id\":0,\"method\":\"initialize\",\"params\":{\"protocolVersion\":\"2025-06-18\","
    "\"capabilities\":{},\"clientInfo\":{\"name\":\"bench\",\"version\":\"1\"}}}\n";
inline constexpr char kInitialized[] = "{\"jsonrpc\":\"2.0\",\"method\":\"notifications/initialized\"}\n";

struct ChildProgram {
    pid_t pid = -1;
    int in = -1;
    int out = -1;
    std::string pending;  // read past the last answer line
    std::string last;     // the last answer line

    bool start(const std::vector<std::string>& args) {
        int toChild[2], fromChild[2];
        if (pipe2(toChild, O_CLOEXEC) != 0 || pipe2(fromChild, O_CLOEXEC) != 0) return false;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
        posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        std::vector<char*> argv;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        int failed = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(toChild[0]);
        close(fromChild[1]);
        in = toChild[1];
        out = fromChild[0];
        return failed == 0;
    }

    bool send(const char* line, size_t length) {
        while (length > 0) {
            ssize_t n = write(in, line, length);
            if (n <= 0) return false;
            line += n;
            length -= size_t(n);
        }
        return true;
    }
    bool send(const std::string& line) { return send(line.data(), line.size()); }

    // One answer line, kept in `last`; false at the end of output.
    bool answer() {
        char buffer[65536];
        for (;;) {
            size_t end = pending.find('\n');
            if (end != std::string::npos) {
                last.assign(pending, 0, end);
                pending.erase(0, end + 1);
                return true;
            }
            ssize_t n = read(out, buffer, sizeof buffer);
            if (n <= 0) return false;
            pending.append(buffer, size_t(n));
        }
    }

    // The program's resident memory in KB; -1 when it can't be read.
    long residentKb() const {
        std::string path = "/proc/" + std::to_string(pid) + "/status";
        FILE* f = std::fopen(path.c_str(), "r");
        if (!f) return -1;
        char line[256];
        long kb = -1;
        while (std::fgets(line, sizeof line, f))
            if (std::strncmp(line, "VmRSS:", 6) == 0) kb = std::strtol(line + 6, nullptr, 10);
        std::fclose(f);
        return kb;
    }

    void finish() {
        if (in >= 0) close(in);
        if (out >= 0) close(out);
        int status = 0;
        if (pid > 0) waitpid(pid, &status, 0);
        in = out = pid = -1;
    }
};

}  // namespace vx::bench
