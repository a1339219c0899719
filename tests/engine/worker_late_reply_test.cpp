// A handset that answers one of the connection's commands later than the connection waits: the
// worker closes the port and opens it again, and the late answer arrives on the new connection,
// ahead of the answer to its greeting. Each connection must still read the handset's versions as
// they are, so the upgrade goes through, in virtual time.
#include <gtest/gtest.h>

#include "tests/engine/worker_harness.h"

namespace tarvex::test {
namespace {

using sim::Fault;
using sim::FaultKind;
using sim::Request;

class LateReply : public WorkerTest, public ::testing::WithParamInterface<Request> {};

TEST_P(LateReply, TheNextConnectionStillReadsTheVersions) {
    auto config = handset_config();
    // 1500 ms: past the connection's 1000 ms window and its 400 ms pause, so the answer arrives
    // just after the next greeting was written; three times, so three connections see one.
    config.faults = {Fault{FaultKind::kDelay, GetParam(), -1, 3, 1500}};
    auto& handset = add_handset(config);
    attach("COM5", handset);
    make_worker({"COM5"}, {"COM5"});
    use_package();
    request_.port = "COM5";
    start();
    for (int i = 0; i < 6000 && dialog_.enables().empty() && dialog_.of(WM_USER_END).empty(); ++i)
        advance(10);

    EXPECT_FALSE(logged("AT+HWVER response ERROR"));
    EXPECT_EQ(dialog_.lparams(WM_USER_END), std::vector<LPARAM>{149});
    EXPECT_EQ(dialog_.enables(), std::vector<LPARAM>{0});
    const auto image = accepted_image();
    ASSERT_GE(handset.flash().size(), image.size());
    EXPECT_TRUE(
        std::equal(image.begin() + 0x40000, image.end(), handset.flash().begin() + 0x40000));
}

INSTANTIATE_TEST_SUITE_P(Connection, LateReply,
                         ::testing::Values(Request::kCext, Request::kHwver, Request::kGgmr),
                         [](const auto& info) {
                             switch (info.param) {
                                 case Request::kCext:
                                     return std::string("Greeting");
                                 case Request::kHwver:
                                     return std::string("HardwareVersion");
                                 default:
                                     return std::string("SoftwareVersion");
                             }
                         });

}  // namespace
}  // namespace tarvex::test
