// The FTDI candidate search and the Port Setup list, on the in-memory registry (the run over
// Linux's sysfs view is in port_search_sysfs_test).
#include "serial/port_search.h"

#include <gtest/gtest.h>

namespace tarvex {
namespace {

const std::string kSerialComm(regkey::kSerialComm);
const std::string kServiceEnum = std::string(regkey::kFtdiService) + "\\Enum";
// The two parts are joined with nothing between them, so the prefix has to bring its own trailing
// separator, and an empty instance gives the bare prefix.
std::string DeviceKey(const std::string& instance) {
    return std::string(regkey::kEnumPrefix) + instance;
}

// ASSERT_EQ returns from this function only, so a registry call that fails marks the test as
// failed but the caller carries on.
void Check(RegResult r) {
    ASSERT_EQ(r, RegResult::kOk);
}

// Builds the keys the way the FTDI driver leaves them on a Windows machine.
class Machine {
  public:
    void SerialPort(const std::string& name) {
        // The counter makes each value name unique while the port name is the data, so listing the
        // same port twice gives two entries and does not overwrite the first.
        Check(reg.SetString(kSerialComm, "\\Device\\VCP" + std::to_string(serial_++), name));
    }
    // A service instance whose PortName sits at `where` below the device key.
    void FtdiDevice(const std::string& instance, const std::string& port,
                    const std::string& where = "Device Parameters") {
        // The index is taken before the increment and the two bookkeeping values after it. The
        // first device is stored as value "0" with Count and NextInstance 1; the second is stored
        // as "1" and overwrites both with 2.
        Check(reg.SetString(kServiceEnum, std::to_string(instances_++), instance));
        Check(reg.SetDword(kServiceEnum, "Count", instances_));
        Check(reg.SetDword(kServiceEnum, "NextInstance", instances_));
        // This sibling subkey holds no PortName, so the search must not give up on a device
        // because one of its subkeys has none.
        Check(reg.CreateKey(DeviceKey(instance) + "\\LogConf"));
        Check(reg.SetString(DeviceKey(instance) + "\\" + where, "PortName", port));
    }
    // Only the log is cleared here. The PortSearch object stays the same, so anything its lists
    // kept from an earlier run would show up in the next result.
    int Search() {
        log.clear();
        return search.SearchPorts();
    }
    std::vector<std::string> Candidates() const {
        std::vector<std::string> out;
        for (const auto& p : search.m_portInfoList) out.push_back(p.port_name);
        return out;
    }

    // Members are initialised in declaration order, and search is constructed from reg and log, so
    // both must stay declared above it.
    MemoryRegistry reg;
    RecordingLog log;
    PortSearch search{reg, log};

