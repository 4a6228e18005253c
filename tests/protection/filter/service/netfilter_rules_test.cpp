// The packet rules: their text for both families, how they are installed and removed, the marks, and the
// system unit that runs the program.

#include "fakes/fake_process_runner.h"
#include "fakes/test_world.h"
#include "protection/filter/service/netfilter_rules.h"

#include <gmock/gmock.h>

#include <fstream>

namespace morvane {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

TEST(NetfilterRulesTest, RestoreTextQueuesTheUsersOpeningsAndRefusesQuic) {
    test::FakeProcessRunner runner;
    NetfilterRules rules(1000, 21000, runner);
    EXPECT_EQ(rules.chain(), "MORVANE-FILTER-1000");
    for (bool ipv6 : {false, true}) {
        std::string text = rules.restoreText(ipv6);
        EXPECT_THAT(text, HasSubstr("*filter\n:MORVANE-FILTER-1000 - [0:0]\n"));
        EXPECT_THAT(text, HasSubstr("-I OUTPUT -m owner --uid-owner 1000 -j MORVANE-FILTER-1000\n"));
        // The data of a connection not decided yet, or pending, goes to the queue whatever came before it;
        // one rule per TCP header length, and one for headers that are not read past.
        const auto tests = NetfilterRules::dataTests(ipv6);
        ASSERT_EQ(tests.size(), 12u);
        for (const char* mark : {"0x00000000", "0x30000000"}) {
            const std::string data = "-p tcp -m conntrack --ctdir ORIGINAL -m connmark --mark " + std::string(mark) + "/0x30000000 -m u32 --u32 ";
            for (const auto& test : tests)
                EXPECT_THAT(text, HasSubstr(data + "\"" + test + "\" -j NFQUEUE --queue-num 21000 --queue-bypass\n"));
        }
        // The SYN of a new connection, so that the program knows where its stream begins.
        EXPECT_THAT(text, HasSubstr("-p tcp --syn -m conntrack --ctdir ORIGINAL -m connmark --mark 0x00000000/0x30000000 -j NFQUEUE "
                                    "--queue-num 21000 --queue-bypass\n"));
        EXPECT_THAT(text, Not(HasSubstr("connbytes")));
        EXPECT_THAT(text, HasSubstr("-p tcp -m connmark --mark 0x20000000/0x30000000 -j REJECT --reject-with tcp-reset\n"));
        EXPECT_THAT(text, HasSubstr("-m connmark --mark 0x10000000/0x30000000 -j RETURN\n"));
        // A pending connection: marked on its connection, its packet let through; the rest of its data queued,
        // however many packets it takes, carrying the mark.
        EXPECT_THAT(text, HasSubstr("-m mark --mark 0x30000000/0x30000000 -j CONNMARK --save-mark --nfmask 0x30000000 --ctmask 0x30000000\n"));
        EXPECT_THAT(text, HasSubstr("-m mark --mark 0x30000000/0x30000000 -j RETURN\n"));
        EXPECT_THAT(text, HasSubstr("-p tcp -m conntrack --ctdir ORIGINAL -m connmark --mark 0x30000000/0x30000000 -j CONNMARK "
                                    "--restore-mark --nfmask 0x30000000 --ctmask 0x30000000\n"));
        EXPECT_LT(text.find("--mark 0x30000000/0x30000000 -j RETURN"), text.find("--restore-mark"));
        EXPECT_LT(text.find("--restore-mark"), text.find("-m u32"));
        EXPECT_THAT(text, HasSubstr(ipv6 ? "--dport 443 -j REJECT --reject-with icmp6-port-unreachable\n"
                                         : "--dport 443 -j REJECT --reject-with icmp-port-unreachable\n"));
        EXPECT_TRUE(text.ends_with("COMMIT\n"));
        // The marks are saved on the connection before the reset and the return that read them there.
        EXPECT_LT(text.find("--mark 0x20000000/0x30000000 -j CONNMARK --save-mark"), text.find("-j REJECT --reject-with tcp"));
        EXPECT_LT(text.find("--mark 0x10000000/0x30000000 -j CONNMARK --save-mark"), text.find("-j RETURN"));
        EXPECT_LT(text.find("-j RETURN"), text.find("-j NFQUEUE"));
    }
    // An IPv4 packet with the plain header and a TCP header of 32 bytes carries data from 53 bytes on; an
    // IPv6 one with a 20-byte TCP header from a payload of 21 bytes.
    EXPECT_EQ(NetfilterRules::dataTests(false)[3], "0>>24&0xF=5 && 32>>28=8 && 0&0xFFFF=53:0xFFFF");
    EXPECT_EQ(NetfilterRules::dataTests(true)[0], "4>>8&0xFF=6 && 52>>28=5 && 4>>16=21:0xFFFF");
    EXPECT_EQ(FilterMarks::apply(0xC0000005, FilterMarks::blocked), 0xE0000005u);
    EXPECT_EQ(FilterMarks::apply(0x30000001, FilterMarks::allowed), 0x10000001u);
    EXPECT_EQ(FilterMarks::apply(0x00000001, FilterMarks::pending), 0x30000001u);
    EXPECT_NE(NetfilterRules::defaultQueue(1000), NetfilterRules::defaultQueue(1001));
}

TEST(NetfilterRulesTest, InstallReplacesWhatAnEarlierRunLeft) {
    test::FakeProcessRunner runner;
    int leftJumps = 2;
    runner.setHandler([&](const ProcessRequest& r) {
        if (r.arguments.size() > 1 && r.arguments[1] == "-D")
            return leftJumps-- > 0 ? test::FakeProcessRunner::exited(0) : test::FakeProcessRunner::exited(1);
        return test::FakeProcessRunner::exited(0);
    });
    NetfilterRules rules(1000, 21000, runner);
    std::string error;
    ASSERT_TRUE(rules.install(error));
    std::vector<std::string> programs;
    for (const auto& r : runner.requests()) programs.push_back(r.program + (r.arguments.size() > 1 ? " " + r.arguments[1] : ""));
    EXPECT_EQ(programs, (std::vector<std::string>{
                            "/usr/sbin/iptables -D", "/usr/sbin/iptables -D", "/usr/sbin/iptables -D",
                            "/usr/sbin/iptables -F", "/usr/sbin/iptables -X", "/usr/sbin/ip6tables -D",
                            "/usr/sbin/ip6tables -F", "/usr/sbin/ip6tables -X",
                            "/usr/sbin/iptables-restore --noflush", "/usr/sbin/ip6tables-restore --noflush"}));
    EXPECT_EQ(runner.requests()[8].input, rules.restoreText(false));
    EXPECT_EQ(runner.requests()[9].input, rules.restoreText(true));
}

// A kernel without the u32 match refuses the rules that read header lengths: every packet of an undecided
// connection is queued instead, and the journal is told why.
TEST(NetfilterRulesTest, WithoutTheU32MatchEveryPacketOfAnUndecidedConnectionIsQueued) {
    test::FakeProcessRunner runner;
    runner.setHandler([](const ProcessRequest& r) {
        if (r.input && r.input->find("-m u32") != std::string::npos) {
            auto result = test::FakeProcessRunner::exited(2);
            result.errorOutput = "iptables-restore: line 10 failed\n";
            return result;
        }
        return test::FakeProcessRunner::exited(r.arguments.size() > 1 && r.arguments[1] == "-D" ? 1 : 0);
    });
    NetfilterRules rules(1000, 21000, runner);
    std::string error, note;
    ASSERT_TRUE(rules.install(error, &note));
    EXPECT_EQ(note, "the rules that queue only packets with data were refused (iptables-restore refused the rules: "
                    "iptables-restore: line 10 failed); every packet of an undecided or pending connection is queued instead");
    const auto requests = runner.requests();
    EXPECT_EQ(requests[requests.size() - 2].input, rules.restoreText(false, false));
    EXPECT_EQ(requests.back().input, rules.restoreText(true, false));
    for (const char* mark : {"0x00000000", "0x30000000"})
        EXPECT_THAT(rules.restoreText(false, false),
                    HasSubstr("-p tcp -m conntrack --ctdir ORIGINAL -m connmark --mark " + std::string(mark) + "/0x30000000 -j NFQUEUE"));
}

TEST(NetfilterRulesTest, ARefusalLeavesNothingBehind) {
    test::FakeProcessRunner runner;
    runner.setHandler([](const ProcessRequest& r) {
        if (r.program == "/usr/sbin/ip6tables-restore") {
            auto result = test::FakeProcessRunner::exited(2);
            result.errorOutput = "ip6tables-restore: line 6 failed\n";
            return result;
        }
        return test::FakeProcessRunner::exited(r.arguments.size() > 1 && r.arguments[1] == "-D" ? 1 : 0);
    });
    NetfilterRules rules(1000, 21000, runner);
    std::string error;
    EXPECT_FALSE(rules.install(error));
    EXPECT_EQ(error, "ip6tables-restore refused the rules: ip6tables-restore: line 6 failed");
    // The IPv4 rules that went in are taken out again.
    auto requests = runner.requests();
    ASSERT_GE(requests.size(), 3u);
    EXPECT_EQ(requests[requests.size() - 3].program, "/usr/sbin/ip6tables");
    EXPECT_EQ(requests.back().arguments, (std::vector<std::string>{"-w", "-X", "MORVANE-FILTER-1000"}));

    runner.setHandler([](const ProcessRequest&) { return test::FakeProcessRunner::notLaunched(); });
    EXPECT_FALSE(rules.install(error));
    EXPECT_EQ(error, "iptables-restore could not be run");
}

TEST(FilterUnitTest, SystemdAcceptsTheUnit) {
    if (::access("/usr/bin/systemd-analyze", X_OK) != 0) GTEST_SKIP() << "systemd-analyze is not installed";
    test::TestWorld world;
    // An instance of the template, as the application enables it for a user.
    const auto units = world.home() / "units";
    std::filesystem::create_directories(units);
    std::filesystem::copy_file(MORVANE_FILTER_UNIT, units / "morvane-filter@.service");
    std::string unit = test::readFile(MORVANE_FILTER_UNIT);
    EXPECT_THAT(unit, HasSubstr(std::string("ExecStart=") + MORVANE_FILTER_PROGRAM + " --uid %i\n"));
    for (const char* hardening : {"NoNewPrivileges=yes", "ProtectSystem=strict", "ProtectHome=read-only",
                                  "CapabilityBoundingSet=CAP_NET_ADMIN CAP_DAC_READ_SEARCH", "Restart=always",
                                  "StateDirectory=morvane-filter/%i", "StateDirectoryMode=0700", "RuntimeDirectory=morvane-filter/%i"})
        EXPECT_THAT(unit, HasSubstr(std::string(hardening) + "\n"));

    SystemProcessRunner runner;
    ProcessRequest request{"/usr/bin/systemd-analyze", {"verify", "morvane-filter@1000.service"}};
    request.environment["SYSTEMD_UNIT_PATH"] = units.string() + ":";
    request.environment["SYSTEMD_LOG_COLOR"] = "0";
    auto result = runner.run(request);
    EXPECT_TRUE(result.succeeded()) << result.output << result.errorOutput;
    EXPECT_EQ(result.output + result.errorOutput, "") << "every warning is a fault of the unit";
}

TEST(FilterNamespaceTest, ClosesCatalogueAndPersonalFlowsInANetworkNamespace) {
    SystemProcessRunner runner;
    ProcessRequest request{MORVANE_SOURCE_DIR "/tests/protection/filter/service/filter_namespace_check.sh",
                           {MORVANE_FILTER_PROGRAM}};
    request.deadline = 570;  // the sanitizers slow the program, and a loaded machine the clients: all but ctest's limit
    auto result = runner.run(request);
    if (result.exitStatus == 77) GTEST_SKIP() << result.output;
    EXPECT_TRUE(result.succeeded()) << result.output << result.errorOutput;
    EXPECT_THAT(result.output, Not(HasSubstr("FAIL")));
}

}  // namespace
}  // namespace morvane
