// Plays the tools that make a runner's life hard; the first argument picks the act.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

void writeAll(int fd, const std::string &s)
{
    size_t done = 0;
    while (done < s.size()) {
        const ssize_t n = ::write(fd, s.data() + done, s.size() - done);
        if (n <= 0)
            std::exit(9);
        done += size_t(n);
    }
}

void pauseMs(int ms)
{
    ::usleep(useconds_t(ms) * 1000);
}

[[noreturn]] void sleepForever()
{
    for (;;)
        ::pause();
}

// stdout: lines of decimal numbers; stderr: the same numbers spelled with letters a-j and
// ended by ';'. The two alphabets are disjoint, so each stream can be told apart in a log
// that interleaves them at any point.
std::string outLine(int i)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "%07d\n", i);
    return buf;
}

std::string errLine(int i)
{
    std::string s = outLine(i);
    s.pop_back();
    for (char &c : s)
        c = char('a' + (c - '0'));
    return s + ';';
}

} // namespace

int main(int argc, char **argv)
{
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "flood") {
        // argv[2] lines per stream, written in interleaved blocks.
        const int lines = argc > 2 ? std::atoi(argv[2]) : 655360;
        for (int i = 0; i < lines; i += 512) {
            std::string out, err;
            for (int j = i; j < lines && j < i + 512; ++j) {
                out += outLine(j);
                err += errLine(j);
            }
            writeAll(1, out);
            writeAll(2, err);
        }
        return 0;
    }
    if (mode == "letters") {
        // argv[2]: the letter, argv[3]: how many, in lines of 100 on stdout.
        const char letter = argv[2][0];
        const int count = std::atoi(argv[3]);
        std::string line(100, letter);
        for (int i = 0; i < count / 100; ++i)
            writeAll(i % 2 ? 2 : 1, line);
        return 0;
    }
    if (mode == "split-chars") {
        // A euro sign and an emoji on stdout, a-umlaut and sharp s on stderr, one byte at a time, the
        // two streams taking turns, so that each character is split across reads.
        const std::string out = "x\xe2\x82\xacy\xf0\x9f\x98\x80z";
        const std::string err = "e\xc3\xa4\xc3\x9f";
        for (size_t i = 0; i < out.size() || i < err.size(); ++i) {
            if (i < out.size())
                writeAll(1, std::string(1, out[i]));
            pauseMs(10);
            if (i < err.size())
                writeAll(2, std::string(1, err[i]));
            pauseMs(10);
        }
        return 0;
    }
    if (mode == "invalid")  {
        writeAll(1, "ok\xff" "ok\xc3(end\xe2\x82");
        return 0;
    }
    if (mode == "exit-now")
        return 0;
    if (mode == "exit3") {
        writeAll(2, "failing\n");
        return 3;
    }
    if (mode == "ignore-term") {
        std::signal(SIGTERM, SIG_IGN);
        writeAll(1, "ready " + std::to_string(::getpid()) + "\n");
        sleepForever();
    }
    if (mode == "never-end") {
        writeAll(1, "ready " + std::to_string(::getpid()) + "\n");
        sleepForever();
    }
    if (mode == "tree") {
        // A child that ignores SIGTERM, and a parent that does not: both must go on Stop.
        const pid_t child = ::fork();
        if (child == 0) {
            std::signal(SIGTERM, SIG_IGN);
            sleepForever();
        }
        writeAll(1, "ready " + std::to_string(::getpid()) + " child " + std::to_string(child) + "\n");
        sleepForever();
    }
    if (mode == "leave-child") {
        // The parent exits at once; its child keeps stdout and stderr open and sleeps.
        const pid_t child = ::fork();
        if (child == 0)
            sleepForever();
        writeAll(1, "left " + std::to_string(child) + "\n");
        return 0;
    }
    std::fprintf(stderr, "usage: misbehaving_tool MODE\n");
    return 2;
}
