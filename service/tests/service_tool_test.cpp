// The service tool as users run it: the built binary against the stand-in
// service manager and its demo services.
#include <gtest/gtest.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tool_runner.h"

namespace {

const char kUsage[] =
    "Usage: service [-h|-?]\n"
    "       service list\n"
    "       service check SERVICE\n"
    "       service call SERVICE CODE [i32 INT | s16 STR] ...\n"
    "Options:\n"
    "   i32: Write the integer INT into the send parcel.\n"
    "   s16: Write the UTF-16 string STR into the send parcel.\n";

const char kEchoToken[] = "  token \"kestrel.demo.IEcho\"\n";
// The log line of the descriptor query, 0x5F4E5446 in decimal.
const char kEchoQueried[] = "transact demo.echo code 1598968902 flags 0 items 0 status 0\n";

std::string result_dump(const std::vector<std::string> &items) {
    std::string text = "Result: Parcel(" + std::to_string(items.size()) + " items) {\n";
    for (const std::string &item : items) {
        text += item;
    }
    return text + "}\n";
}

std::string join(const std::vector<std::string> &words) {
    std::string text;
    for (const std::string &w : words) {
        text += "[" + w + "]";
    }
    return text;
}

class ServiceToolTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(runner_.start_manager({"--demo"})); }

    ToolRunner runner_;
};

TEST_F(ServiceToolTest, UsageForOptionsAndEmptyCommandLine) {
    struct Case {
        std::vector<std::string> args;
        bool getopt_complains;
    };
    const Case cases[] = {
        {{}, false},
        {{"-h"}, false},
        {{"-?"}, false},
        {{"-x"}, true},
        {{"-h", "list"}, false},
        {{"-?", "call", "demo.echo", "1"}, false},
        {{"-x", "check", "demo.echo"}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(join(c.args));
        const ToolRun run = runner_.run_service(c.args);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out, kUsage);
        EXPECT_EQ(run.err.empty(), !c.getopt_complains) << run.err;
    }
    EXPECT_EQ(runner_.take_manager_log(), "");  // no command ran
}

TEST_F(ServiceToolTest, ListShowsIndexNameAndDescriptorInAsciiForm) {
    const char kExpected[] =
        "Found 3 services:\n"
        "0\tdemo.echo: [kestrel.demo.IEcho]\n"
        "1\tdemo.caff: [kestrel.demo.ICaff]\n"
        "2\tdemo.silent: []\n";
    // Words after "list" are ignored, option-like ones too.
    const std::vector<std::string> cases[] = {{"list"}, {"list", "extra", "-h"}};
    for (const std::vector<std::string> &args : cases) {
        SCOPED_TRACE(join(args));
        const ToolRun run = runner_.run_service(args);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out, kExpected);
        EXPECT_EQ(run.err, "");
    }
}

TEST(ServiceToolListTest, ListsWhatTheManagerHolds) {
    struct Case {
        std::vector<std::string> manager_args;
        const char *expected;
    };
    const Case cases[] = {
        {{}, "Found 0 services:\n"},
        // A first unit of 128 or above has no earlier character: '?'.
        {{"--echo",
          "\xC3\xA9"
          "clair",
          "--silent", "x\xC3\xA9\xC3\xA9"},
         "Found 2 services:\n0\t?clair: [kestrel.demo.IEcho]\n1\txxx: []\n"},
        // Listed, but the lookup finds no binder.
        {{"--unreachable", "gone", "--echo", "e"},
         "Found 2 services:\n0\tgone: []\n1\te: [kestrel.demo.IEcho]\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(join(c.manager_args));
        ToolRunner runner;
        ASSERT_TRUE(runner.start_manager(c.manager_args));
        const ToolRun run = runner.run_service({"list"});
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out, c.expected);
    }
}

TEST_F(ServiceToolTest, CheckFoundAndNotFound) {
    struct Case {
        std::vector<std::string> args;
        const char *expected;
    };
    const Case cases[] = {
        {{"check", "demo.echo"}, "Service demo.echo: found\n"},
        {{"check", "demo.caf\xC3\xA9"}, "Service demo.caf\xC3\xA9: found\n"},
        {{"check", "demo.silent"}, "Service demo.silent: found\n"},
        {{"check", "demo.echo", "ignored", "words"}, "Service demo.echo: found\n"},
        {{"check", "nope"}, "Service nope: not found\n"},
        {{"check", "Demo.echo"}, "Service Demo.echo: not found\n"},
        {{"check", ""}, "Service : not found\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(join(c.args));
        const ToolRun run = runner_.run_service(c.args);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out, c.expected);
        EXPECT_EQ(run.err, "");
    }
}

