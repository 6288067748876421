// A proxy's refusal sets the pace from the first one: a packet queued after it waits for
// the opening due 5 s after the refusal. Credentials in the proxy setting are not sent,
// which the log says once, without them.
#include <gtest/gtest.h>

#include <string>

#include "libmerovane/connection/MVApiConnection.h"
#include "platform/foundation/TestDriver.h"
#include "tests/support/ApiConnectionTest.h"

using namespace peer;

namespace {

struct ProxyPaceRow {
    const char* name;
    int status;
    double queuedAfter;  // seconds after the refusal
    int64_t pending;     // packets waiting at the refusal
};

const ProxyPaceRow kPaceRows[] = {
    {"ForbiddenThenAPacketAtOnce", 403, 0.01, 1},
    {"AuthenticationThenAPacketAtOnce", 407, 0.01, 1},
    {"UnavailableThenAPacketAtOnce", 503, 0.01, 1},
    {"AuthenticationThenAPacketAfterASecond", 407, 1.0, 1},
    {"ForbiddenThenAPacketJustBeforeThePace", 403, 4.9, 1},
    // Nothing waited at the refusal: the next packet opens, at the same pace.
    {"IdleThenAPacketAtOnce", 407, 0.01, 0},
    {"IdleThenAPacketAfterTwoSeconds", 503, 2.0, 0},
};

class ProxyPaceTest : public ApiConnectionTest, public testing::WithParamInterface<ProxyPaceRow> {};

TEST_P(ProxyPaceTest, TheFirstRefusalSetsThePace) {
    const ProxyPaceRow& row = GetParam();
    ApiPeer proxy({.proxy = true,
                   .proxyAnswer = ResponseHead{
                       row.status, "Refused", {{"Content-Length", "0"}}, std::nullopt}});
    proxies_->set("https_proxy",
                  "http://merchant:pr0xy-pa55@127.0.0.1:" + std::to_string(proxy.port()));
    auto& connection = startConnection("https://api.example", row.pending);
    const std::string refused = "refused the tunnel with HTTP " + std::to_string(row.status);
    ASSERT_TRUE(waitFor([&] { return logged(refused); }));
    ASSERT_TRUE(waitForClosed(connection));
    EXPECT_EQ(proxy.connectionCount(), 1u);

    platform::advanceBy(row.queuedAfter);
    platform::runUntilIdle();
    connection.submitCommandDataPacket({.data = "2\r\n{}\r\n", .serial = 10});
    // However long the packet waits in real time, nothing opens before the pace.
    EXPECT_FALSE(platform::runUntil([&] { return proxy.connectionCount() > 1; }, 0.3));
    EXPECT_FALSE(connection.isConnectionOpened());
    platform::advanceBy(MVApiConnection::kErrorReconnectDelay - row.queuedAfter - 0.02);
    EXPECT_FALSE(platform::runUntil([&] { return proxy.connectionCount() > 1; }, 0.1));
    platform::advanceBy(0.03);  // past the pace, whatever the rounding of the clock
    ASSERT_TRUE(waitFor([&] { return proxy.connectionCount() == 2; }));
    ASSERT_TRUE(waitFor([&] { return loggedCount(refused) >= 2; }));

    // The credentials are not sent, and said so once, without the secret.
    for (size_t index : {0u, 1u}) {
        ASSERT_TRUE(waitFor([&] { return proxy.connection(index).proxyHead.has_value(); }));
        EXPECT_EQ(proxy.connection(index).proxyHead->fieldCount("Proxy-Authorization"), 0u);
    }
    EXPECT_EQ(loggedCount("MVApiConnection does not send the credentials of the proxy 127.0.0.1:" +
                          std::to_string(proxy.port())),
              1u);
    EXPECT_FALSE(logged("pr0xy-pa55"));
    EXPECT_FALSE(logged("merchant"));
}

INSTANTIATE_TEST_SUITE_P(Table, ProxyPaceTest, testing::ValuesIn(kPaceRows),
                         [](const testing::TestParamInfo<ProxyPaceRow>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