  private:
    int serial_ = 0;
    std::uint32_t instances_ = 0;
};

using Names = std::vector<std::string>;

// COM3 is only a serial port, COM9 is only in the FTDI keys and COM5 is in both, so COM5 alone
// becomes a candidate.
TEST(SearchPorts, LogsEveryStepAndKeepsOnlyPresentFtdiPorts) {
    Machine m;
    m.SerialPort("COM3");
    m.SerialPort("COM5");
    m.FtdiDevice("FTDIBUS\\VID_0403+PID_6001+A1\\0000", "COM5");
    m.FtdiDevice("FTDIBUS\\VID_0403+PID_6001+B2\\0000", "COM9");

    EXPECT_EQ(m.Search(), 1);
    EXPECT_EQ(m.search.m_portInfoList, (std::vector<port_info_s>{{0, "COM5", 0}}));
    EXPECT_EQ(m.search.m_serialCommPorts, (Names{"COM3", "COM5"}));
    // Absent ports are filtered out only in the final match, so the instance path and name of COM9
    // stay in the intermediate lists.
    EXPECT_EQ(m.search.FTDIPortPathInfo, (Names{"FTDIBUS\\VID_0403+PID_6001+A1\\0000",
                                                "FTDIBUS\\VID_0403+PID_6001+B2\\0000"}));
    EXPECT_EQ(m.search.m_FTDIPortList, (Names{"COM5", "COM9"}));

    const std::uint32_t red = 0xFF;
    // The order follows the stages of the search: serial names, instance paths, the PortName of
    // each instance, then the match. Reordering the stages or rewording a message fails this test.
    std::vector<std::pair<std::string, std::uint32_t>> expected = {
        {"found COM3 port\n", 0},
        {"found COM5 port\n", 0},
        {"FTSER2K_VR_QZ\\Enum : \n", 0},
        {"ADD FTDIPortPathInfo list - FTDIBUS\\VID_0403+PID_6001+A1\\0000\n", 0},
        {"ADD FTDIPortPathInfo list - FTDIBUS\\VID_0403+PID_6001+B2\\0000\n", 0},
        {"found in Registry, FTDI 2 port\n", 0},
        {"FTDIBUS\\VID_0403+PID_6001+A1\\0000\n", 0},
        {"FTDIBUS\\VID_0403+PID_6001+B2\\0000\n", 0},
        {"@@ADD FTDI list - COM5\n", red},
        {"@@ADD FTDI list - COM9\n", red},
        {"found FTDI 2 port\n", 0},
        {"COM5\n", 0},
        {"COM9\n", 0},
        {"found match FTDI-current port COM5 port\n", 0},
        {"search complete 1 port\n", 0},
        {"COM5\n", 0},
    };
    auto lines = m.log.lines();
    // This must stop the test on a mismatch, because the loop indexes expected by the length of
    // lines.
    ASSERT_EQ(lines.size(), expected.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i].text, expected[i].first) << "line " << i;
        EXPECT_EQ(lines[i].colour, expected[i].second) << lines[i].text;
        EXPECT_EQ(lines[i].kind, LOG_KIND_INFO) << lines[i].text;
    }
}

// The result has one entry per matching SERIALCOMM value, not one per matching pair: COM9, COM4
// and COM9 give 3, whereas counting pairs would give 5 because COM9 is also twice in the FTDI
// keys.
TEST(SearchPorts, CandidatesFollowSerialCommOrderWithoutDeduplication) {
    Machine m;
    for (const char* p : {"COM9", "COM4", "COM9", "COM7"}) m.SerialPort(p);
    m.FtdiDevice("FTDIBUS\\A\\0000", "COM4");
    m.FtdiDevice("FTDIBUS\\B\\0000", "COM9");
    m.FtdiDevice("FTDIBUS\\C\\0000", "COM9");  // the same name twice in the FTDI keys
    EXPECT_EQ(m.Search(), 3);
    EXPECT_EQ(m.Candidates(), (Names{"COM9", "COM4", "COM9"}));
}

TEST(SearchPorts, PortNamesMatchExactlyButRegistryNamesIgnoreCase) {
    Machine m;
    m.SerialPort("com5");
    m.SerialPort("COM6");
    const std::string a = "FTDIBUS\\A\\0000", b = "FTDIBUS\\B\\0000";
    // Bookkeeping values in any case are skipped, whatever their data.
    Check(m.reg.SetString(kServiceEnum, "count", b));
    Check(m.reg.SetString(kServiceEnum, "NEXTINSTANCE", b));
    Check(m.reg.SetString(kServiceEnum, "0", a));
    Check(m.reg.SetString(DeviceKey(a) + "\\Device Parameters", "PortName", "COM5"));
    // The key and value names differ in case from those stored for the first device, yet the
    // PortName must still be found once this instance is listed.
    Check(m.reg.SetString(DeviceKey(b) + "\\device parameters", "PORTNAME", "COM6"));
    EXPECT_EQ(m.Search(), 0);  // com5 is not COM5
    EXPECT_EQ(m.search.FTDIPortPathInfo, (Names{a}));
    EXPECT_EQ(m.search.m_FTDIPortList, (Names{"COM5"}));

    // The same instance under an ordinary index now yields COM6, which shows that it was missing
    // before because of its value names and not because its key could not be found.
    Check(m.reg.SetString(kServiceEnum, "1", b));
    EXPECT_EQ(m.Search(), 1);
    EXPECT_EQ(m.Candidates(), (Names{"COM6"}));
}