// The echo service replies with the request parcel, so the dump is exactly
// what it received; the manager's log shows the code.
TEST_F(ServiceToolTest, CallSendsTheItemsInCommandLineOrder) {
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> items;  // after the token
        const char *log;                 // the call's line in the manager log
    };
    const std::string twenty_categories = "categories=a,b,c,d,e,f,g,h,i,j,k,l,m,n,o,p,q,r,s,t";
    const Case cases[] = {
        {{"call", "demo.echo", "1", "s16", "hello", "i32", "7", "null"},
         {"  s16 \"hello\"\n", "  i32 7\n", "  binder null\n"},
         "transact demo.echo code 1 flags 0 items 4 status 0\n"},
        {{"call", "demo.echo", "2", "intent", "action=A", "launchFlags=16", "extra=x"},
         {"  s16 \"A\"\n", "  i32 -1\n", "  i32 -1\n", "  i32 16\n", "  i32 -1\n", "  i32 0\n",
          "  i32 -1\n"},
         "transact demo.echo code 2 flags 0 items 8 status 0\n"},
        // data=a=b gives "a"; leading "=" are skipped; a key alone is null, and
        // launchFlags alone is 0.
        {{"call", "demo.echo", "3", "intent", "data=a=b", "==type==t", "component", "launchFlags="},
         {"  i32 -1\n", "  s16 \"a\"\n", "  s16 \"t\"\n", "  i32 0\n", "  i32 -1\n", "  i32 0\n",
          "  i32 -1\n"},
         "transact demo.echo code 3 flags 0 items 8 status 0\n"},
        // The last value of a key wins, also when it has none.
        {{"call", "demo.echo", "4", "intent", "action=first", "action=second", "launchFlags=3",
          "type=t", "type", "launchFlags"},
         {"  s16 \"second\"\n", "  i32 -1\n", "  i32 -1\n", "  i32 0\n", "  i32 -1\n", "  i32 0\n",
          "  i32 -1\n"},
         "transact demo.echo code 4 flags 0 items 8 status 0\n"},
        // More than 16 categories: parsed, bounded, and not sent.
        {{"call", "demo.echo", "5", "intent", twenty_categories, "action=A", "categories"},
         {"  s16 \"A\"\n", "  i32 -1\n", "  i32 -1\n", "  i32 0\n", "  i32 -1\n", "  i32 0\n",
          "  i32 -1\n"},
         "transact demo.echo code 5 flags 0 items 8 status 0\n"},
        // Integers as atoi reads them; out of range saturates.
        {{"call", "demo.echo", "6", "i32", "-5", "i32", "abc", "i32", " +12x", "i32", "99999999999",
          "i32", "-99999999999"},
         {"  i32 -5\n", "  i32 0\n", "  i32 12\n", "  i32 2147483647\n", "  i32 -2147483648\n"},
         "transact demo.echo code 6 flags 0 items 6 status 0\n"},
        // The code is read with atoi as well.
        {{"call", "demo.echo", "7abc", "null"},
         {"  binder null\n"},
         "transact demo.echo code 7 flags 0 items 2 status 0\n"},
        {{"call", "demo.echo", "-1"},
         {},
         "transact demo.echo code 4294967295 flags 0 items 1 status 0\n"},
        // Ill-formed UTF-8 becomes U+FFFD.
        {{"call", "demo.echo", "8", "s16", "\xFF", "s16", "a\xC3", "s16", "\xE2\x82\xAC"},
         {"  s16 \"\xEF\xBF\xBD\"\n", "  s16 \"a\xEF\xBF\xBD\"\n", "  s16 \"\xE2\x82\xAC\"\n"},
         "transact demo.echo code 8 flags 0 items 4 status 0\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(join(c.args));
        runner_.take_manager_log();
        const ToolRun run = runner_.run_service(c.args);
        EXPECT_EQ(run.status, 0);
        std::vector<std::string> items = {kEchoToken};
        items.insert(items.end(), c.items.begin(), c.items.end());
        EXPECT_EQ(run.out, result_dump(items));
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(runner_.take_manager_log(), std::string(kEchoQueried) + c.log);
    }
}

