// The packet rules: their text for both families, how they are installed and removed, the marks, and the
// system unit that runs the program.

#include "fakes/fake_process_runner.h"
#include "fakes/test_world.h"
#include "protection/filter/service/netfilter_rules.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <ranges>

namespace morvane {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// The jumps of the user's id (the OUTPUT chain's rules that send packets to the chain) as iptables lists them.
std::string listing(const std::vector<std::string>& jumps) {
    std::string out = "-P OUTPUT ACCEPT\n-A OUTPUT -j OTHER-CHAIN\n-A OUTPUT -m owner --uid-owner 1000 -j MORVANE-FILTER-10001\n";
    for (const auto& jump : jumps) out += "-A OUTPUT " + jump + "\n";
    return out;
}

// Connection tracking as the rules see it: which generations were taken from the connections, among the
// other steps of an installation.
struct RecordedMarks : ConnectionMarks {
    std::vector<std::string>* steps;
    std::optional<std::size_t> answer = 0;
    explicit RecordedMarks(std::vector<std::string>* s) : steps(s) {}
    std::optional<std::size_t> clearGeneration(std::uint8_t generation, std::string& error) override {
        steps->push_back("clear " + std::to_string(generation));
        if (!answer) error = "Operation not permitted";
        return answer;
    }
};

TEST(NetfilterRulesTest, RestoreTextQueuesTheUsersOpeningsAndRefusesQuic) {
    test::FakeProcessRunner runner;
    NetfilterRules rules(1000, 21000, runner);
    EXPECT_EQ(rules.chain(), "MORVANE-FILTER-1000");
    ASSERT_EQ(rules.generation(), 1);
    for (bool ipv6 : {false, true}) {
        std::string text = rules.restoreText(ipv6);
        // Restored with --noflush, the chain's declaration empties it: the new rules replace the old in one step.
        EXPECT_THAT(text, HasSubstr("*filter\n:MORVANE-FILTER-1000 - [0:0]\n"));
        // The user's sockets, and those of a closed socket whose connection the rules marked (a reset the
        // rules send has no owner either, but goes the other way).
        EXPECT_THAT(text, HasSubstr("-I OUTPUT -m owner --uid-owner 1000 -j MORVANE-FILTER-1000\n"));
        EXPECT_THAT(text, HasSubstr("-I OUTPUT -p tcp -m owner ! --socket-exists -m conntrack --ctdir ORIGINAL -m connmark "
                                    "! --mark 0x0/0x30000000 -j MORVANE-FILTER-1000\n"));
        EXPECT_THAT(rules.restoreText(ipv6, true, rules.jumps()), Not(HasSubstr("OUTPUT"))) << "the jumps in place already";
        // The data of every connection these rules did not decide goes to the queue whatever came before it;
        // one rule per TCP header length, and one for headers that are not read past.
        const auto tests = NetfilterRules::dataTests(ipv6);
        ASSERT_EQ(tests.size(), 12u);
        for (const auto& test : tests)
            EXPECT_THAT(text, HasSubstr("-p tcp -m conntrack --ctdir ORIGINAL -m u32 --u32 \"" + test + "\" -j NFQUEUE --queue-num 21000\n"));
        // Without bypass: with nobody on the queue, its packets wait (are dropped and sent again), never pass.
        EXPECT_THAT(text, Not(HasSubstr("bypass")));
        // The SYN of a new connection, so that the program knows where its stream begins.
        EXPECT_THAT(text, HasSubstr("-p tcp --syn -m conntrack --ctdir ORIGINAL -m connmark --mark 0x00000000/0x3ff00000 -j NFQUEUE "
                                    "--queue-num 21000\n"));
        // Any other packet of a connection of the user's that no rules marked marks it pending of no
        // generation: the user's, even once its socket is closed, and matched by no generation's rules.
        EXPECT_THAT(text, HasSubstr("-p tcp -m conntrack --ctdir ORIGINAL ! --syn -m connmark --mark 0x00000000/0x3ff00000 "
                                    "-j CONNMARK --set-xmark 0x30000000/0x3ff00000\n"));
        EXPECT_THAT(text, Not(HasSubstr("connbytes")));
        // Blocked stays blocked whatever the generation; allowed and pending hold for this generation only.
        EXPECT_THAT(text, HasSubstr("-p tcp -m connmark --mark 0x20000000/0x30000000 -j REJECT --reject-with tcp-reset\n"));
        EXPECT_THAT(text, HasSubstr("-m connmark --mark 0x10100000/0x3ff00000 -j RETURN\n"));
        // A pending connection: marked on its connection, its packet let through; the rest of its data queued,
        // however many packets it takes, carrying the mark.
        EXPECT_THAT(text, HasSubstr("-m mark --mark 0x30100000/0x3ff00000 -j CONNMARK --save-mark --nfmask 0x3ff00000 --ctmask 0x3ff00000\n"));
        EXPECT_THAT(text, HasSubstr("-m mark --mark 0x30100000/0x3ff00000 -j RETURN\n"));
        EXPECT_THAT(text, HasSubstr("-p tcp -m conntrack --ctdir ORIGINAL -m connmark --mark 0x30100000/0x3ff00000 -j CONNMARK "
                                    "--restore-mark --nfmask 0x3ff00000 --ctmask 0x3ff00000\n"));
        EXPECT_LT(text.find("--mark 0x30100000/0x3ff00000 -j RETURN"), text.find("--set-xmark"));
        EXPECT_LT(text.find("--set-xmark"), text.find("--syn -m conntrack"));
        EXPECT_LT(text.find("--mark 0x30100000/0x3ff00000 -j RETURN"), text.find("--restore-mark"));
        EXPECT_LT(text.find("--restore-mark"), text.find("-m u32"));
        EXPECT_THAT(text, HasSubstr(ipv6 ? "--dport 443 -j REJECT --reject-with icmp6-port-unreachable\n"
                                         : "--dport 443 -j REJECT --reject-with icmp-port-unreachable\n"));
        EXPECT_TRUE(text.ends_with("COMMIT\n"));
        // The marks are saved on the connection before the reset and the return that read them there.
        EXPECT_LT(text.find("--mark 0x20000000/0x30000000 -j CONNMARK --save-mark"), text.find("-j REJECT --reject-with tcp"));
        EXPECT_LT(text.find("--mark 0x10100000/0x3ff00000 -j CONNMARK --save-mark"), text.find("-j RETURN"));
        EXPECT_LT(text.find("-j RETURN"), text.find("-j NFQUEUE"));
    }
    // An IPv4 packet with the plain header and a TCP header of 32 bytes carries data from 53 bytes on; an
    // IPv6 one with a 20-byte TCP header from a payload of 21 bytes.
    EXPECT_EQ(NetfilterRules::dataTests(false)[3], "0>>24&0xF=5 && 32>>28=8 && 0&0xFFFF=53:0xFFFF");
    EXPECT_EQ(NetfilterRules::dataTests(true)[0], "4>>8&0xFF=6 && 52>>28=5 && 4>>16=21:0xFFFF");
    EXPECT_EQ(FilterMarks::apply(0xC0000005, FilterMarks::of(FilterMarks::blocked, 1)), 0xE0100005u);
    EXPECT_EQ(FilterMarks::apply(0x3ff00001, FilterMarks::of(FilterMarks::allowed, 255)), 0x1ff00001u);
    EXPECT_EQ(FilterMarks::apply(0x00000001, FilterMarks::of(FilterMarks::pending, 2)), 0x30200001u);
    EXPECT_NE(NetfilterRules::defaultQueue(1000), NetfilterRules::defaultQueue(1001));
}

// The sockets of the user's subordinate ids go to the chain too; when the ranges change, the jumps in place
// (an earlier version's, a killed run's twice over) are replaced in the same step as the chain's rules, in
// the order of jumps().
TEST(NetfilterRulesTest, SubordinateIdsJumpToTheChainAndReplaceTheJumpsInPlace) {
    test::FakeProcessRunner runner;
    NetfilterRules rules(1000, 21000, runner);
    const auto own = rules.jumps();
    ASSERT_EQ(own.size(), 2u);
    rules.setSubordinateIds({{100000, 165535}, {7, 7}});
    const auto jumps = rules.jumps();
    EXPECT_EQ(jumps, (std::vector<std::string>{own[0], "-m owner --uid-owner 100000-165535 -j MORVANE-FILTER-1000",
                                               "-m owner --uid-owner 7 -j MORVANE-FILTER-1000", own[1]}));
    const std::vector<std::string> present{own[0], own[0]};
    const std::string text = rules.restoreText(false, true, present);
    const std::size_t deleted = text.find("-D OUTPUT " + own[0] + "\n");
    ASSERT_NE(deleted, std::string::npos);
    EXPECT_NE(text.find("-D OUTPUT " + own[0] + "\n", deleted + 1), std::string::npos) << "each jump listed is taken out";
    std::vector<std::size_t> inserted;
    for (const auto& jump : jumps) inserted.push_back(text.find("-I OUTPUT " + jump + "\n"));
    EXPECT_TRUE(std::ranges::none_of(inserted, [](std::size_t at) { return at == std::string::npos; }));
    EXPECT_TRUE(std::ranges::is_sorted(inserted, std::greater<>())) << "inserted last first, so that they stand in order";
    EXPECT_LT(text.find("-A MORVANE-FILTER-1000"), deleted) << "the chain is filled in the same step";
}

// The ranges /etc/subuid gives a user, by name or by number; other users' and lines that are no range are
// passed over.
TEST(NetfilterRulesTest, SubordinateRangesAreReadByNameAndId) {
    const std::string text =
        "alice:100000:65536\n1000:300000:10\nbob:165536:65536\nalice:5:0\nalice:x:1\nalice:4294967290:10\n"
        "alice:4294967200:95\nmalformed\n:1:1\nalice:7:1\nalice:8:1:9\n10000:400000:1\n";
    EXPECT_EQ(subordinateRanges(text, "alice", 1000),
              (std::vector<UidRange>{{100000, 165535}, {300000, 300009}, {4294967200u, 4294967294u}, {7, 7}}));
    EXPECT_EQ(subordinateRanges(text, "", 1000), (std::vector<UidRange>{{300000, 300009}})) << "a user without a name";
    EXPECT_TRUE(subordinateRanges("", "alice", 1000).empty());
    EXPECT_EQ(readSubordinateRanges(1000, "/nonexistent/subuid"), std::vector<UidRange>{}) << "no file: no ranges";
    EXPECT_EQ(readSubordinateRanges(1000, "/"), std::nullopt) << "unreadable: the ranges known stand";
}

// The rules go in by one restore per family that replaces the chain's rules, never removing them first;
// each installation takes the generation after the one in place, so that connections decided under the
// rules before are judged again, and takes it first from every connection that still carries it.
TEST(NetfilterRulesTest, InstallReplacesTheRulesInPlaceWithANewGeneration) {
    test::FakeProcessRunner runner;
    std::vector<std::string> steps;
    RecordedMarks marks(&steps);
    std::vector<std::string> inPlace;
    runner.setHandler([&](const ProcessRequest& r) {
        auto result = test::FakeProcessRunner::exited(0);
        steps.push_back(r.program.substr(r.program.rfind('/') + 1) + (r.arguments.size() > 1 ? " " + r.arguments[1] : ""));
        if (r.arguments.size() > 2 && r.arguments[1] == "-S" && r.arguments[2] == "OUTPUT") result.output = listing(inPlace);
        else if (r.arguments.size() > 1 && r.arguments[1] == "-S")
            result.output = "-N MORVANE-FILTER-1000\n-A MORVANE-FILTER-1000 -m connmark --mark 0x20000000/0x30000000 -j RETURN\n"
                            "-A MORVANE-FILTER-1000 -m connmark --mark 0x10700000/0x3ff00000 -j RETURN\n";
        return result;
    });
    NetfilterRules rules(1000, 21000, runner, &marks);
    inPlace = rules.jumps();
    rules.renew();
    EXPECT_EQ(rules.nextGeneration(), 8) << "the one after the generation of the rules in place";
    EXPECT_EQ(rules.generation(), 7) << "packets are marked for the rules in place until the new ones are";
    auto done = rules.install();
    ASSERT_TRUE(done.ok);
    EXPECT_EQ(done.cleared, 0u);
    EXPECT_EQ(rules.generation(), 8);
    EXPECT_EQ(steps, (std::vector<std::string>{"iptables -S", "clear 8", "iptables -S", "iptables-restore --noflush",
                                               "ip6tables -S", "ip6tables-restore --noflush"}));
    EXPECT_EQ(runner.requests()[2].input, rules.restoreText(false, true, rules.jumps()));
    EXPECT_EQ(runner.requests()[4].input, rules.restoreText(true, true, rules.jumps()));
    EXPECT_EQ(rules.mark(FilterMarks::allowed), 0x10800000u);

    // Installed again for new jumps, the generation stays and is not taken from anyone; renewed, the next
    // is, and a failure to reach connection tracking is said without keeping the rules out.
    steps.clear();
    rules.setSubordinateIds({{100000, 165535}});
    ASSERT_TRUE(rules.install().ok);
    EXPECT_EQ(rules.generation(), 8);
    EXPECT_EQ(std::ranges::count_if(steps, [](const std::string& s) { return s.starts_with("clear"); }), 0);
    EXPECT_THAT(runner.requests().back().input.value_or(""), HasSubstr("-I OUTPUT -m owner --uid-owner 100000-165535"));
    marks.answer.reset();
    rules.renew();
    done = rules.install();
    EXPECT_TRUE(done.ok);
    EXPECT_EQ(done.clearProblem, "Operation not permitted");
    EXPECT_EQ(rules.generation(), 9);
    for (int i = 0; i < 246; ++i) rules.renew();
    EXPECT_EQ(rules.nextGeneration(), 255);
    rules.renew();
    EXPECT_EQ(rules.nextGeneration(), 1) << "0 is no generation";

    // Taken out, only the jumps go (every one listed, in one step per family): the chain stays with its
    // generation for the next run. Should the step be refused, they go one by one.
    inPlace = {rules.jumps()[0], rules.jumps()[0]};
    const std::size_t before = runner.requests().size();
    rules.remove();
    auto removal = runner.requests() | std::views::drop(before);
    std::vector<ProcessRequest> requests(removal.begin(), removal.end());
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[1].input, "*filter\n-D OUTPUT " + inPlace[0] + "\n-D OUTPUT " + inPlace[0] + "\nCOMMIT\n");
    runner.setHandler([&](const ProcessRequest& r) {
        if (r.input) return test::FakeProcessRunner::exited(1);
        return test::FakeProcessRunner::exited(0, r.arguments[1] == "-S" ? listing({rules.jumps()[0]}) : "");
    });
    const std::size_t refused = runner.requests().size();
    rules.remove();
    std::vector<std::string> programs;
    for (const auto& r : runner.requests() | std::views::drop(refused)) programs.push_back(r.program + " " + r.arguments[1]);
    EXPECT_EQ(programs, (std::vector<std::string>{"/usr/sbin/iptables -S", "/usr/sbin/iptables-restore --noflush",
                                                  "/usr/sbin/iptables -D", "/usr/sbin/ip6tables -S",
                                                  "/usr/sbin/ip6tables-restore --noflush", "/usr/sbin/ip6tables -D"}));
    EXPECT_EQ(runner.requests().back().arguments,
              (std::vector<std::string>{"-w", "-D", "OUTPUT", "-m", "owner", "--uid-owner", "1000", "-j", "MORVANE-FILTER-1000"}));