TEST(SearchPorts, PortNameIsFoundDeepButNeverBelowProperties) {
    struct Case {
        const char* where;
        bool found;
    } cases[] = {
        {"Device Parameters", true},
        {"Child\\Grandchild", true},  // two levels below the device key's subkey
        {"Child\\Properties\\Device Parameters", false},
        // The device key's own subkeys are all searched; Properties is skipped below them.
        {"Properties\\Device Parameters", true},
        {"Child\\PROPERTIES", false},
        {"Child\\properties\\Deeper", false},
    };
    // Each case needs its own Machine, or a PortName stored for an earlier case would still be
    // found.
    for (const auto& c : cases) {
        Machine m;
        m.SerialPort("COM5");
        m.FtdiDevice("FTDIBUS\\A\\0000", "COM5", c.where);
        EXPECT_EQ(m.Search(), c.found ? 1 : 0) << c.where;
    }
}

// COM8 is also a listed serial port, so a search that went on below the first hit would return 2
// instead of 1.
TEST(SearchPorts, OnlyTheFirstPortNameOfAKeyCounts) {
    Machine m;
    m.SerialPort("COM5");
    m.SerialPort("COM8");
    m.FtdiDevice("FTDIBUS\\A\\0000", "COM5");
    // A PortName further down the same key is not looked for once one is found.
    Check(m.reg.SetString(DeviceKey("FTDIBUS\\A\\0000") + "\\Device Parameters\\Sub", "PortName",
                          "COM8"));
    EXPECT_EQ(m.Search(), 1);
    EXPECT_EQ(m.search.m_FTDIPortList, (Names{"COM5"}));
}

TEST(SearchPorts, MissingKeysGiveNoCandidates) {
    Machine none;
    EXPECT_EQ(none.Search(), 0);
    // With neither key present, only the three summary lines appear; the line naming the service
    // key is not logged either.
    EXPECT_EQ(none.log.texts(), (Names{"found in Registry, FTDI 0 port\n", "found FTDI 0 port\n",
                                       "search complete 0 port\n"}));

    Machine no_service;
    no_service.SerialPort("COM5");
    EXPECT_EQ(no_service.Search(), 0);

    Machine no_device_key;
    no_device_key.SerialPort("COM5");
    Check(no_device_key.reg.SetString(kServiceEnum, "0", "FTDIBUS\\Gone\\0000"));
    EXPECT_EQ(no_device_key.Search(), 0);
    // The path is recorded before the device key is looked up, so it stays in the list although it
    // leads to no port.
    EXPECT_EQ(no_device_key.search.FTDIPortPathInfo.size(), 1u);
}

// COM5 is listed as a serial port, so a walk from the bare prefix would end in a false match and a
// result of 1.
TEST(SearchPorts, AnEmptyInstancePathDoesNotSearchTheWholeEnumTree) {
    Machine m;
    m.SerialPort("COM5");
    Check(m.reg.SetString(kServiceEnum, "0", ""));
    // Another driver's port: only an open of the bare Enum key would reach it.
    Check(m.reg.SetString(DeviceKey("USB\\Other\\1") + "\\Device Parameters", "PortName", "COM5"));
    EXPECT_EQ(m.Search(), 0);
    EXPECT_TRUE(m.search.m_FTDIPortList.empty());
}

TEST(SearchPorts, ReadFailuresSkipAnIndexOrEndSerialComm) {
    Machine m;
    for (const char* p : {"COM1", "COM2", "COM3"}) m.SerialPort(p);
    m.FtdiDevice("FTDIBUS\\A\\0000", "COM1");
    m.FtdiDevice("FTDIBUS\\B\\0000", "COM2");
    // SERIALCOMM stops at the first unreadable value; the service skips an unreadable one.
    Check(m.reg.InjectFault(kSerialComm, RegOp::kEnumValue, 2, RegResult::kIoError));
    Check(m.reg.InjectFault(kServiceEnum, RegOp::kEnumValue, 0, RegResult::kAccessDenied));
    // COM3 is lost with the third serial value and COM1 with the first service value, which leaves
    // COM2 as the only name on both sides.
    EXPECT_EQ(m.Search(), 1);
    EXPECT_EQ(m.search.m_serialCommPorts, (Names{"COM1", "COM2"}));
    EXPECT_EQ(m.Candidates(), (Names{"COM2"}));
}

