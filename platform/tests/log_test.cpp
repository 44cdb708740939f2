#include "log.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <unistd.h>

#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// Captures everything written to fd 2 while alive.
class StderrCapture {
  public:
    StderrCapture() {
        file_ = tmpfile();
        saved_ = dup(STDERR_FILENO);
        dup2(fileno(file_), STDERR_FILENO);
    }
    ~StderrCapture() {
        restore();
        fclose(file_);
    }
    std::string text() {
        restore();
        std::string out;
        rewind(file_);
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, file_)) > 0) {
            out.append(buf, n);
        }
        return out;
    }

  private:
    void restore() {
        if (saved_ >= 0) {
            dup2(saved_, STDERR_FILENO);
            close(saved_);
            saved_ = -1;
        }
    }
    FILE *file_;
    int saved_;
};

TEST(PlatformLog, FormatsOneLinePerCall) {
    struct Case {
        int priority;
        const char *tag;
        std::string message;  // already formatted
        std::string expected;
    };
    const Case cases[] = {
        {6, "Sensors_daemon", "Open error", "E/Sensors_daemon: Open error\n"},
        {3, "Tessel PowerHAL", "Opened x boostpulse interface\n",
         "D/Tessel PowerHAL: Opened x boostpulse interface\n"},
        {2, "t", "several newlines\n\n\n", "V/t: several newlines\n"},
        {7, "t", "", "F/t: \n"},
        {9, "t", "odd priority", "9/t: odd priority\n"},
        {-1, "t", "negative", "-1/t: negative\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.expected);
        StderrCapture capture;
        __android_log_print(c.priority, c.tag, "%s", c.message.c_str());
        EXPECT_EQ(capture.text(), c.expected);
    }
}

TEST(PlatformLog, ExpandsPrintfConversions) {
    StderrCapture capture;
    __android_log_print(6, "Sensors_daemon", "couldn't find '%s' input device", "sensors");
    __android_log_print(6, "Tessel PowerHAL", "Error writing to %s: %d\n", "/sys/x", -2);
    EXPECT_EQ(capture.text(),
              "E/Sensors_daemon: couldn't find 'sensors' input device\n"
              "E/Tessel PowerHAL: Error writing to /sys/x: -2\n");
}

TEST(PlatformLog, CutsOverlongMessageAndKeepsOneLine) {
    StderrCapture capture;
    const std::string huge(5000, 'x');
    __android_log_print(6, "tag", "%s", huge.c_str());
    const std::string out = capture.text();
    ASSERT_EQ(out.size(), 1023u);
    EXPECT_EQ(out.substr(0, 7), "E/tag: ");
    EXPECT_EQ(out.substr(out.size() - 4), "...\n");
    EXPECT_EQ(out.find('\n'), out.size() - 1);
}

TEST(PlatformLog, ConcurrentCallersNeverInterleave) {
    constexpr int kThreads = 8;
    constexpr int kLinesPerThread = 500;
    StderrCapture capture;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            const std::string body(200, static_cast<char>('a' + t));
            for (int i = 0; i < kLinesPerThread; ++i) {
                __android_log_print(6, "tag", "%d %s", t, body.c_str());
            }
        });
    }
    for (std::thread &th : threads) {
        th.join();
    }
    std::set<std::string> expected;
    for (int t = 0; t < kThreads; ++t) {
        expected.insert("E/tag: " + std::to_string(t) + " " +
                        std::string(200, static_cast<char>('a' + t)));
    }
    std::istringstream in(capture.text());
    std::string line;
    int count = 0;
    while (std::getline(in, line)) {
        ++count;
        EXPECT_EQ(expected.count(line), 1u) << line.substr(0, 40);
    }
    EXPECT_EQ(count, kThreads * kLinesPerThread);
}

}  // namespace