    EXPECT_EQ(NetfilterRules::generationOf("-N MORVANE-FILTER-1\n"), 0);
    EXPECT_EQ(NetfilterRules::generationOf("-A MORVANE-FILTER-1 -m connmark --mark 0x1ff00000/0x3ff00000 -j RETURN\n"), 255);
}

// A kernel without the u32 match refuses the rules that read header lengths: every packet of a connection
// not decided by the rules is queued instead, and the journal is told why.
TEST(NetfilterRulesTest, WithoutTheU32MatchEveryPacketOfAnUndecidedConnectionIsQueued) {
    test::FakeProcessRunner runner;
    runner.setHandler([](const ProcessRequest& r) {
        if (r.input && r.input->find("-m u32") != std::string::npos) {
            auto result = test::FakeProcessRunner::exited(2);
            result.errorOutput = "iptables-restore: line 10 failed\n";
            return result;
        }
        return test::FakeProcessRunner::exited(r.arguments.size() > 1 && r.arguments[1] == "-S" ? 1 : 0);
    });
    NetfilterRules rules(1000, 21000, runner);
    const auto done = rules.install();
    ASSERT_TRUE(done.ok);
    EXPECT_EQ(done.note, "the rules that queue only packets with data were refused (iptables-restore refused the rules: "
                         "iptables-restore: line 10 failed); every packet of a connection not decided by them is queued instead");
    const auto requests = runner.requests();
    EXPECT_EQ(requests[requests.size() - 3].input, rules.restoreText(false, false));
    EXPECT_EQ(requests.back().input, rules.restoreText(true, false));
    EXPECT_THAT(rules.restoreText(false, false), HasSubstr("-p tcp -m conntrack --ctdir ORIGINAL -j NFQUEUE --queue-num 21000\n"));
}

