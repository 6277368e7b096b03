// corvane-networkquality against a resolver of the tests' own: in network and mount namespaces
// of their own (resolver/run-in-namespace.sh), /etc/resolv.conf names resolver/dns-server.py on
// 127.0.0.1 and the nginx test server goes by a name only that server knows. Whatever the resolver
// does, -M stays the run's limit.

#include "Subprocess.h"

#include <cstdio>
#include <filesystem>
#include <gtest/gtest.h>
#include <regex>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

constexpr const char* kName = "nq-load.corvane.test";

struct Outcome {
    nqtest::ProcessResult process;
    int exitCode = -1;
    double seconds = 0.0; // the tool's own run time
};

bool namespacesAllowed() {
    const auto r =
        nqtest::runProcess({"/usr/bin/unshare", "-n", "-m", "--propagation", "private", "true"}, 10s);
    return r.exitCode == 0;
}

Outcome runInNamespace(const std::vector<std::string>& resolverArgs,
                       const std::vector<std::string>& toolArgs) {
    char templ[] = "/tmp/corvane-nq-resolver-XXXXXX";
    const std::string dir = mkdtemp(templ) ? templ : "/tmp/corvane-nq-resolver";
    std::vector<std::string> argv{
        NQ_RESOLVER_SCRIPT, "--tool", NQ_TOOL_PATH, "--sink", NQ_SINK_PATH, "--server",
        NQ_SERVER_SCRIPT,   "--dir",  dir,          "--name", kName};
    argv.insert(argv.end(), resolverArgs.begin(), resolverArgs.end());
    argv.push_back("--");
    argv.insert(argv.end(), toolArgs.begin(), toolArgs.end());
    Outcome o;
    o.process = nqtest::runProcess(argv, 90s);
    std::smatch m;
    static const std::regex line(R"(nq-namespace: exit (\d+) after ([0-9.]+) s)");
    if (std::regex_search(o.process.out, m, line)) {
        o.exitCode = std::stoi(m[1]);
        o.seconds = std::stod(m[2]);
    }
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    return o;
}

TEST(NetworkQualityResolver, TheTimeLimitHoldsWhateverTheResolverDoes) {
    if (!namespacesAllowed()) {
        GTEST_SKIP() << "unshare -n -m is not permitted here (needs root or user namespaces)";
    }
    struct Case {
        std::string name;
        std::vector<std::string> resolver;
        std::string maxRuntime;
        double endsWithin;  // seconds
        int exitCode;       // -1: a result or a failure, so long as it ends in time
        std::string reason; // in the failure's one line
    };
    const std::vector<Case> cases{
        // The configuration comes by address; every lookup of the URLs' host is dropped.
        {"no lookup answered",
         {"--config-by-address", "--answer-first", "0"},
         "5",
         7.5,
         4,
         "name resolution"},
        // The configuration's lookups are answered, every later one dropped: the answer is reused.
        {"lookups dropped after the configuration's", {"--answer-first", "2"}, "5", 7.5, 0, ""},
        {"every answer 3 s late", {"--delay", "3"}, "8", 9.5, -1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome o = runInNamespace(c.resolver, {"-c", "-M", c.maxRuntime, "--interval-ms", "300"});
        ASSERT_FALSE(o.process.timedOut);
        ASSERT_GE(o.exitCode, 0) << o.process.out << o.process.err;
        EXPECT_LT(o.seconds, c.endsWithin) << o.process.err;
        if (c.exitCode >= 0) {
            EXPECT_EQ(o.exitCode, c.exitCode) << o.process.err;
        } else {
            EXPECT_TRUE(o.exitCode == 0 || o.exitCode == 4 || o.exitCode == 5) << o.exitCode << o.process.err;
        }
        if (!c.reason.empty()) {
            EXPECT_NE(o.process.err.find(c.reason), std::string::npos) << o.process.err;
        }
        if (o.exitCode == 0) {
            EXPECT_EQ(o.process.out.rfind("{", 0), 0u) << o.process.out;
        }
    }
}

} // namespace