// The lists are members that outlive a call, so without a reset the second run would double them.
TEST(SearchPorts, EachSearchStartsAfresh) {
    Machine m;
    m.SerialPort("COM5");
    m.FtdiDevice("FTDIBUS\\A\\0000", "COM5");
    EXPECT_EQ(m.Search(), 1);
    EXPECT_EQ(m.Search(), 1);
    EXPECT_EQ(m.search.m_serialCommPorts.size(), 1u);
    EXPECT_EQ(m.search.FTDIPortPathInfo.size(), 1u);
    EXPECT_EQ(m.search.m_FTDIPortList.size(), 1u);
}

// The table takes 255 names, so COM255 is the last one kept and COM256 the first one dropped,
// although both have an FTDI device.
TEST(SearchPorts, SerialCommBeyondTheTableIsIgnoredAndSaidSo) {
    Machine m;
    for (int i = 1; i <= 300; ++i) m.SerialPort("COM" + std::to_string(i));
    m.FtdiDevice("FTDIBUS\\A\\0000", "COM255");
    m.FtdiDevice("FTDIBUS\\B\\0000", "COM256");
    EXPECT_EQ(m.Search(), 1);
    EXPECT_EQ(m.search.m_serialCommPorts.size(), kMaxSerialCommPorts);
    EXPECT_EQ(m.Candidates(), (Names{"COM255"}));
    auto lines = m.log.lines();
    ASSERT_GT(lines.size(), 255u);
    // Indexes 0 to 254 hold the "found" lines of the ports that were kept, so the notice comes
    // directly after them.
    EXPECT_EQ(lines[255].text, "SERIALCOMM lists more than 255 ports; the rest are not searched\n");
    EXPECT_EQ(lines[255].colour, 0xFFu);
}

// Plain text order would put COM10 before COM3. A name that ends in no digit counts as 0 and so
// comes ahead of COM1.
TEST(SetupPorts, SortedByTheNumberThatEndsTheName) {
    struct Case {
        Names listed;
        Names shown;
    } cases[] = {
        {{"COM10", "COM3", "COM9"}, {"COM3", "COM9", "COM10"}},
        {{"ttyUSB10", "ttyUSB9", "ttyACM1", "ttyUSB0"},
         {"ttyUSB0", "ttyACM1", "ttyUSB9", "ttyUSB10"}},
        {{"ttyUSB1", "ttyACM1", "ttyS1"}, {"ttyUSB1", "ttyACM1", "ttyS1"}},  // ties keep order
        {{"COM2", "/tmp/sim/tty", "COM1"}, {"/tmp/sim/tty", "COM1", "COM2"}},
        {{}, {}},
    };
    for (const auto& c : cases) {
        Machine m;
        for (const auto& p : c.listed) m.SerialPort(p);
        // In the case with no ports nothing else has created the key, so this makes it present but
        // empty, unlike the missing key in the next test.
        Check(m.reg.CreateKey(kSerialComm));
        EXPECT_EQ(EnumerateSetupPorts(m.reg), c.shown);
    }
}

// The limit applies in listing order, before sorting, so COM45 down to COM1 are lost although they
// would have sorted first.
TEST(SetupPorts, AtMost255AndEmptyWithoutTheKey) {
    MemoryRegistry none;
    EXPECT_TRUE(EnumerateSetupPorts(none).empty());

    Machine m;
    for (int i = 300; i >= 1; --i) m.SerialPort("COM" + std::to_string(i));
    Names ports = EnumerateSetupPorts(m.reg);
    ASSERT_EQ(ports.size(), 255u);
    EXPECT_EQ(ports.front(), "COM46");  // the first 255 listed were COM300 .. COM46
    EXPECT_EQ(ports.back(), "COM300");
}

// Only the digits at the end count, and leading zeros do not matter. A number too large for 64
// bits is held at the maximum instead of wrapping, so such a name sorts last.
TEST(SetupPorts, PortNumber) {
    struct Case {
        const char* name;
        std::uint64_t number;
    } cases[] = {{"COM5", 5},
                 {"COM10", 10},
                 {"ttyUSB0", 0},
                 {"ttyACM07", 7},
                 {"tty", 0},
                 {"", 0},
                 {"COM99999999999999999999999", UINT64_MAX}};
    for (const auto& c : cases) EXPECT_EQ(PortNumber(c.name), c.number) << c.name;
}

}  // namespace
}  // namespace tarvex
