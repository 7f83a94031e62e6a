// The machine identifier's interface choice on fixture sysfs trees and on this machine, its
// digest form against Python's, and the computer name.
#include "QNLibOS/Linux/SystemIdentity.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "tests/support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

std::string hexAddress(const std::vector<uint8_t>& bytes) {
    std::string out;
    char part[4];
    for (size_t i = 0; i < bytes.size(); ++i) {
        std::snprintf(part, sizeof part, i ? ":%02x" : "%02x", bytes[i]);
        out += part;
    }
    return out;
}

struct Interface {
    const char* name;
    const char* address;
    bool device;  // a "device" link, as a card has
};

struct ChoiceCase {
    const char* name;
    std::vector<Interface> interfaces;
    const char* chosen;  // the address, or null for no candidate
};

class MacAddressChoice : public testing::TestWithParam<ChoiceCase> {};

TEST_P(MacAddressChoice, PrefersCardsThenNames) {
    QNTest::TempDir root;
    fs::create_directory(root.path() / "devices");
    for (const auto& i : GetParam().interfaces) {
        const fs::path dir = root.path() / i.name;
        fs::create_directory(dir);
        std::ofstream(dir / "address") << i.address << "\n";
        if (i.device) fs::create_directory_symlink(root.path() / "devices", dir / "device");
    }
    std::vector<uint8_t> out{9};
    const int rc = QNLib::getMacAddress(out, root.path().string());
    if (!GetParam().chosen) {
        EXPECT_EQ(rc, QNLib::kNoMacAddress);
        EXPECT_EQ(out, std::vector<uint8_t>{9});
    } else {
        ASSERT_EQ(rc, 0);
        EXPECT_EQ(hexAddress(out), GetParam().chosen);
    }
}