TEST_F(ServiceToolTest, CallUsesTheServicesOwnDescriptorAsToken) {
    const ToolRun run = runner_.run_service({"call", "demo.caf\xC3\xA9", "9", "i32", "1"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, result_dump({"  token \"kestrel.demo.ICaf\xC3\xA9\"\n", "  i32 1\n"}));
}

// Every failure: its stream, text and status; argument errors still send
// the transaction with the items written so far.
TEST_F(ServiceToolTest, FailuresReportOnStandardErrorWithStatus) {
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out;
        std::string err;
        std::string log;
    };
    const std::string usage = kUsage;
    const Case cases[] = {
        {{"foo"}, 10, usage, "service: Unknown command foo\n", ""},
        {{"check"}, 10, usage, "service: No service specified for check\n", ""},
        {{"call"}, 10, usage, "service: No service specified for call\n", ""},
        {{"call", "demo.echo"}, 10, usage, "service: No code specified for call\n", ""},
        {{"call", "nope", "1"}, 10, "", "service: Service nope does not exist\n", ""},
        {{"call", "demo.silent", "1", "i32", "1"},
         10,
         "",
         "service: Service demo.silent does not exist\n",
         "transact demo.silent code 1598968902 flags 0 items 0 status -95\n"},
        {{"call", "demo.echo", "3", "i32"},
         10,
         result_dump({kEchoToken}) + usage,
         "service: no integer supplied for 'i32'\n",
         std::string(kEchoQueried) + "transact demo.echo code 3 flags 0 items 1 status 0\n"},
        {{"call", "demo.echo", "3", "i32", "1", "s16"},
         10,
         result_dump({kEchoToken, "  i32 1\n"}) + usage,
         "service: no string supplied for 's16'\n",
         std::string(kEchoQueried) + "transact demo.echo code 3 flags 0 items 2 status 0\n"},
        {{"call", "demo.echo", "3", "i32", "1", "bogus", "s16", "x"},
         10,
         result_dump({kEchoToken, "  i32 1\n"}) + usage,
         "service: unknown option bogus\n",
         std::string(kEchoQueried) + "transact demo.echo code 3 flags 0 items 2 status 0\n"},
        // A word without a key ends the intent and is read as an argument.
        {{"call", "demo.echo", "3", "intent", "action=A", "===", "i32", "5"},
         10,
         result_dump({kEchoToken, "  s16 \"A\"\n", "  i32 -1\n", "  i32 -1\n", "  i32 0\n",
                      "  i32 -1\n", "  i32 0\n", "  i32 -1\n"}) +
             usage,
         "service: unknown option ===\n",
         std::string(kEchoQueried) + "transact demo.echo code 3 flags 0 items 8 status 0\n"},
        {{"call", "demo.echo", "3", "intent", ""},
         10,
         result_dump({kEchoToken, "  i32 -1\n", "  i32 -1\n", "  i32 -1\n", "  i32 0\n",
                      "  i32 -1\n", "  i32 0\n", "  i32 -1\n"}) +
             usage,
         "service: unknown option \n",
         std::string(kEchoQueried) + "transact demo.echo code 3 flags 0 items 8 status 0\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(join(c.args));
        runner_.take_manager_log();
        const ToolRun run = runner_.run_service(c.args);
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.out, c.out);
        EXPECT_EQ(run.err, c.err);
        EXPECT_EQ(runner_.take_manager_log(), c.log);
    }
}

// Status 20 and nothing else, whatever the command line: the manager is
// looked for before the options are read.
TEST(ServiceToolNoManagerTest, ReportsMissingManager) {
    ToolRunner runner;
    // A socket that is bound but not listening refuses connections, as one
    // left behind by a killed manager does.
    const std::string stale = runner.socket_path();
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un addr;
    memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    ASSERT_LT(stale.size(), sizeof addr.sun_path);
    strcpy(addr.sun_path, stale.c_str());

    const std::vector<std::string> cases[] = {{}, {"-h"}, {"list"}, {"call", "demo.echo", "1"}};
    for (const bool socket_exists : {false, true}) {
        if (socket_exists) {
            ASSERT_EQ(bind(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof addr), 0);
        }
        for (const std::vector<std::string> &args : cases) {
            SCOPED_TRACE(join(args) + (socket_exists ? " stale socket" : " no socket"));
            const ToolRun run = runner.run_service(args);
            EXPECT_EQ(run.status, 20);
            EXPECT_EQ(run.out, "");
            EXPECT_EQ(run.err, "service: Unable to get default service manager!\n");
        }
    }
    close(fd);
}

TEST_F(ServiceToolTest, LongArgumentsAndManyGroups) {
    const std::string long_text(100000, 'x');
    ToolRun run = runner_.run_service({"call", "demo.echo", "1", "s16", long_text});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, result_dump({kEchoToken, "  s16 \"" + long_text + "\"\n"}));

    constexpr int kGroups = 3000;
    std::vector<std::string> args = {"call", "demo.echo", "1"};
    std::vector<std::string> items = {kEchoToken};
    for (int i = 0; i < kGroups; ++i) {
        args.push_back(i % 2 == 0 ? "i32" : "s16");
        args.push_back(std::to_string(i));
        items.push_back(i % 2 == 0 ? "  i32 " + std::to_string(i) + "\n"
                                   : "  s16 \"" + std::to_string(i) + "\"\n");
    }
    run = runner_.run_service(args);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, result_dump(items));
}

}  // namespace