// A refusal takes nothing away: the rules in place, of the family that took the new ones or the one before,
// stay until an installation succeeds.
TEST(NetfilterRulesTest, ARefusalLeavesTheRulesInPlace) {
    test::FakeProcessRunner runner;
    runner.setHandler([](const ProcessRequest& r) {
        if (r.program == "/usr/sbin/ip6tables-restore") {
            auto result = test::FakeProcessRunner::exited(2);
            result.errorOutput = "ip6tables-restore: line 6 failed\n";
            return result;
        }
        return test::FakeProcessRunner::exited(r.arguments.size() > 1 && r.arguments[1] == "-S" ? 1 : 0);
    });
    NetfilterRules rules(1000, 21000, runner);
    const auto before = rules.generation();
    auto done = rules.install();
    EXPECT_FALSE(done.ok);
    EXPECT_EQ(done.error, "ip6tables-restore refused the rules: ip6tables-restore: line 6 failed");
    EXPECT_EQ(rules.generation(), before) << "packets are still marked for the rules in place";
    for (const auto& r : runner.requests())
        EXPECT_TRUE(r.arguments.size() < 2 || (r.arguments[1] != "-D" && r.arguments[1] != "-F" && r.arguments[1] != "-X"))
            << r.program << " " << r.arguments[1];

    runner.setHandler([](const ProcessRequest&) { return test::FakeProcessRunner::notLaunched(); });
    done = rules.install();
    EXPECT_FALSE(done.ok);
    EXPECT_EQ(done.error, "iptables-restore could not be run");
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

// One part of the end-to-end check in network namespaces (filter_namespace_check.sh).
void runNamespacePart(const char* part) {
    SystemProcessRunner runner;
    ProcessRequest request{MORVANE_SOURCE_DIR "/tests/protection/filter/service/filter_namespace_check.sh",
                           {MORVANE_FILTER_PROGRAM, part}};
    request.deadline = 570;  // the sanitizers slow the program, and a loaded machine the clients: all but ctest's limit
    auto result = runner.run(request);
    if (result.exitStatus == 77) GTEST_SKIP() << result.output;
    EXPECT_TRUE(result.succeeded()) << result.output << result.errorOutput;
    EXPECT_THAT(result.output, Not(HasSubstr("FAIL")));
}

TEST(FilterNamespaceTest, ClosesCatalogueAndPersonalFlowsInANetworkNamespace) { runNamespacePart("main"); }

// A burst of connections to a catalogue host while the user swaps catalogues in and out.
TEST(FilterNamespaceTest, CatalogueSwapsLetNothingThrough) { runNamespacePart("swap"); }

// A commitment held through the user's files, restarts, kills and a boot, and let go at its unlock date.
TEST(FilterNamespaceTest, CommitmentsAreHeldUntilTheirDate) { runNamespacePart("commit"); }

// A record grown past what the filter reads back.
TEST(FilterNamespaceTest, AGrownRecordIsHeldWithWhatFits) { runNamespacePart("grown"); }

// A connection that still carries the generation the rules take next, and a closed socket's data sent again.
TEST(FilterNamespaceTest, KeptConnectionsAndClosedSocketsAreJudged) { runNamespacePart("kept"); }

// Clients under the user's subordinate ids (skipped where newuidmap is not installed).
TEST(FilterNamespaceTest, SubordinateIdsAreTheUsers) { runNamespacePart("subids"); }

}  // namespace
}  // namespace morvane