INSTANTIATE_TEST_SUITE_P(
    SysfsTrees, MacAddressChoice,
    testing::Values(ChoiceCase{"CardBeforeBridgeAndVeth",
                               {{"br0", "02:42:ac:11:00:01", false},
                                {"veth1a2b", "0a:58:0a:f4:00:01", false},
                                {"wlp2s0", "3c:22:fb:12:34:56", true}},
                               "3c:22:fb:12:34:56"},
                    ChoiceCase{"CardsByName",
                               {{"enp3s0", "00:1b:21:aa:bb:03", true}, {"enp1s0", "00:1b:21:aa:bb:01", true}},
                               "00:1b:21:aa:bb:01"},
                    ChoiceCase{"ZeroAndShortAddressesSkipped",
                               {{"eth0", "00:00:00:00:00:00", true},
                                {"ip6tnl0", "00:00:00:00:00:00:00:00:00:00:00:00:00:00:00:00", false},
                                {"tun0", "", false},
                                {"eth1", "52:54:00:12:34:56", true}},
                               "52:54:00:12:34:56"},
                    ChoiceCase{
                        "VirtualOnlyByName",
                        {{"virbr0", "52:54:00:00:00:02", false}, {"docker0", "02:42:00:00:00:01", false}},
                        "02:42:00:00:00:01"},
                    ChoiceCase{"LoopbackAlone", {{"lo", "00:00:00:00:00:00", false}}, nullptr},
                    ChoiceCase{"LoopbackIsNeverChosen", {{"lo", "02:00:00:00:00:01", false}}, nullptr},
                    ChoiceCase{"EmptyTree", {}, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MacAddress, MachineChoiceIsAnInterfacesAddress) {
    std::vector<uint8_t> address;
    if (QNLib::getMacAddress(address) != 0) GTEST_SKIP() << "this machine has no interface with an address";
    bool anyCard = false;
    std::string chosenName;
    for (const auto& entry : fs::directory_iterator("/sys/class/net")) {
        if (entry.path().filename() == "lo") continue;
        std::ifstream file(entry.path() / "address");
        std::string text;
        std::getline(file, text);
        const bool card = fs::exists(fs::symlink_status(entry.path() / "device"));
        if (card && text != "00:00:00:00:00:00" && text.size() == 17) anyCard = true;
        if (text == hexAddress(address) && (chosenName.empty() || card)) chosenName = entry.path().filename();
    }
    ASSERT_FALSE(chosenName.empty()) << hexAddress(address);
    if (anyCard) {
        EXPECT_TRUE(fs::exists(fs::symlink_status(fs::path("/sys/class/net") / chosenName / "device")));
    }

    std::string id;
    ASSERT_EQ(QNLib::getMacAddressId(id), 0);
    EXPECT_EQ(id.size(), 24u);
    EXPECT_EQ(id.substr(22), "==");
    EXPECT_EQ(id, QNLib::getMacAddressId(address));
}

TEST(MacAddress, IdentifierIsBase64OfMd5) {
    const std::vector<std::vector<uint8_t>> addresses{
        {0x3c, 0x22, 0xfb, 0x12, 0x34, 0x56}, {0x3c, 0x22, 0xfb, 0x12, 0x34, 0x57}, {0xff, 0, 0, 0, 0, 0x80}};
    for (const auto& address : addresses) {
        std::string hex;
        char part[3];
        for (uint8_t b : address) std::snprintf(part, sizeof part, "%02x", b), hex += part;
        const std::string expected = QNTest::commandOutput(
            "/usr/bin/python3 -c 'import base64, hashlib; "
            "print(base64.b64encode(hashlib.md5(bytes.fromhex(\"" +
            hex + "\")).digest()).decode())'");
        EXPECT_EQ(QNLib::getMacAddressId(address), expected) << hex;
    }
    EXPECT_NE(QNLib::getMacAddressId(addresses[0]), QNLib::getMacAddressId(addresses[1]));
}

struct NameCase {
    const char* name;
    std::string machineInfo;  // empty: no file
    std::string expected;     // "=" + text, or "hostname"
};

class ComputerNameCases : public testing::TestWithParam<NameCase> {};

TEST_P(ComputerNameCases, PrettyNameElseHostName) {
    QNTest::TempDir dir;
    const fs::path file = dir.path() / "machine-info";
    if (!GetParam().machineInfo.empty()) std::ofstream(file) << GetParam().machineInfo;
    const std::string expected =
        GetParam().expected == "hostname" ? QNTest::commandOutput("hostname") : GetParam().expected;
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(QNLib::getComputerName(file.string()), expected);
}

INSTANTIATE_TEST_SUITE_P(
    MachineInfo, ComputerNameCases,
    testing::Values(
        NameCase{"NoFileGivesHostName", "", "hostname"},
        NameCase{"NoPrettyNameGivesHostName", "CHASSIS=desktop\nDEPLOYMENT=production\n", "hostname"},
        NameCase{"EmptyPrettyNameGivesHostName", "PRETTY_HOSTNAME=\n", "hostname"},
        NameCase{"QuotedPrettyName",
                 "# set by hostnamectl\nCHASSIS=laptop\nPRETTY_HOSTNAME=\"Anna's \\\"Office\\\" Mac\"\n",
                 "Anna's \"Office\" Mac"},
        NameCase{"SingleQuotedPrettyName", "PRETTY_HOSTNAME='Front Desk'\n", "Front Desk"},
        NameCase{"UnquotedPrettyName", "PRETTY_HOSTNAME=Kiosk\n", "Kiosk"},
        NameCase{"Utf8PrettyName",
                 "PRETTY_HOSTNAME=\"K\xc3\xbc"
                 "che\"\n",
                 "K\xc3\xbc"
                 "che"},
        NameCase{"LongestName", "PRETTY_HOSTNAME=" + std::string(499, 'n') + "\n", std::string(499, 'n')},
        NameCase{"TooLongGivesLocal", "PRETTY_HOSTNAME=" + std::string(500, 'n') + "\n", "local"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ComputerName, MachineNameIsTheHostNameWithoutPrettyName) {
    std::ifstream info("/etc/machine-info");
    std::string text((std::istreambuf_iterator<char>(info)), std::istreambuf_iterator<char>());
    if (text.find("PRETTY_HOSTNAME=") != std::string::npos) GTEST_SKIP() << "a pretty name is set here";
    EXPECT_EQ(QNLib::getComputerName(), QNTest::commandOutput("hostname"));
}

}  // namespace
